// Adds a device by its address, with an optional name and SSH login, without touching the device. The
// login and name are filled from what is known about the address once typing pauses (the SSH client's
// configuration is read off the main thread); what the sheet filled by itself follows the address, what
// the user typed stays.
#pragma once

#include "foundation/Flow.h"
#include "ui/Sheet.h"
#include "ui/SheetLogic.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class Button;
class DevicesModel;
class FittingScroll;
class NoticeBanner;
class QLineEdit;
class QTimer;
class SettingsSection;
class SheetFieldRow;
class SheetHeader;

class ManualAddSheet : public Sheet {
    Q_OBJECT
public:
    // How long the address must stay unchanged before its login and name are looked up.
    static constexpr std::chrono::milliseconds kPrefillDelay{350};

    ManualAddSheet(DevicesModel &devices, std::function<void()> onClose, QWidget *parent = nullptr);

    // The Add button's action, and Return's even while the button is disabled: a refusal is said in the
    // banner and announced.
    void add();

    SheetHeader *header() const { return header_; }
    QLineEdit *ipField() const { return ip_; }
    QLineEdit *nameField() const { return name_; }
    QLineEdit *userField() const { return user_; }
    NoticeBanner *errorBanner() const { return error_; }
    Button *cancelButton() const { return cancel_; }
    Button *addButton() const { return add_; }
    // Counts finished look-ups (tests wait for it).
    int prefillsDone() const { return prefillsDone_; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refresh();
    void addressEdited();
    void startPrefill();
    Flow prefill(std::string ip, uint64_t generation);
    void applyPrefill(const std::string &ip, const std::optional<std::string> &user,
                      const std::optional<std::string> &name);
    void setField(QLineEdit *field, const std::optional<std::string> &text);

    DevicesModel &devices_;
    std::function<void()> onClose_;
    SheetHeader *header_;
    SettingsSection *fields_;
    SheetFieldRow *ipRow_;
    SheetFieldRow *nameRow_;
    SheetFieldRow *userRow_;
    QLineEdit *ip_;
    QLineEdit *name_;
    QLineEdit *user_;
    NoticeBanner *error_;
    FittingScroll *scroll_;
    Button *cancel_;
    Button *add_;
    QTimer *debounce_;
    ManualAddLogic::AutoField autoName_;
    ManualAddLogic::AutoField autoUser_;
    // The last refusal, kept until the next add so that a change of language says it anew.
    std::optional<Phrase> refusal_;
    uint64_t generation_ = 0;
    int prefillsDone_ = 0;
};
