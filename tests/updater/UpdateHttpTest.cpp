// The update requests: an answer cut short after its status counts as a failed transfer, for the small
// fetch and the download alike; at the end of the process a request still running on the I/O pool is
// cancelled and has returned before the process exits, and none starts afterwards.
#include "updater/UpdateHttp.h"

#include "foundation/IoPool.h"

#include "ReleaseServer.h"
#include "UpdaterTestSupport.h"
#include "support/FixtureFiles.h"
#include "support/TempDir.h"
#include "support/TestApp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <utility>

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

struct CutCase {
    const char *name;
    ReleaseServer::Cut cut;
    qsizetype cutAt;   // body bytes sent before the cut
    const char *error; // what the transport says
};

void PrintTo(const CutCase &c, std::ostream *os) {
    *os << c.name;
}

class UpdateHttpCut : public ::testing::TestWithParam<CutCase> {};

// The same address fetched into memory and downloaded into IMAGE at once, each on the pool; waits up to
// 30 s for both.
std::pair<QFuture<UpdateHttp::Result>, QFuture<UpdateHttp::Result>>
fetchAndDownload(const std::string &url, const std::string &image, const UpdateHttp::Options &options) {
    QFuture<UpdateHttp::Result> list = IoPool::run([url, options] { return UpdateHttp::get(url, options); });
    QFuture<UpdateHttp::Result> download =
        IoPool::run([url, image, options] { return UpdateHttp::download(url, image, options); });
    TestSupport::waitUntil([&] { return list.isFinished() && download.isFinished(); },
                           std::chrono::seconds(30));
    return {list, download};
}

// The body is far larger than one TLS record, so a cut halfway leaves part of it in flight.
constexpr qsizetype kBodyBytes = 512 * 1024;

// A body whose bytes differ along its length, so that a piece lost or repeated shows.
QByteArray patterned(qsizetype size) {
    QByteArray body(size, '\0');
    for (qsizetype i = 0; i < body.size(); ++i)
        body[i] = char(i * 7 + i / 251);
    return body;
}

