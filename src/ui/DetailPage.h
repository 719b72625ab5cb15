// A page of the detail column: a vertical scroll area holding a leading column (spacing 18, margins 22).
// A page the window keeps hidden behind another draws again only when it is shown.
#pragma once

#include <QScrollArea>

class QVBoxLayout;

class DetailPage : public QScrollArea {
    Q_OBJECT
public:
    explicit DetailPage(QWidget *parent = nullptr);

    // Draws the page from its models.
    virtual void refresh() = 0;

    // The width the page's content keeps however narrow the page gets: a narrower page scrolls sideways.
    void setContentMinimumWidth(int width);

protected:
    QVBoxLayout *column() const { return column_; }
    // Refreshes now, or at the next show while the page is hidden.
    void refreshWhenShown();
    void showEvent(QShowEvent *event) override;

private:
    QVBoxLayout *column_;
    bool stale_ = false;
};
