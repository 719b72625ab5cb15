// The About window's self-update controls: one layout per state of the updater (check, release card,
// download progress, verifying, installing, saved image, failure), redrawn on every state change.
#pragma once

#include "updater/Updater.h"

#include <QWidget>

class Button;
class Label;
class QProgressBar;
class Spinner;
class SymbolView;

class AboutUpdateSection : public QWidget {
    Q_OBJECT
public:
    explicit AboutUpdateSection(Updater &updater, QWidget *parent = nullptr);

    enum class Layout { check, available, downloading, verifying, installing, openedArchive, failed };
    static Layout layoutFor(const Updater::State &state);

    // The download line's number: progress × 100 rounded half away from zero, within 0...100.
    static int downloadPercent(double progress);

    // Draws `state`; the section calls it with the updater's state on every change.
    void showState(const Updater::State &state);
    Layout layout() const { return layout_; }

    Button *checkButton() const { return check_; }
    QWidget *checkingLine() const { return checkingLine_; }
    QWidget *upToDateLine() const { return upToDateLine_; }
    Label *resultText() const; // the checking or up-to-date text, whichever the state shows
    Label *availableTitle() const { return availableTitle_; }
    Label *notes() const { return notes_; }
    Button *installButton() const { return install_; }
    Button *releasePageButton() const { return releasePage_; }
    QProgressBar *progressBar() const { return progress_; }
    Label *downloadText() const { return downloadText_; }
    Label *busyText() const { return busyText_; }
    Label *openedText() const { return openedText_; }
    Label *failureText() const { return failure_; }
    Button *retryButton() const { return retry_; }

    static constexpr int kNotesLines = 3;

signals:
    // The section shows another layout or other texts: its height may have changed.
    void contentChanged();

private:
    QWidget *buildCheck();
    QWidget *buildAvailable();
    QWidget *buildDownloading();
    QWidget *buildBusy();
    QWidget *buildOpened();
    QWidget *buildFailed();
    void refreshTexts();

    Updater &updater_;
    Updater::State shown_;
    Layout layout_ = Layout::check;

    QWidget *checkPage_ = nullptr;
    Button *check_ = nullptr;
    QWidget *checkingLine_ = nullptr;
    Label *checkingText_ = nullptr;
    QWidget *upToDateLine_ = nullptr;
    Label *upToDateText_ = nullptr;

    QWidget *availablePage_ = nullptr;
    Label *availableTitle_ = nullptr;
    Label *notes_ = nullptr;
    Button *install_ = nullptr;
    Button *releasePage_ = nullptr;

    QWidget *downloadingPage_ = nullptr;
    QProgressBar *progress_ = nullptr;
    Label *downloadText_ = nullptr;

    QWidget *busyPage_ = nullptr;
    Label *busyText_ = nullptr;

    QWidget *openedPage_ = nullptr;
    Label *openedText_ = nullptr;

    QWidget *failedPage_ = nullptr;
    Label *failure_ = nullptr;
    Button *retry_ = nullptr;
};
