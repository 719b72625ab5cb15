// Step-by-step instructions for a device that is set up by hand (phones, tablets, Windows, consoles):
// the values to type, the steps of the chosen platform, and a way to turn the gateway on.
#pragma once

#include "foundation/Localization.h"
#include "gateway/GatewayModel.h"
#include "ui/ManualGuide.h"
#include "ui/Sheet.h"

#include <functional>

class Button;
class FittingScroll;
class NoticeBanner;
class QButtonGroup;
class QToolButton;
class SettingsSection;
class SheetHeader;

class ManualSetupGuideSheet : public Sheet {
    Q_OBJECT
public:
    // `config` answers the values for the target's address each time the sheet draws.
    using ConfigSource = std::function<std::optional<Networks::ManualGatewayConfig>(const std::string &ip)>;

    ManualSetupGuideSheet(ManualGuideTarget target, GatewayModel &gateway, ConfigSource config,
                          std::function<void()> onClose, QWidget *parent = nullptr);

    ManualGuidePlatform platform() const { return platform_; }
    void setPlatform(ManualGuidePlatform platform);
    const ManualGuideTarget &target() const { return target_; }
    // Draws again from the models (a new snapshot, a new gateway state).
    void refresh();

    SheetHeader *header() const { return header_; }
    NoticeBanner *gatewayWarning() const { return warning_; }
    Button *turnOnButton() const { return turnOn_; }
    SettingsSection *valuesSection() const { return values_; }
    SettingsSection *stepsSection() const { return steps_; }
    QToolButton *segment(ManualGuidePlatform platform) const;

private:
    ManualGuideTarget target_;
    GatewayModel &gateway_;
    ConfigSource config_;
    ManualGuidePlatform platform_;
    SheetHeader *header_;
    QButtonGroup *segments_;
    FittingScroll *scroll_;
    NoticeBanner *warning_;
    Button *turnOn_;
    SettingsSection *values_;
    SettingsSection *steps_;
    Button *done_;
    std::optional<std::optional<Networks::ManualGatewayConfig>> shownConfig_;
    std::optional<ResolvedLanguage> shownLanguage_;
};
