// The gateway model of a driver in the lab's controller namespace: the real core from the bundle,
// launched without a prompt (the driver already runs as root), its status read every 0.3 s.
#pragma once

#include "gateway/GatewayModel.h"
#include "platform/Bundle.h"

#include <QTimer>

#include <string>

namespace TestSupport {

inline GatewaySettings labGatewaySettings(const std::string &runDir) {
    GatewaySettings settings;
    settings.runDir = runDir;
    settings.statusPath = runDir + "/status";
    settings.logPath = runDir + "/core.log";
    settings.promptProgram = {"/usr/bin/env"}; // already root: the launch command runs as it is
    settings.scriptPath = Bundle::resourcePath("gateway-core", "sh");
    return settings;
}

struct LabGateway {
    LabGateway(const std::string &appDir, const std::string &runDir)
        : settings(labGatewaySettings(runDir)), model(appDir, settings) {
        QObject::connect(&statusTimer, &QTimer::timeout, &model, &GatewayModel::refreshStatus);
        statusTimer.start(300);
    }

    GatewaySettings settings;
    GatewayModel model;
    QTimer statusTimer;
};

} // namespace TestSupport