TEST_P(UpdateHttpCut, IsATransportFailureForTheListAndTheImage) {
    TestSupport::app();
    TestSupport::TempDir dir{"cv-upd-cut-"};
    ReleaseServer server{dir.path()};
    ASSERT_TRUE(server.ok());
    const QByteArray body = patterned(kBodyBytes);
    ReleaseServer::Answer answer{200, body, {}};
    answer.cut = GetParam().cut;
    answer.cutAt = GetParam().cutAt;
    server.answer(kHost, "/file", answer);

    UpdateHttp::Options options;
    options.caCertificates = server.authority();
    // A held connection ends by the transfer limit; a whole answer gets room for a slow, busy machine.
    options.timeout = GetParam().cut == ReleaseServer::Cut::None ? std::chrono::milliseconds(20'000)
                                                                 : std::chrono::milliseconds(500);
    options.maxBytes = kBodyBytes;
    const std::string url = server.url(kHost, "/file");
    const std::string image = dir.str("image");
    auto [list, download] = fetchAndDownload(url, image, options);
    ASSERT_TRUE(list.isFinished() && download.isFinished());

    for (const UpdateHttp::Result &r : {list.result(), download.result()}) {
        if (GetParam().cut == ReleaseServer::Cut::None) {
            EXPECT_TRUE(r.ok()) << r.error;
            continue;
        }
        EXPECT_EQ(r.kind, UpdateHttp::Result::Kind::Transport) << r.error;
        EXPECT_EQ(r.error, GetParam().error);
        EXPECT_TRUE(r.body.empty());
    }
    if (GetParam().cut == ReleaseServer::Cut::None) {
        EXPECT_EQ(list.result().body, body.toStdString());
        EXPECT_EQ(TestSupport::readFile(image), body.toStdString());
    } else {
        EXPECT_FALSE(std::filesystem::exists(image));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UpdateHttpCut,
    ::testing::Values(CutCase{"Whole", ReleaseServer::Cut::None, 0, ""},
                      CutCase{"ClosedHalfway", ReleaseServer::Cut::Close, kBodyBytes / 2,
                              "Connection closed"},
                      CutCase{"ClosedAfterTheHeaders", ReleaseServer::Cut::Close, 0, "Connection closed"},
                      CutCase{"ResetHalfway", ReleaseServer::Cut::Reset, kBodyBytes / 2, "Connection closed"},
                      CutCase{"StalledHalfway", ReleaseServer::Cut::Hold, kBodyBytes / 2,
                              "No more data arrived for 500 ms after 262144 of 524288 bytes."}),
    [](const auto &test) { return std::string(test.param.name); });

struct AnswerCase {
    const char *name;
    std::function<ReleaseServer::Answer(const QByteArray &body)> answer;
    UpdateHttp::Result::Kind kind; // Ok: the body arrives whole
    std::string error;
};

void PrintTo(const AnswerCase &c, std::ostream *os) {
    *os << c.name;
}

class UpdateHttpAnswer : public ::testing::TestWithParam<AnswerCase> {};

constexpr qsizetype kLimitBytes = kBodyBytes;

// What a host that misbehaves sends: the fetch and the download end with the transfer's own reason, never
// with success and a part of the body (which the list's signature or the image's checksum would then
// blame). Every request asks for the body as it is, never packed.
TEST_P(UpdateHttpAnswer, EndsWithTheTransfersOwnReason) {
    TestSupport::app();
    TestSupport::TempDir dir{"cv-upd-answer-"};
    ReleaseServer server{dir.path()};
    ASSERT_TRUE(server.ok());
    const QByteArray body = patterned(kBodyBytes);
    server.answer(kHost, "/file", GetParam().answer(body));

    UpdateHttp::Options options;
    options.caCertificates = server.authority();
    options.maxBytes = kLimitBytes;
    const std::string url = server.url(kHost, "/file");
    const std::string image = dir.str("image");
    auto [list, download] = fetchAndDownload(url, image, options);
    ASSERT_TRUE(list.isFinished() && download.isFinished());

    for (const UpdateHttp::Result &r : {list.result(), download.result()}) {
        EXPECT_EQ(r.kind, GetParam().kind) << r.error;
        EXPECT_EQ(r.error, GetParam().error);
    }
    if (GetParam().kind == UpdateHttp::Result::Kind::Ok) {
        EXPECT_EQ(list.result().body, body.toStdString());
        EXPECT_EQ(TestSupport::readFile(image), body.toStdString());
    } else {
        EXPECT_TRUE(list.result().body.empty());
        EXPECT_FALSE(std::filesystem::exists(image));
    }
    QByteArray head = server.requestHead(kHost, "/file").toLower();
    EXPECT_NE(head.indexOf("\r\naccept-encoding: identity\r\n"), -1) << head.toStdString();
}

using Kind = UpdateHttp::Result::Kind;

ReleaseServer::Answer gzipCoded(const QByteArray &coded) {
    return ReleaseServer::Answer{200, coded, {{"Content-Encoding", "gzip"}}};
}

// The body sent chunked, the connection ended by `cut` after four whole chunks.
std::function<ReleaseServer::Answer(const QByteArray &)> chunkedCutAfterFourChunks(ReleaseServer::Cut cut) {
    return [cut](const QByteArray &body) {
        return ReleaseServer::chunkedAndCut(body, ReleaseServer::kChunkBytes, 4, cut);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UpdateHttpAnswer,
    ::testing::Values(
        AnswerCase{"ChunkedWhole", ReleaseServer::chunked, Kind::Ok, ""},
        AnswerCase{"ChunkedClosedAfterAWholeChunk", chunkedCutAfterFourChunks(ReleaseServer::Cut::Close),
                   Kind::Transport, "Connection closed"},
        AnswerCase{"ChunkedResetAfterAWholeChunk", chunkedCutAfterFourChunks(ReleaseServer::Cut::Reset),
                   Kind::Transport, "Connection closed"},
        AnswerCase{"ChunkedClosedAfterOneSmallChunk",
                   [](const QByteArray &body) { return ReleaseServer::chunkedAndCut(body.left(100), 50, 1); },
                   Kind::Transport, "Connection closed"},
        AnswerCase{"ChunkedLargerThanTheLimit",
                   [](const QByteArray &body) { return ReleaseServer::chunked(body + body); }, Kind::TooLarge,
                   "The download passed its limit of 524288 bytes."},
        AnswerCase{"AnnouncedLargerThanTheLimit",
                   [](const QByteArray &body) {
                       return ReleaseServer::Answer{200, body + "x", {}};
                   },
                   Kind::TooLarge, "The server announced 524289 bytes, more than the limit of 524288 bytes."},
        AnswerCase{"GzipCodedCutHalfway",
                   [](const QByteArray &body) {
                       ReleaseServer::Answer answer = gzipCoded(UpdaterTest::gzipped(body));
                       answer.cut = ReleaseServer::Cut::Close;
                       answer.cutAt = answer.body.size() / 2;
                       return answer;
                   },
                   Kind::Transport, "The server sent the data coded as gzip, which was not asked for."},
        AnswerCase{"GzipBomb", [](const QByteArray &) { return gzipCoded(UpdaterTest::gzipBomb()); },
                   Kind::Transport, "The server sent the data coded as gzip, which was not asked for."},
        // Headers are bounded as bodies are: a line that never ends is not kept growing.
        AnswerCase{"EndlessHeaderLine",
                   [](const QByteArray &) {
                       ReleaseServer::Answer answer{200, {}, {}};
                       answer.endlessHeader = true;
                       return answer;
                   },
                   Kind::TooLarge,
                   "The server's answer was too large: its headers passed the limit of 65536 bytes."},
        AnswerCase{"PartialContentNeverAskedFor",
                   [](const QByteArray &body) {
                       return ReleaseServer::Answer{
                           206, body.left(1024), {{"Content-Range", "bytes 0-1023/524288"}}};
                   },
                   Kind::HttpStatus, "HTTP 206"},
        AnswerCase{"NoContent",
                   [](const QByteArray &) {
                       return ReleaseServer::Answer{204, {}, {}};
                   },
                   Kind::HttpStatus, "HTTP 204"},
        // The body of an answer that is not kept is read only up to the limit too.
        AnswerCase{"ErrorWithABodyLargerThanTheLimit",
                   [](const QByteArray &body) {
                       ReleaseServer::Answer answer = ReleaseServer::chunked(body.repeated(8));
                       answer.status = 500;
                       return answer;
                   },
                   Kind::TooLarge, "The download passed its limit of 524288 bytes."},
        AnswerCase{"RedirectWithABodyLargerThanTheLimit",
                   [](const QByteArray &body) {
                       ReleaseServer::Answer answer = ReleaseServer::chunked(body.repeated(8));
                       answer.status = 302;
                       answer.headers.emplace_back("Location", "/elsewhere");
                       return answer;
                   },
                   Kind::TooLarge, "The download passed its limit of 524288 bytes."},
        AnswerCase{"RedirectAnnouncingMoreThanTheLimit",
                   [](const QByteArray &body) {
                       return ReleaseServer::Answer{302, body + "x", {{"Location", "/elsewhere"}}};
                   },
                   Kind::TooLarge,
                   "The server announced 524289 bytes, more than the limit of 524288 bytes."}),
    [](const auto &test) { return std::string(test.param.name); });

// The server is checked as Qt's network access checks it: a certificate from an authority the system
// does not hold, or one for another name, ends the request before it is sent, and so does a server that
// does not speak TLS at all.
TEST(UpdateHttpTest, AServerThatCannotBeVerifiedIsNeverAsked) {
    TestSupport::app();
    TestSupport::TempDir dir{"cv-upd-verify-"};
    ReleaseServer server{dir.path()};
    ASSERT_TRUE(server.ok());
    server.answer(kHost, "/file", {200, "body", {}});
    struct Case {
        const char *what;
        std::string url;
        bool withAuthority;
    };
    std::string byName = server.url(kHost, "/file");
    byName.replace(byName.find("127.0.0.1"), 9, "localhost");
    const Case cases[] = {
        {"an authority the system does not hold", server.url(kHost, "/file"), false},
        {"a certificate for another name", byName, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UpdateHttp::Options options;
        if (c.withAuthority)
            options.caCertificates = server.authority();
        UpdateHttp::Result r = UpdateHttp::get(c.url, options);
        EXPECT_EQ(r.kind, UpdateHttp::Result::Kind::Transport) << r.error;
        EXPECT_FALSE(r.error.empty());
        EXPECT_TRUE(r.body.empty());
    }
    EXPECT_FALSE(server.requested(kHost, "/file"));
}

// A byte every 100 ms keeps a transfer timeout of 500 ms from ever passing; the deadline of the whole
// request ends the fetch and the download all the same.
TEST(UpdateHttpTest, ATricklingAnswerEndsByTheDeadline) {
    TestSupport::app();
    TestSupport::TempDir dir{"cv-upd-trickle-"};
    ReleaseServer server{dir.path()};
    ASSERT_TRUE(server.ok());
    server.answer(kHost, "/slow", ReleaseServer::trickled(patterned(4096), std::chrono::milliseconds(100)));
    UpdateHttp::Options options;
    options.caCertificates = server.authority();
    options.timeout = std::chrono::milliseconds(500);
    options.deadline = std::chrono::seconds(1);
    const std::string image = dir.str("image");

    const auto start = std::chrono::steady_clock::now();
    auto [list, download] = fetchAndDownload(server.url(kHost, "/slow"), image, options);
    ASSERT_TRUE(list.isFinished() && download.isFinished());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)); // the whole takes 410 s
    for (const UpdateHttp::Result &r : {list.result(), download.result()}) {
        EXPECT_EQ(r.kind, UpdateHttp::Result::Kind::Transport);
        EXPECT_EQ(r.error, "The server did not answer in full within 1 s.");
    }
    EXPECT_FALSE(std::filesystem::exists(image));
}

TEST(UpdateHttpTest, ShutDownEndsARunningDownloadBeforeTheProcessExits) {
    // The shutdown is final for its process: the scenario runs in a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(shutDownScenario()), ::testing::ExitedWithCode(0), "");
}

} // namespace
