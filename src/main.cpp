// Program entry: picks the mode from the command line and hands over to its subsystem.
#include "devices/Discovery.h"
#include "devices/PublicIP.h"
#include "foundation/Dispatch.h"
#include "foundation/IoPool.h"
#include "foundation/Localization.h"
#include "gateway/GatewayModel.h"
#include "gateway/Quit.h"
#include "models/DevicesModel.h"
#include "models/SetupSession.h"
#include "networks/NetworkReport.h"
#include "platform/ProcessControl.h"
#include "setup/SetupCLI.h"
#include "setup/SetupEngine.h"
#include "shell/CorvaneApp.h"
#include "shell/QuitE2E.h"
#include "shell/UISelfTest.h"
#include "updater/Updater.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Runs the chosen mode to its end and returns the process's exit status. Arguments are read by
// fixed position, with the program name at index 0, so their number must have been checked before
// this call.
int run(const Dispatch &d, int argc, char **argv) {
    switch (d.mode) {
    case Mode::PrintLaunchCommand:
        std::puts(GatewayModel::launchCommand({arguments()[2], arguments()[3]},
                                              {arguments()[4], arguments()[5]}, d.pid, arguments()[7])
                      .c_str());
        return 0;
    case Mode::SelfTestQuit:
        return Quit::runSelfTests();
    case Mode::QuitE2E:
        QuitE2E::run(arguments());
    case Mode::SelfTestL10n:
        return LocalizationRuntime::runSelfTests();
    case Mode::ListNetworks:
        // Waits for the report, because the process exits right after this case returns.
        IoPool::run(Networks::printNetworkDiagnostics).waitForFinished(); // the report needs no main thread
        return 0;
    case Mode::SelfTestDevices:
        // The policy check is handed in as a function, so the discovery tests can call it without
        // naming the model themselves; the setup tests get their rollback checks the same way.
        return Discovery::runSelfTests(&DevicesModel::allowMatchesPolicy);
    case Mode::SelfTestPublicIp:
        return PublicIP::runSelfTests();
    case Mode::SelfTestSetup:
        return SetupEngine::runSelfTests(&SetupSession::runRollbackSelfTests);
    case Mode::SetupCli:
    case Mode::SetupDevice: {
        const auto &a = arguments();
        // Both setup modes take the same four arguments; the last parameter is true only for
        // SetupDevice.
        return SetupCLI::run(a[2], a[3], a[4], a[5], d.mode == Mode::SetupDevice);
    }
    case Mode::SelfTestUpdater:
        return Updater::runSelfTests();
    case Mode::SendQuit:
        return ProcessControl::sendQuit(d.pid) == ProcessControl::SendQuitResult::Delivered ? 0 : 1;
    case Mode::SelfTestUi:
        return UISelfTest::run(arguments()[2]);
    case Mode::RenderDocs:
        return UISelfTest::renderDocs(arguments()[2]);
    case Mode::Gui:
        return CorvaneApp::run(argc, argv);
    }
    return 1; // no case left out (-Wswitch): only a value outside the enumeration gets here
}

} // namespace

int main(int argc, char **argv) {
    // Must come first: classify and the cases in run read the stored copy through arguments().
    storeArguments(std::vector<std::string>(argv, argv + argc));
    Dispatch d = classify(arguments());
    // Set before run, so that the self-tests and the interface start with the forced language.
    if (d.forceEnglish)
        LanguageStore::overrideResolved(ResolvedLanguage::en);
    std::exit(run(d, argc, argv));
}
