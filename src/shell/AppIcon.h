// The application's own icon (window list, task switcher, About window): the tray's mark in white on a
// blue rounded square, drawn at every size a desktop asks for.
#pragma once

#include <QIcon>
#include <QImage>

namespace AppIcon {

// The icon as a transparent `pixels` x `pixels` image.
QImage render(int pixels);

// The icon, drawn at each size a desktop asks for when it asks.
QIcon icon();

} // namespace AppIcon
