// The scroll container of a sheet body: as tall as its content between a lower and an upper bound,
// scrolling beyond the upper one. A fixed inset around the content keeps focus rings unclipped.
#pragma once

#include <QScrollArea>

#include <functional>
#include <optional>

class FittingScroll : public QScrollArea {
    Q_OBJECT
public:
    FittingScroll(double minHeight, double maxHeight, double focusRingInset = 5, QWidget *parent = nullptr);

    // The body; the container takes ownership. Its layout goes into `body()`.
    QWidget *body() const { return body_; }
    void setMaxHeight(double maxHeight);

    // Height of the scroll view for a measured content height (inset included):
    // min(max + 2 inset, max(content, min + 2 inset)).
    static double fittedHeight(double contentHeight, double minHeight, double maxHeight, double inset);

    // Upper bound of a sheet that depends on the screen: visible height less `reserved`, at most `upper`,
    // then at least `lower`; `fallback` without a screen.
    static double screenBound(std::optional<double> visibleHeight, double reserved, double upper,
                              double lower, double fallback);

    // The main screen's visible height; tests replace it.
    using ScreenHeight = std::function<std::optional<double>()>;
    static std::optional<double> mainScreenHeight();
    static void setScreenHeightForTesting(ScreenHeight provider);

    double contentHeight() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    double min_;
    double max_;
    double inset_;
    QWidget *body_;
    int lastHeight_ = -1;
};
