// The update requests at the end of the process: a request still running on the I/O pool is cancelled
// and has returned before the process exits, and none starts afterwards.
#include "updater/UpdateHttp.h"

#include "foundation/IoPool.h"

#include "ReleaseServer.h"
#include "support/TempDir.h"
#include "support/TestApp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr int kHost = 0;
// Far below the request's own transfer timeout (20 s): only the shutdown can end the download in time.
constexpr auto kShutDownLimit = std::chrono::seconds(5);

int failed(const char *step) {
    std::fprintf(stderr, "shutdown scenario: %s\n", step);
    return 1;
}

// Runs in a process of its own, which exits through the static destructors right after it, as the
// application does at the end of its run. Returns the exit status: 0 when every step held.
int shutDownScenario() {
    TestSupport::TempDir dir{"cv-upd-http-"};
    ReleaseServer server{dir.path()};
    if (!server.ok())
        return failed("the release host did not start");
    server.answer(kHost, "/stall", {200, {}, {}, true});
    UpdateHttp::Options options;
    options.caCertificates = server.authority();
    const std::string image = dir.str("image");
    QFuture<UpdateHttp::Result> download = IoPool::run([url = server.url(kHost, "/stall"), image, options] {
        return UpdateHttp::download(url, image, options);
    });
    if (!TestSupport::waitUntil([&] { return server.requested(kHost, "/stall"); }))
        return failed("the download never reached the host");
    if (UpdateHttp::running() != 1)
        return failed("the running download is not counted");

    if (!UpdateHttp::shutDown(kShutDownLimit))
        return failed("the download still ran when the shutdown gave up");
    if (UpdateHttp::running() != 0)
        return failed("a request is still counted after the shutdown");
    UpdateHttp::Result result = download.result();
    if (result.kind != UpdateHttp::Result::Kind::Cancelled)
        return failed("the download did not end as cancelled");
    if (std::filesystem::exists(image))
        return failed("the cancelled download left its file");

    UpdateHttp::Result later = UpdateHttp::get(server.url(kHost, "/later"), options);
    if (later.kind != UpdateHttp::Result::Kind::Cancelled)
        return failed("a request after the shutdown was not cancelled");
    TestSupport::runEventsFor(std::chrono::milliseconds(200));
    if (server.requested(kHost, "/later"))
        return failed("a request after the shutdown reached the host");
    return 0;
}

TEST(UpdateHttpTest, ShutDownEndsARunningDownloadBeforeTheProcessExits) {
    // The shutdown is final for its process: the scenario runs in a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(shutDownScenario()), ::testing::ExitedWithCode(0), "");
}

} // namespace
