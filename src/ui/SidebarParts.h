// The sidebar's own building blocks: self-drawn rows with hover and selection, the icon badge, the
// collapsible sections, the scan button, the add-by-address row and the This Computer row.
#pragma once

#include "gateway/GatewayModel.h"
#include "ui/ViewKit.h"

class IconButton;
class Spinner;

// A row that draws its own selection and hover fills; a click anywhere on it selects.
class SidebarRowContainer : public QWidget, public PaintsGround {
    Q_OBJECT
public:
    // Where a key moves the list's selection from this row: Up, Down, Home, End.
    enum class Move { previous, next, first, last };

    explicit SidebarRowContainer(QWidget *content, QWidget *parent = nullptr);
    // The selection's or the hover's fill as it is drawn now (none: transparent).
    QColor paintedGround() const override;
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    bool hovered() const { return hovered_; }

signals:
    void selectRequested();
    // An arrow, Home or End key: the list moves its selection (and the focus) to that row.
    void moveRequested(SidebarRowContainer::Move move);

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void fade(double to);

    bool selected_ = false;
    bool hovered_ = false;
    double fill_ = 0; // animated fill strength: 0 none, 1 hover, 2 selected
};

class SidebarIconBadge : public IconBadge {
    Q_OBJECT
public:
    explicit SidebarIconBadge(QWidget *parent = nullptr);
};

class SidebarCollapsibleSection : public QWidget {
    Q_OBJECT
public:
    // The sidebar's sections. Each has its title and its fold button's two names, each one text of its own
    // in every language.
    enum class Section { myComputers, otherDevices };

    explicit SidebarCollapsibleSection(Section section, QWidget *accessory = nullptr,
                                       QWidget *parent = nullptr);

    bool expanded() const { return expanded_; }
    // Shows the value without animation (the stored state at start).
    void setExpanded(bool expanded);
    // What the title and the chevron do: flips the value, animated, and announces it.
    void toggle();

    QVBoxLayout *content() const { return content_; }
    QWidget *contentBox() const { return box_; }
    IconButton *chevron() const { return chevron_; }
    QAbstractButton *titleButton() const { return titleButton_; }

signals:
    void expandedChanged(bool expanded);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyExpanded(bool animate);
    void refreshTexts();

    Section section_;
    bool expanded_ = true;
    QAbstractButton *titleButton_;
    IconButton *chevron_;
    QWidget *box_;
    QVBoxLayout *content_;
};

class SidebarRefreshButton : public QWidget {
    Q_OBJECT
public:
    explicit SidebarRefreshButton(QWidget *parent = nullptr);
    void setScanning(bool scanning);
    IconButton *button() const { return button_; }

signals:
    void scanRequested();

private:
    void refreshTexts();

    IconButton *button_;
    Spinner *spinner_;
};

class AddByIPSidebarRow : public QAbstractButton {
    Q_OBJECT
public:
    explicit AddByIPSidebarRow(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    void refreshTexts();
    bool hovered_ = false;
};

class ThisComputerSidebarRow : public QWidget {
    Q_OBJECT
public:
    explicit ThisComputerSidebarRow(GatewayModel &model, QWidget *parent = nullptr);
    void setAnyEnabled(bool anyEnabled);
    void refresh();
    ElidingLabel *subtitleLabel() const { return subtitle_; }

private:
    GatewayModel &model_;
    bool anyEnabled_ = false;
    SidebarIconBadge *badge_;
    ElidingLabel *title_;
    ElidingLabel *subtitle_;
};
