// The update requests: an answer cut short after its status counts as a failed transfer, for the small
// fetch and the download alike; a misbehaving host ends a request with the transfer's own reason; at the
// end of the process a request still running on the I/O pool is cancelled and has returned before the
// process exits, and none starts afterwards.
#include "updater/UpdateHttp.h"

#include "foundation/IoPool.h"

#include "ReleaseServer.h"
#include "UpdaterTestSupport.h"
#include "support/FixtureFiles.h"
#include "support/TempDir.h"
#include "support/TestApp.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kHost = 0;
// Far below the request's own transfer timeout (20 s): only the shutdown can end the download in time.
constexpr auto kShutDownLimit = std::chrono::seconds(5);

int failed(const char *step) {
    std::fprintf(stderr, "scenario: %s\n", step);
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

const std::string kHeadTooLarge =
    "The server's answer was too large: its headers passed the limit of 65536 bytes.";
const QByteArray kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// 18,000 interim answers, then the body.
ReleaseServer::Answer manyInterimAnswers(const QByteArray &body) {
    return ReleaseServer::raw(QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(18'000) +
                              "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                              "\r\n\r\n" + body);
}

// The body in chunks, then 21,000 short trailer lines (63,000 bytes as sent; the library hands each one on
// ended by CR LF).
ReleaseServer::Answer manyTrailerLines(const QByteArray &body) {
    return ReleaseServer::raw(kChunkedHead + ReleaseServer::inChunks(body, 16 * 1024, false) + "0\r\n" +
                              QByteArray("T:\n").repeated(21'000) + "\r\n");
}

// What a thread of a small stack may hold: the request must not grow its use of the stack with what
// the host sends.
constexpr uint kSmallStack = 2 * 1024 * 1024;

// Runs in a process of its own, so that an overflow shows as this test failing: each hostile answer is
// fetched on a thread with a small stack and must end as too large.
int smallStackScenario() {
    TestSupport::TempDir dir{"cv-upd-stack-"};
    ReleaseServer server{dir.path()};
    if (!server.ok())
        return failed("the release host did not start");
    const QByteArray body(1024, 'b');
    server.answer(kHost, "/interim", manyInterimAnswers(body));
    server.answer(kHost, "/trailers", manyTrailerLines(body));
    UpdateHttp::Options options;
    options.caCertificates = server.authority();
    for (const char *path : {"/trailers", "/interim"}) {
        UpdateHttp::Result result;
        std::unique_ptr<QThread> thread(
            QThread::create([&] { result = UpdateHttp::get(server.url(kHost, path), options); }));
        thread->setStackSize(kSmallStack);
        thread->start();
        if (!TestSupport::waitUntil([&] { return thread->isFinished(); }, std::chrono::seconds(60)))
            return failed(path);
        if (result.kind != UpdateHttp::Result::Kind::TooLarge)
            return failed(path);
    }
    return 0;
}

// Brings up the loopback of a network namespace of its own.
bool loopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = short(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0)
        ::close(fd);
    return up;
}

// A listener that plays a proxy: it notes the first request a client sends it, and refuses it.
class RefusingProxy {
public:
    RefusingProxy() {
        listening_ = server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            QTcpSocket *socket = server_.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                asked_ += socket->readAll();
                if (!asked_.contains("\r\n\r\n"))
                    return;
                socket->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
                socket->disconnectFromHost();
            });
        });
    }
    bool listening() const { return listening_; }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()); }
    const QByteArray &asked() const { return asked_; }
    void forget() { asked_.clear(); }

private:
    QTcpServer server_;
    QByteArray asked_;
    bool listening_ = false;
};

// Which proxy an https request takes, by the environment. In each case only the variables named are
// set; "https" and "all" stand for two proxies, "other" for a third that must never be asked, and any
// other value is the variable's own.
struct ProxyCase {
    const char *name;
    std::vector<std::pair<const char *, const char *>> environment;
    const char *host;  // of the request
    const char *asked; // "https", "all" or "" (none: the request goes direct)
};

