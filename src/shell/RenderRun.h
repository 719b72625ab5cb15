// The ground both offscreen renders stand on: the offscreen platform at a fixed pixel ratio, a private
// base folder that holds the models' files, the user's settings and the core's status path for the run
// (so the user's own state is neither read nor written), and a gateway model and a passive devices
// model on that folder. The base folder goes at the end of the run.
#pragma once

#include "gateway/GatewayModel.h"
#include "models/DevicesModel.h"
#include "ui/Theme.h"

#include <QApplication>

#include <chrono>
#include <memory>
#include <string>

class RenderRun {
public:
    // `prefix` names the base folder in the temporary folder ("cv-ui-"); `pixelRatio` is what every
    // widget of the run reports, whatever QT_SCALE_FACTOR or the screens say.
    RenderRun(const std::string &prefix, Scheme scheme, double pixelRatio);
    // The models go first, then the application object, then the base folder.
    ~RenderRun();
    RenderRun(const RenderRun &) = delete;
    RenderRun &operator=(const RenderRun &) = delete;

    const std::string &base() const { return base_; }
    GatewayModel &gateway() { return *gateway_; }
    DevicesModel &devices() { return *devices_; }

    // Lets the event loop deliver layout and drawing work for `duration`.
    static void spin(std::chrono::milliseconds duration);

    // Makes the output folder with its parents; an error is left to the writes that follow.
    static void makeOutputFolder(const std::string &outDir);

private:
    std::string base_;
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<GatewayModel> gateway_;
    std::unique_ptr<DevicesModel> devices_;
};
