// The remote setup sheet: one setup session (set up, roll back or adopt a Linux computer) from the login
// fields through the inspection, the review and the run to its end. The sheet shows the session and calls
// its operations; every way of closing it goes through the close action, which does nothing while the
// session checks or runs and wipes the password otherwise.
#pragma once

#include "models/SetupSession.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"

#include <QPointer>

#include <optional>
#include <vector>

class Button;
class FittingScroll;
class Label;
class NoticeBanner;
class QLineEdit;
class QToolButton;
class SettingsCard;
class SettingsRow;
class SettingsSection;
class SheetFieldRow;
class SheetFooter;
class SheetHeader;
class StatusPill;
class SymbolView;

// The error banner of the review and failed stages, with its two ways out.
class SetupErrorBox;
// The progress list of a run.
class SetupStepList;

class SetupSheet : public Sheet {
    Q_OBJECT
public:
    using Stage = SetupSession::Stage;

    explicit SetupSheet(SetupSession &session, QWidget *parent = nullptr);

    SetupSession *session() const { return session_; }
    // Cancel and Close: nothing while the session checks or runs; otherwise the password is wiped and
    // the devices model lets the session go, which dismisses the sheet.
    void closeAction();

    bool showDetails() const { return showDetails_; }
    void setShowDetails(bool on);

    // Parts, for tests and renders.
    SheetHeader *header() const { return header_; }
    QWidget *page(Stage stage) const;
    QLineEdit *nameField() const { return name_; }
    QLineEdit *userField() const { return user_; }
    QLineEdit *passwordField() const { return password_; }
    SheetFieldRow *nameRow() const { return nameRow_; }
    SheetFieldRow *passwordRow() const { return passwordRow_; }
    SettingsRow *keyHintRow() const { return keyHintRow_; }
    NoticeBanner *usernameBanner() const { return usernameBanner_; }
    Label *authHintNote() const { return authHintNote_; }
    NoticeBanner *credentialsError() const { return credentialsError_; }
    SetupErrorBox *failedError() const { return failedError_; }
    Label *hostNameLabel() const { return hostName_; }
    StatusPill *sshKeyPill() const { return sshKeyPill_; }
    SettingsRow *alreadyRoutingRow() const { return alreadyRoutingRow_; }
    SettingsCard *detailsCard() const { return detailsCard_; }
    QToolButton *detailsToggle() const { return detailsToggle_; }
    const std::vector<Label *> &detailLines() const { return detailLines_; }
    SetupStepList *runningSteps() const { return runningSteps_; }
    SetupStepList *failedSteps() const { return failedSteps_; }
    Label *doneText() const { return doneText_; }
    Button *cancelButton() const { return cancel_; }
    Button *primaryButton() const { return primary_; }
    Button *connectButton() const { return connect_; }
    Button *closeButton() const { return close_; }
    QWidget *footerStatus() const { return footerStatus_; }
    Label *footerStatusText() const { return footerText_; }

    // Bounds of the body: the screen's visible height less 290, at most 700, at least 240 (510 without
    // a screen).
    static double maxBodyHeight(std::optional<double> visibleHeight);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildCredentials();
    QWidget *buildChecking();
    QWidget *buildReview();
    QWidget *buildRunning();
    QWidget *buildDone();
    QWidget *buildFailed();
    void buildFooter(SheetFooter *footer);

    void refresh();
    void refreshCredentials();
    void refreshReview();
    void refreshFooter();
    void revealNewError();
    void stageChanged();
    void runPrimary();

    QPointer<SetupSession> session_;
    bool showDetails_ = false;
    bool probed_ = false;
    std::optional<Stage> shownStage_;
    QPointer<QWidget> revealedBox_;
    std::optional<Phrase> revealedError_;

    SheetHeader *header_;
    FittingScroll *scroll_;
    std::vector<QWidget *> stagePages_;

    // credentials
    Label *intro_ = nullptr;
    QLineEdit *name_ = nullptr;
    QLineEdit *user_ = nullptr;
    QLineEdit *password_ = nullptr;
    SheetFieldRow *nameRow_ = nullptr;
    SheetFieldRow *userRow_ = nullptr;
    SheetFieldRow *passwordRow_ = nullptr;
    SettingsRow *keyHintRow_ = nullptr;
    Label *keyHint_ = nullptr;
    NoticeBanner *usernameBanner_ = nullptr;
    Label *authHintNote_ = nullptr;
    NoticeBanner *credentialsError_ = nullptr;
    // checking
    Label *checkingTitle_ = nullptr;
    Label *checkingNote_ = nullptr;
    // review
    SetupErrorBox *reviewError_ = nullptr;
    Label *hostName_ = nullptr;
    Label *hostSystem_ = nullptr;
    StatusPill *sshKeyPill_ = nullptr;
    SettingsRow *alreadyRoutingRow_ = nullptr;
    Label *alreadyRouting_ = nullptr;
    SettingsSection *changes_ = nullptr;
    std::vector<Label *> changeItems_;
    SettingsCard *detailsCard_ = nullptr;
    QToolButton *detailsToggle_ = nullptr;
    SymbolView *detailsChevron_ = nullptr;
    QWidget *detailsBody_ = nullptr;
    std::vector<Label *> detailLines_;
    // running, done, failed
    SetupStepList *runningSteps_ = nullptr;
    Label *closeEarly_ = nullptr;
    Label *doneTitle_ = nullptr;
    Label *doneText_ = nullptr;
    SetupErrorBox *failedError_ = nullptr;
    SetupStepList *failedSteps_ = nullptr;
    // footer
    QWidget *footerStatus_ = nullptr;
    Label *footerText_ = nullptr;
    Button *cancel_ = nullptr;
    Button *primary_ = nullptr;
    Button *connect_ = nullptr;
    Button *close_ = nullptr;
};

class SetupErrorBox : public QWidget {
    Q_OBJECT
public:
    explicit SetupErrorBox(QWidget *parent = nullptr);
    // Shows the text in the colour and icon, with Turn On Corvane and Re-enter Password as the session
    // allows.
    void set(const std::string &text, ColorName color, const char *icon, bool gatewayOff, bool canRetry);
    NoticeBanner *banner() const { return banner_; }
    Button *turnOnButton() const { return turnOn_; }
    Button *reenterButton() const { return reenter_; }

signals:
    void turnOnClicked();
    void reenterClicked();

private:
    NoticeBanner *banner_;
    Button *turnOn_;
    Button *reenter_;
};

class SetupStepList : public QWidget {
    Q_OBJECT
public:
    explicit SetupStepList(QWidget *parent = nullptr);
    void setSteps(const std::vector<SetupSession::Step> &steps);
    const std::vector<SetupSession::Step> &steps() const { return steps_; }
    SettingsCard *card() const { return card_; }
    // The state icon's symbol of a row ("" while its spinner turns).
    std::string symbolOf(std::size_t row) const;

private:
    SettingsCard *card_;
    std::vector<SetupSession::Step> steps_;
};