const char *const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Runs in a process of its own, in a network namespace of its own (nothing it sends can leave): the
// environment is set before each request, which is made while nothing else reads it.
int proxyScenario() {
    if (::unshare(CLONE_NEWNET) != 0 || !loopbackUp())
        return failed("no network namespace of its own");
    RefusingProxy https, all, other;
    if (!https.listening() || !all.listening() || !other.listening())
        return failed("the proxies did not start");
    const std::map<std::string, const RefusingProxy *> proxies = {
        {"https", &https}, {"all", &all}, {"other", &other}};
    const ProxyCase cases[] = {
        {"https_proxy", {{"https_proxy", "https"}}, "updates.invalid", "https"},
        {"HTTPS_PROXY", {{"HTTPS_PROXY", "https"}}, "updates.invalid", "https"},
        {"all_proxy", {{"all_proxy", "all"}}, "updates.invalid", "all"},
        {"ALL_PROXY", {{"ALL_PROXY", "all"}}, "updates.invalid", "all"},
        {"https_proxy before all_proxy",
         {{"https_proxy", "https"}, {"all_proxy", "other"}},
         "updates.invalid",
         "https"},
        {"http_proxy is for plain http",
         {{"http_proxy", "other"}, {"HTTP_PROXY", "other"}},
         "updates.invalid",
         ""},
        {"http_proxy beside all_proxy",
         {{"http_proxy", "other"}, {"all_proxy", "all"}},
         "updates.invalid",
         "all"},
        {"no_proxy names the host",
         {{"https_proxy", "other"}, {"no_proxy", "updates.invalid"}},
         "updates.invalid",
         ""},
        {"NO_PROXY names its domain",
         {{"https_proxy", "other"}, {"NO_PROXY", ".invalid"}},
         "updates.invalid",
         ""},
        {"no_proxy names another host",
         {{"https_proxy", "https"}, {"no_proxy", "example.invalid"}},
         "updates.invalid",
         "https"},
        {"loopback goes direct", {{"https_proxy", "other"}, {"all_proxy", "other"}}, "127.0.0.1", ""},
    };
    for (const ProxyCase &c : cases) {
        for (const char *name : kProxyVariables)
            ::unsetenv(name);
        for (const auto &[name, value] : c.environment) {
            auto proxy = proxies.find(value);
            ::setenv(name, proxy != proxies.end() ? proxy->second->address().c_str() : value, 1);
        }
        https.forget();
        all.forget();
        other.forget();
        const std::string url = "https://" + std::string(c.host) + ":9/feed";
        QFuture<UpdateHttp::Result> request =
            IoPool::run([url] { return UpdateHttp::get(url, UpdateHttp::Options{}); });
        if (!TestSupport::waitUntil([&] { return request.isFinished(); }, std::chrono::seconds(30)))
            return failed(c.name);
        // A refused tunnel and a host that cannot be reached alike are failed transfers.
        const std::string tunnel = "CONNECT " + std::string(c.host) + ":9 HTTP/1.1\r\n";
        for (const auto &[name, proxy] : proxies) {
            const bool shouldAsk = name == c.asked;
            if (proxy->asked().startsWith(tunnel.c_str()) != shouldAsk ||
                (!shouldAsk && !proxy->asked().isEmpty()))
                return failed((std::string(c.name) + ": the proxy \"" + name + "\" was " +
                               (shouldAsk ? "not asked for a tunnel" : "asked"))
                                  .c_str());
        }
        if (request.result().kind != UpdateHttp::Result::Kind::Transport)
            return failed((std::string(c.name) + ": not a failed transfer").c_str());
    }
    return 0;
}

struct CutCase {
    const char *name;
    ReleaseServer::Cut cut;
    qsizetype cutAt;   // body bytes sent before the cut
    const char *error; // how what the transport says begins: what arrived
    ReleaseServer::Framing framing = ReleaseServer::Framing::Length;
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
    answer.framing = GetParam().framing;
    server.answer(kHost, "/file", answer);

