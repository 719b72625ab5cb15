// The This Computer page: the gateway's state with the all-computers switch, its message, the status
// card, this computer's networks, the settings with the language picker, Open Log and Quit.
#pragma once

#include "gateway/GatewayModel.h"
#include "networks/NetworkList.h"
#include "ui/DetailPage.h"

class Button;
class CommandValue;
class DetailHeader;
class HeaderSwitchControl;
class Label;
class NetworksSection;
class NoticeBanner;
class QComboBox;
class SettingsRow;
class SettingsSection;
class SettingsToggleRow;
class SettingsValueRow;

class ThisComputerDetailView : public DetailPage {
    Q_OBJECT
public:
    explicit ThisComputerDetailView(GatewayModel &model, QWidget *parent = nullptr);

    // What the page needs of the managed devices: whether any is switched on and whether any exists.
    void setDevices(bool anyEnabled, bool anyManaged);
    void setSnapshot(const Networks::NetworkSnapshot &snapshot);
    void refresh() override;

    DetailHeader *header() const { return header_; }
    HeaderSwitchControl *allComputers() const { return allComputers_; }
    // The command that releases what a dead gateway service left in force; shown only then.
    CommandValue *releaseCommand() const { return release_; }
    NoticeBanner *message() const { return message_; }
    SettingsToggleRow *killSwitchRow() const { return killSwitch_; }
    SettingsToggleRow *openAtLoginRow() const { return openAtLogin_; }
    SettingsToggleRow *keepInMenuBarRow() const { return keepInMenuBar_; }
    SettingsSection *settingsSection() const { return settings_; }
    QComboBox *languagePicker() const { return language_; }
    Button *openLogButton() const { return openLog_; }
    Button *quitButton() const { return quit_; }
    NetworksSection *networks() const { return networks_; }

signals:
    // The all-computers switch: every managed device on or off.
    void allComputersRequested(bool on);

private:
    QWidget *buildStatus();
    QWidget *buildSettings();
    QLayout *buildButtons();
    void bindControls();

    GatewayModel &model_;
    bool anyEnabled_ = false;
    bool anyManaged_ = false;
    DetailHeader *header_;
    HeaderSwitchControl *allComputers_;
    CommandValue *release_;
    NoticeBanner *message_;
    SettingsSection *status_;
    SettingsValueRow *vpnRow_;
    SettingsValueRow *routeRow_;
    SettingsValueRow *ifacesRow_;
    NetworksSection *networks_;
    SettingsSection *settings_;
    SettingsToggleRow *killSwitch_;
    SettingsToggleRow *autoStart_;
    SettingsToggleRow *openAtLogin_;
    SettingsToggleRow *keepInMenuBar_;
    Label *languageLabel_;
    QComboBox *language_;
    Button *openLog_;
    Button *quit_;
};

// Shown while the selection names a device that is no longer listed.
class EmptyDetailView : public QWidget {
    Q_OBJECT
public:
    explicit EmptyDetailView(QWidget *parent = nullptr);
    void setScanning(bool scanning);

signals:
    void scanRequested();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void refresh();
    Label *title_;
    Label *body_;
    Button *scan_;
    QWidget *square_;
};
