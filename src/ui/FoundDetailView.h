// The page of a host the LAN scan found that is not in the list yet: what it is (router, ready for
// setup over SSH, or set up by hand) and the matching way to add it.
#pragma once

#include "devices/Discovery.h"
#include "models/DeviceRuntime.h"
#include "ui/DetailPage.h"
#include "ui/ManualGuide.h"

class Button;
class DetailHeader;
class DevicesModel;
class ManualGatewaySetupSection;
class NoticeBanner;
class SettingsSection;
class SettingsValueRow;

class FoundDetailView : public DetailPage {
    Q_OBJECT
public:
    explicit FoundDetailView(DevicesModel &devices, QWidget *parent = nullptr);

    // The host as the last scan published it.
    void setHost(const DiscoveredHost &host);
    const DiscoveredHost &host() const { return host_; }
    // Whether the page offers the manual setup guide (guideRequested); off until set.
    void setOffersGuide(bool on);

    void refresh() override;

    DetailHeader *header() const { return header_; }
    SettingsValueRow *thisComputerRow() const { return thisComputerRow_; }
    SettingsValueRow *sshRow() const { return sshRow_; }
    NoticeBanner *problem() const { return problem_; }
    SettingsSection *setupSection() const { return setup_; }
    Button *connectButton() const { return connect_; }
    Button *adoptButton() const { return adopt_; }
    Button *addAndGuideButton() const { return addGuide_; }
    Button *guideButton() const { return guide_; }
    ManualGatewaySetupSection *manualSection() const { return manual_; }

signals:
    // The manual setup guide for the host ("Add & Open Guide…" adds it first).
    void guideRequested(const ManualGuideTarget &target);
    // A setup or adoption session for the host (the window's setup sheet follows it).
    void setupRequested(SessionMode mode, const DiscoveredHost &host);

private:
    void addAndOpenGuide();
    ManualGuideTarget guideTarget() const;

    DevicesModel &devices_;
    DiscoveredHost host_;
    bool offersGuide_ = false;

    DetailHeader *header_;
    SettingsSection *info_;
    SettingsValueRow *ipRow_;
    SettingsValueRow *thisComputerRow_;
    SettingsValueRow *sshRow_;
    NoticeBanner *problem_;
    SettingsSection *setup_;
    Button *connect_;
    Button *adopt_;
    Button *addGuide_;
    Button *guide_;
    ManualGatewaySetupSection *manual_;
};