    UpdateHttp::Options options;
    options.caCertificates = server.authority();
    // A held connection ends by the transfer limit; a whole answer gets room for a slow, busy machine.
    const bool whole = std::string_view(GetParam().error).empty();
    options.timeout = whole ? std::chrono::milliseconds(20'000) : std::chrono::milliseconds(500);
    options.maxBytes = kBodyBytes;
    const std::string url = server.url(kHost, "/file");
    const std::string image = dir.str("image");
    auto [list, download] = fetchAndDownload(url, image, options);
    ASSERT_TRUE(list.isFinished() && download.isFinished());

    for (const UpdateHttp::Result &r : {list.result(), download.result()}) {
        if (whole) {
            EXPECT_TRUE(r.ok()) << r.error;
            continue;
        }
        EXPECT_EQ(r.kind, UpdateHttp::Result::Kind::Transport) << r.error;
        EXPECT_THAT(r.error, ::testing::StartsWith(GetParam().error));
        EXPECT_TRUE(r.body.empty());
    }
    if (whole) {
        EXPECT_EQ(list.result().body, body.toStdString());
        EXPECT_EQ(TestSupport::readFile(image), body.toStdString());
    } else {
        EXPECT_FALSE(std::filesystem::exists(image));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UpdateHttpCut,
    ::testing::Values(
        CutCase{"Whole", ReleaseServer::Cut::None, 0, ""},
        CutCase{"ClosedHalfway", ReleaseServer::Cut::Close, kBodyBytes / 2,
                "The transfer failed after 262144 of 524288 bytes ("},
        CutCase{"ClosedAfterTheHeaders", ReleaseServer::Cut::Close, 0,
                "The transfer failed after 0 of 524288 bytes ("},
        // Part of what was sent may be lost with the reset.
        CutCase{"ResetHalfway", ReleaseServer::Cut::Reset, kBodyBytes / 2, "The transfer failed after "},
        CutCase{"StalledHalfway", ReleaseServer::Cut::Hold, kBodyBytes / 2,
                "No more data arrived for 500 ms after 262144 of 524288 bytes."},
        // Without a length or chunks only the TLS close says that the body is whole: a TCP close without
        // it, or a record that fails its check, is a cut.
        CutCase{"NoLengthWhole", ReleaseServer::Cut::Close, kBodyBytes, "",
                ReleaseServer::Framing::UntilClose},
        CutCase{"NoLengthClosedWithoutTls", ReleaseServer::Cut::CloseWithoutTls, kBodyBytes,
                "The transfer failed after 524288 bytes (", ReleaseServer::Framing::UntilClose},
        CutCase{"NoLengthEndedByABadRecord", ReleaseServer::Cut::BadRecord, kBodyBytes,
                "The transfer failed after 524288 bytes (", ReleaseServer::Framing::UntilClose}),
    [](const auto &test) { return std::string(test.param.name); });

struct AnswerCase {
    const char *name;
    std::function<ReleaseServer::Answer(const QByteArray &body)> answer;
    UpdateHttp::Result::Kind kind; // Ok: the body arrives whole
    ::testing::Matcher<std::string> error;
    std::chrono::milliseconds timeout = std::chrono::seconds(20); // without any byte arriving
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
    options.timeout = GetParam().timeout;
    const std::string url = server.url(kHost, "/file");
    const std::string image = dir.str("image");
    auto [list, download] = fetchAndDownload(url, image, options);
    ASSERT_TRUE(list.isFinished() && download.isFinished());

    for (const UpdateHttp::Result &r : {list.result(), download.result()}) {
        EXPECT_EQ(r.kind, GetParam().kind) << r.error;
        EXPECT_THAT(r.error, GetParam().error);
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
using ::testing::StartsWith;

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
                   Kind::Transport, StartsWith("The transfer failed after 65536 bytes (")},
        AnswerCase{"ChunkedResetAfterAWholeChunk", chunkedCutAfterFourChunks(ReleaseServer::Cut::Reset),
                   Kind::Transport, StartsWith("The transfer failed after ")},
        AnswerCase{"ChunkedClosedAfterOneSmallChunk",
                   [](const QByteArray &body) { return ReleaseServer::chunkedAndCut(body.left(100), 50, 1); },
                   Kind::Transport, StartsWith("The transfer failed after 50 bytes (")},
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
        AnswerCase{"EndlessHeaderLine", [](const QByteArray &) { return ReleaseServer::endlessHeaderLine(); },
                   Kind::TooLarge, kHeadTooLarge},
        // Interim answers count against the same bound: a host that sends them without end is refused
        // at once, not read until the deadline.
        AnswerCase{"EndlessInterimAnswers",
                   [](const QByteArray &) { return ReleaseServer::endlessInterimAnswers(); }, Kind::TooLarge,
                   kHeadTooLarge},
        AnswerCase{"ManyInterimAnswers", manyInterimAnswers, Kind::TooLarge, kHeadTooLarge},
        // And so do trailers.
        AnswerCase{"ManyTrailerLines", manyTrailerLines, Kind::TooLarge, kHeadTooLarge},
        // Only chunks may frame a body: a transfer coding is never the file's bytes, and a coding that
        // merely ends in "chunked" is not chunks.
        AnswerCase{
            "GzipAsATransferCoding",
            [](const QByteArray &body) {
                return ReleaseServer::raw(
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nConnection: close\r\n\r\n" +
                    ReleaseServer::inChunks(UpdaterTest::gzipped(body), 16 * 1024, true));
            },
            Kind::Transport, "The server sent the data coded as gzip, which was not asked for."},
        AnswerCase{"AnUnknownTransferCoding",
                   [](const QByteArray &body) {
                       return ReleaseServer::raw(
                           "HTTP/1.1 200 OK\r\nTransfer-Encoding: xchunked\r\nConnection: close\r\n\r\n" +
                           ReleaseServer::inChunks(body, 16 * 1024, true));
                   },
                   Kind::Transport, "The server sent the data coded as xchunked, which was not asked for."},
        // A length the library would not read as one: the body would run to the connection's end.
        AnswerCase{"ASpaceBeforeTheLengthsColon",
                   [](const QByteArray &body) {
                       return ReleaseServer::raw("HTTP/1.1 200 OK\r\nContent-Length : 3\r\n\r\n" + body);
                   },
                   Kind::Transport,
                   "The server's answer was malformed (a space between a header's name and its colon)."},
        AnswerCase{"TwoDifferentLengths",
                   [](const QByteArray &body) {
                       return ReleaseServer::raw(
                           "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                           "\r\nContent-Length: 3\r\n\r\n" + body);
                   },
                   Kind::Transport, StartsWith("The server's answer was malformed (")},
        // A folded header is read as one line; a folded framing header is refused, as the library would
        // frame the body by its first line alone.
        AnswerCase{"AFoldedHeader",
                   [](const QByteArray &body) {
                       return ReleaseServer::raw(
                           "HTTP/1.1 200 OK\r\nX-Note: one\r\n two\r\nContent-Length: " +
                           QByteArray::number(body.size()) + "\r\n\r\n" + body);
                   },
                   Kind::Ok, ""},
        AnswerCase{"AFoldedTransferCoding",
                   [](const QByteArray &body) {
                       return ReleaseServer::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n chunked\r\n\r\n" +
                                                 ReleaseServer::inChunks(body, 16 * 1024, true));
                   },
                   Kind::Transport, "The server's answer was malformed (a folded transfer-encoding header)."},
        AnswerCase{"NotHttp",
                   [](const QByteArray &) { return ReleaseServer::raw("SSH-2.0-OpenSSH_9.2\r\n"); },
                   Kind::Transport, StartsWith("The server's answer was malformed (")},
        AnswerCase{"AChunkSizeThatIsNoNumber",
                   [](const QByteArray &) { return ReleaseServer::raw(kChunkedHead + "zz\r\n"); },
                   Kind::Transport, StartsWith("The transfer failed after 0 bytes (")},
        AnswerCase{
            "AChunkLongerThanItSaid",
            [](const QByteArray &) { return ReleaseServer::raw(kChunkedHead + "1\r\nab\r\n0\r\n\r\n"); },
            Kind::Transport, StartsWith("The transfer failed after 1 bytes (")},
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

// The first 4 KiB of the body as chunks of chunks under `head` (its status line and headers): one layer of
// chunk framing would become the file, well within the limit.
std::function<ReleaseServer::Answer(const QByteArray &)> chunksOfChunks(const QByteArray &head) {
    return [head](const QByteArray &body) {
        const QByteArray once = ReleaseServer::inChunks(body.left(4096), 1024, true);
        return ReleaseServer::raw(head + "\r\n" + ReleaseServer::inChunks(once, 16 * 1024, true));
    };
}

// A header line that comes a byte every 150 ms (the line takes 2.85 s), then the body under its length.
ReleaseServer::Answer aHeaderByteByByte(const QByteArray &body) {
    return ReleaseServer::dripped("HTTP/1.1 200 OK\r\n", "X-Slow: 123456789\r\n",
                                  "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body,
                                  std::chrono::milliseconds(150));
}

const std::string kChunkedTwice =
    "The server's answer was malformed (the chunked coding applied more than once).";

// The transfer itself: the chunked coding applies once, and silence is no byte at all arriving.
INSTANTIATE_TEST_SUITE_P(
    Transfer, UpdateHttpAnswer,
    ::testing::Values(
        AnswerCase{"ChunkedTwiceInOneHeader",
                   chunksOfChunks("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n"),
                   Kind::Transport, kChunkedTwice},
        AnswerCase{
            "ChunkedInTwoHeaders",
            chunksOfChunks("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"),
            Kind::Transport, kChunkedTwice},
        // Each byte comes well within the transfer limit of 1 s, the whole line only after it.
        AnswerCase{"AHeaderSentAByteAtATime", aHeaderByteByByte, Kind::Ok, "", std::chrono::seconds(1)}),
    [](const auto &test) { return std::string(test.param.name); });

// Half the body under the whole length and the transfer coding `coding`, then a TCP close without the TLS
// close.
std::function<ReleaseServer::Answer(const QByteArray &)> lengthBesideACodingCut(const QByteArray &coding) {
    return [coding](const QByteArray &body) {
        return ReleaseServer::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: " + coding +
                                      "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
                                      body.left(body.size() / 2),
                                  ReleaseServer::Cut::CloseWithoutTls);
    };
}

// The whole body under its length after `statusLine`.
std::function<ReleaseServer::Answer(const QByteArray &)>
wholeAfterTheStatusLine(const QByteArray &statusLine) {
    return [statusLine](const QByteArray &body) {
        return ReleaseServer::raw(statusLine + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                                  "\r\n\r\n" + body);
    };
}

const std::string kCutWithoutTlsClose =
    "The transfer failed after 262144 of 524288 bytes (the connection ended without the TLS close).";

// How the library framed the answer and read its status is what the checks go by.
INSTANTIATE_TEST_SUITE_P(
    Framing, UpdateHttpAnswer,
    ::testing::Values(
        // Beside a transfer coding other than chunks the library sets the length aside and reads to the
        // connection's end: only the TLS close says that such a body is whole.
        AnswerCase{"ALengthBesideAnIdentityCodingCutWithoutTheTlsClose", lengthBesideACodingCut("identity"),
                   Kind::Transport, kCutWithoutTlsClose},
        AnswerCase{"ALengthBesideAnEmptyTransferCodingCutWithoutTheTlsClose", lengthBesideACodingCut(""),
                   Kind::Transport, kCutWithoutTlsClose},
        // Status lines the library reads as a 200: their body is the one kept.
        AnswerCase{"AStatusLineWithTwoSpaces", wholeAfterTheStatusLine("HTTP/1.1  200 OK"), Kind::Ok, ""},
        AnswerCase{"AStatusLineInLowerCase", wholeAfterTheStatusLine("http/1.1 200 OK"), Kind::Ok, ""},
        // The connection's end within the head, with the TLS close or without it, never ends an answer.
        AnswerCase{
            "AHeadEndedByTheTlsClose",
            [](const QByteArray &) { return ReleaseServer::raw("HTTP/1.1 200 OK\r\n"); }, Kind::Transport,
            "The transfer failed after 17 bytes of the answer's headers (the answer's head never ended)."},
        AnswerCase{
            "AHeadCutWithoutTheTlsClose",
            [](const QByteArray &) {
                return ReleaseServer::raw("HTTP/1.1 200 OK\r\nServer: x\r\n",
                                          ReleaseServer::Cut::CloseWithoutTls);
            },
            Kind::Transport,
            "The transfer failed after 28 bytes of the answer's headers (the answer's head never ended)."},
        // A redirect that names no host is refused like any other, and ends as the redirect itself.
        AnswerCase{"ARedirectWithoutAHost",
                   [](const QByteArray &) {
                       return ReleaseServer::Answer{302, {}, {{"Location", "https:127.0.0.1/elsewhere"}}};
                   },
                   Kind::HttpStatus, "HTTP 302"}),
    [](const auto &test) { return std::string(test.param.name); });

// The server is checked as before: a certificate from an authority the system does not hold, one for
// another name or one that has expired ends the request before it is sent, and so does a server that does
// not speak TLS at all; each says why.
TEST(UpdateHttpTest, AServerThatCannotBeVerifiedIsNeverAsked) {
    TestSupport::app();
    TestSupport::TempDir dir{"cv-upd-verify-"};
    ReleaseServer server{dir.path()};
    std::filesystem::create_directories(dir.path() / "expired");
    ReleaseServer expired{dir.path() / "expired", ReleaseServer::Certificate::Expired};
    ASSERT_TRUE(server.ok() && expired.ok());
    server.answer(kHost, "/file", {200, "body", {}});
    expired.answer(kHost, "/file", {200, "body", {}});
    // A host that answers in the clear whatever it is sent.
    QTcpServer plain;
    ASSERT_TRUE(plain.listen(QHostAddress(ReleaseServer::kHosts[kHost]), 0));
    QByteArray plainGot;
    QObject::connect(&plain, &QTcpServer::newConnection, &plain, [&] {
        QTcpSocket *socket = plain.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&plainGot, socket] {
            plainGot += socket->readAll();
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody");
            socket->disconnectFromHost();
        });
    });
    struct Case {
        const char *what;
        std::string url;
        QList<QSslCertificate> authority;
        const char *error; // how it begins
    };
    std::string byName = server.url(kHost, "/file");
    byName.replace(byName.find("127.0.0.1"), 9, "localhost");
    const std::string clear = "https://" + std::string(ReleaseServer::kHosts[kHost]) + ":" +
                              std::to_string(plain.serverPort()) + "/file";
    const Case cases[] = {
        {"an authority the system does not hold",
         server.url(kHost, "/file"),
         {},
         "The server's certificate was refused ("},
        {"a certificate for another name", byName, server.authority(),
         "The server's certificate was refused ("},
        {"an expired certificate", expired.url(kHost, "/file"), expired.authority(),
         "The server's certificate was refused ("},
        {"a server without TLS", clear, server.authority(), "No secure connection to the server ("},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UpdateHttp::Options options;
        options.caCertificates = c.authority;
        QFuture<UpdateHttp::Result> request = IoPool::run([&] { return UpdateHttp::get(c.url, options); });
        ASSERT_TRUE(TestSupport::waitUntil([&] { return request.isFinished(); }, std::chrono::seconds(30)));
        UpdateHttp::Result r = request.result();
        EXPECT_EQ(r.kind, UpdateHttp::Result::Kind::Transport) << r.error;
        EXPECT_THAT(r.error, ::testing::StartsWith(c.error));
        EXPECT_TRUE(r.body.empty());
    }
    EXPECT_FALSE(server.requested(kHost, "/file"));
    EXPECT_FALSE(expired.requested(kHost, "/file"));
    EXPECT_FALSE(plainGot.startsWith("GET ")) << plainGot.left(64).toStdString();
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

// Downloads a body of 512 KiB into `image`, in a folder too small for it: the download ends as a file
// failure that names the file and the reason, and leaves no part of the file behind.
int downloadIntoAFullFolder(const std::filesystem::path &serverFolder, const std::string &image) {
    ReleaseServer server{serverFolder};
    if (!server.ok())
        return failed("the release host did not start");
    server.answer(kHost, "/file", {200, patterned(kBodyBytes), {}});
    UpdateHttp::Options options;
    options.caCertificates = server.authority();
    options.maxBytes = kBodyBytes;
    QFuture<UpdateHttp::Result> download = IoPool::run([url = server.url(kHost, "/file"), image, options] {
        return UpdateHttp::download(url, image, options);
    });
    if (!TestSupport::waitUntil([&] { return download.isFinished(); }, std::chrono::seconds(30)))
        return failed("the download did not end");
    const UpdateHttp::Result result = download.result();
    if (result.kind != UpdateHttp::Result::Kind::File || result.error != image + ": " + std::strerror(ENOSPC))
        return failed(("not a file failure that names the file and the reason: " + result.error).c_str());
    if (std::filesystem::exists(image))
        return failed("the failed download left its file");
    return 0;
}

// Runs in a process of its own, in a mount namespace of its own, where a folder of 64 KiB is made.
int fullFolderScenario() {
    TestSupport::TempDir dir{"cv-upd-full-"};
    const std::filesystem::path small = dir.path() / "small";
    std::filesystem::create_directories(small);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("cv-upd-full", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        return failed("no small folder of its own");
    const int status = downloadIntoAFullFolder(dir.path(), (small / "image").string());
    ::umount2(small.c_str(), MNT_DETACH);
    return status;
}

TEST(UpdateHttpTest, AFullFolderEndsTheDownloadWithTheReasonAndNoFile) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a mount namespace of its own needs root";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(fullFolderScenario()), ::testing::ExitedWithCode(0), "");
}

TEST(UpdateHttpTest, ServerInputNeverDeepensTheStack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(smallStackScenario()), ::testing::ExitedWithCode(0), "");
}

TEST(UpdateHttpTest, TheProxyIsTheOneTheEnvironmentNamesForHttps) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a network namespace of its own needs root";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(proxyScenario()), ::testing::ExitedWithCode(0), "");
}

TEST(UpdateHttpTest, ShutDownEndsARunningDownloadBeforeTheProcessExits) {
    // The shutdown is final for its process: the scenario runs in a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(shutDownScenario()), ::testing::ExitedWithCode(0), "");
}

} // namespace
