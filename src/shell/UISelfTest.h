// The two offscreen render modes: `--self-test-ui DIR` draws thirteen views of the window with fixed
// data into PNG files and reports each, `--render-docs DIR` draws the documentation images. Both run on
// the offscreen platform with their own settings and data in a throw-away folder.
#pragma once

#include "shell/RenderFixtures.h"

#include <QSize>

#include <optional>
#include <string>

class DevicesModel;
class GatewayModel;
class QWidget;

namespace UISelfTest {

// The whole UI self-test: one line "self-test-ui: ok|FAIL <name>" per render on standard error;
// 0 when every render passed, else 1. Makes the application object itself.
int run(const std::string &outDir);
// The same with other data; a view the data cannot give (no disabled computer lab2 to show, no found
// host 192.168.1.131) fails its render instead of being left out.
int run(const std::string &outDir, const RenderFixtures::Household &household);

// The documentation images overview-dark.png, device-routing-dark.png and menubar-dark.png at two
// pixels per point, one line "render-docs: ok|FAIL <file>" each; 0 when all were written, else 1.
int renderDocs(const std::string &outDir);

// Renders one view in the light appearance at `frame`, or at its own fitting size (a sheet: its ideal
// width and the height its content needs there). Fails without writing when that is not larger than
// 100 x 50 points, or when the file cannot be written.
bool render(QWidget &view, std::optional<QSize> frame, const std::string &path);

// The size a view lays out to on its own.
QSize fittingSize(QWidget &view);

// A window image: `window` at `size` points, two pixels per point, its switches that are on tinted,
// laid as a card on a transparent canvas.
bool renderDarkWindow(QWidget &window, QSize size, const std::string &path);

// The tray panel image: the panel of the two models under a strip of desktop panel with the status icon,
// two pixels per point, its switches that are on tinted, with a shadow on a transparent canvas.
bool renderDarkPopover(GatewayModel &model, DevicesModel &devices, const std::string &path);

} // namespace UISelfTest
