// An imitation of the main window for the documentation images: a drawn header bar with the close
// button, the sidebar with a fixed selection and a detail page, in the dark greys of the images. It is
// drawn by the program, not by the window manager, so the images look the same on every desktop.
#pragma once

#include "ui/SidebarID.h"

#include <QWidget>

#include <string>

class DevicesModel;
class GatewayModel;
class SidebarView;

class DocSplitWindow : public QWidget {
    Q_OBJECT
public:
    // Takes `detail` as the page of the right-hand column.
    DocSplitWindow(GatewayModel &model, DevicesModel &devices, const SidebarID &selection, std::string title,
                   bool showTerminal, QWidget *detail, QWidget *parent = nullptr);

    SidebarView *sidebar() const { return sidebar_; }
    QWidget *detail() const { return detail_; }

    static constexpr int kSidebarWidth = 266;
    static constexpr int kSidebarTop = 46;
    static constexpr int kTitleHeight = 48;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void paintTitleBar(QPainter &p, const QRect &column) const;

    std::string title_;
    bool showTerminal_;
    SidebarView *sidebar_;
    QWidget *detail_;
};
