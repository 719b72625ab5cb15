// The scroll container of a sheet body: as tall as its content between a lower and an upper bound,
// scrolling beyond the upper one. A fixed inset around the content keeps focus rings unclipped; the
// sheet's layout gives that inset back, so the content lines up with the header and footer.
#pragma once

#include <QPointer>
#include <QScrollArea>

#include <functional>
#include <optional>

class QLayoutItem;

class FittingScroll : public QScrollArea {
    Q_OBJECT
public:
    FittingScroll(double minHeight, double maxHeight, double focusRingInset = 5, QWidget *parent = nullptr);
    ~FittingScroll() override;

    // The body; the container takes ownership. Its layout goes into `body()`.
    QWidget *body() const { return body_; }
    void setMaxHeight(double maxHeight);
    // A further upper bound from the room the screen leaves the sheet (none: no such bound).
    void setRoom(std::optional<double> room);
    // For a bound that only estimates the screen's room (the setup and guide sheets): once the real
    // room is known, the body takes it, up to `upper`, instead of the estimate.
    void setScreenBound(double upper) { screenUpper_ = upper; }
    // The upper bound in force: the sheet's own, or the screen's room when that is smaller.
    double effectiveMaxHeight() const;
    double inset() const { return inset_; }

    // Height of the scroll view for a measured content height (inset included):
    // min(max + 2 inset, max(content, min + 2 inset)).
    static double fittedHeight(double contentHeight, double minHeight, double maxHeight, double inset);

    // Upper bound of a sheet that depends on the screen: visible height less `reserved`, at most `upper`,
    // then at least `lower`; `fallback` without a screen.
    static double screenBound(std::optional<double> visibleHeight, double reserved, double upper,
                              double lower, double fallback);

    // The main screen's visible height.
    static std::optional<double> mainScreenHeight();

    // The content's height (inset included) at the width it really gets: the full width while it fits,
    // the width beside the scroll bar once it scrolls.
    double contentHeight() const;
    // Whether the content is taller than the upper bound (the scroll bar shows).
    bool scrolls() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Brings a message shown in the body (an error, a refusal) into view whole, each time its sheet raises
    // it: once it shows, and again after every layout of the body and every change of its size that follows
    // (a text that takes another length, however late that layout comes), until the user takes over (a key
    // or an input method's text, a click or the wheel in the sheet, the scroll bar, the focus moved inside
    // the body), the message hides or another one is revealed. The typing that ends it brings the focused
    // field back into view, so typing never pulls the view away from that field. After a change of language
    // the message still shown is revealed again.
    void reveal(QWidget *message);

    // The item a sheet's column holds the container by: the container is laid out `inset` larger than
    // the room the item takes on every side.
    QLayoutItem *makeLayoutItem();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The content's height (inset included) for a viewport `width` wide.
    double heightAt(int width) const;
    int fullWidth() const;
    // Fits again after a change of the content, the width or a bound.
    void refit();
    void showRevealed();
    // The user took over: the view stays where they put it.
    void endReveal();
    // What the user does in the sheet while a message is revealed.
    void userInput(QObject *receiver, QEvent *event);

    double min_;
    double max_;
    std::optional<double> room_;
    std::optional<double> screenUpper_;
    double inset_;
    QWidget *body_;
    int lastHeight_ = -1;
    bool refitting_ = false;
    // The message being revealed, and the last one revealed (a change of language reveals it again).
    QPointer<QWidget> revealed_;
    QPointer<QWidget> message_;
    // Sees the application's input while a message is revealed.
    QObject *inputWatch_;
    // The revealed message has shown since it was revealed: hiding it ends the reveal.
    bool revealedShown_ = false;
};
