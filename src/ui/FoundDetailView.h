// The page of a host the LAN scan found that is not in the list yet: what it is (router, ready for
// setup over SSH, or set up by hand) and the matching way to add it.
#pragma once

#include "devices/Discovery.h"
#include "models/DeviceRuntime.h"
#include "ui/DetailPage.h"
#include "ui/ManualGuide.h"

#include <functional>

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
    // Opens the manual setup guide; without it "Add & Open Guide…" only adds.
    void setOnOpenGuide(std::function<void(const ManualGuideTarget &)> onOpenGuide);
    // Opens a setup or adoption session for the host (the window's setup sheet follows it).
    void setOnOpenSetup(std::function<void(SessionMode, const DiscoveredHost &)> onOpenSetup) {
        onOpenSetup_ = std::move(onOpenSetup);
    }

    void refresh() override;

    DetailHeader *header() const { return header_; }
    SettingsValueRow *macRow() const { return macRow_; }
    SettingsValueRow *sshRow() const { return sshRow_; }
    NoticeBanner *problem() const { return problem_; }
    SettingsSection *setupSection() const { return setup_; }
    Button *connectButton() const { return connect_; }
    Button *adoptButton() const { return adopt_; }
    Button *addAndGuideButton() const { return addGuide_; }
    Button *guideButton() const { return guide_; }
    ManualGatewaySetupSection *manualSection() const { return manual_; }

private:
    void addAndOpenGuide();
    ManualGuideTarget guideTarget() const;

    DevicesModel &devices_;
    DiscoveredHost host_;
    std::function<void(const ManualGuideTarget &)> onOpenGuide_;
    std::function<void(SessionMode, const DiscoveredHost &)> onOpenSetup_;

    DetailHeader *header_;
    SettingsSection *info_;
    SettingsValueRow *ipRow_;
    SettingsValueRow *macRow_;
    SettingsValueRow *sshRow_;
    NoticeBanner *problem_;
    SettingsSection *setup_;
    Button *connect_;
    Button *adopt_;
    Button *addGuide_;
    Button *guide_;
    ManualGatewaySetupSection *manual_;
};
