#include "updater/UpdateHttp.h"

#include "foundation/QtText.h"
#include "platform/Files.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace UpdateHttp {
namespace {

constexpr auto kCancelPoll = std::chrono::milliseconds(100);

// The requests in progress, and whether the process is shutting down. Never destroyed: a request may
// still be returning on a pool thread while the static destructors run.
struct Requests {
    std::mutex lock;
    std::condition_variable idle;
    int running = 0; // guarded by lock
    std::atomic_bool closed{false};
};

Requests &requests() {
    static Requests *instance = new Requests;
    return *instance;
}

// Counts one request from its start until its function returns, when its network manager is gone.
class InFlight {
public:
    InFlight() {
        std::lock_guard guard(requests().lock);
        ++requests().running;
    }
    ~InFlight() {
        std::lock_guard guard(requests().lock);
        if (--requests().running == 0)
            requests().idle.notify_all();
    }
    InFlight(const InFlight &) = delete;
    InFlight &operator=(const InFlight &) = delete;
};

bool cancelled(const Options &options) {
    return (options.cancel && options.cancel->load()) || requests().closed.load();
}

// Where the body of a successful answer goes.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool write(const char *data, qsizetype size) = 0; // false: stop with a file error
};

class MemorySink final : public Sink {
public:
    bool write(const char *data, qsizetype size) override {
        body.append(data, std::size_t(size));
        return true;
    }
    std::string body;
};

class FileSink final : public Sink {
public:
    explicit FileSink(int fd) : fd_(fd) {}
    bool write(const char *data, qsizetype size) override {
        return Files::writeAll(fd_, std::string_view(data, std::size_t(size)));
    }

private:
    int fd_;
};

QNetworkRequest makeRequest(const QUrl &url, const Options &options) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(int(options.timeout.count()));
    request.setHeader(QNetworkRequest::UserAgentHeader, toQString(options.userAgent));
    // The bytes as sent: their length is the one announced, and nothing is unpacked on the way. (Left to
    // itself, Qt asks for compressed answers and unpacks them without a check of the announced length.)
    request.setRawHeader("Accept-Encoding", "identity");
    for (const auto &[name, value] : options.headers)
        request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    if (!options.caCertificates.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(options.caCertificates);
        request.setSslConfiguration(ssl);
    }
    return request;
}

Result failure(Result::Kind kind, std::string error, int status = 0) {
    Result r;
    r.kind = kind;
    r.status = status;
    r.error = std::move(error);
    return r;
}

Result httpStatus(int status) {
    return failure(Result::Kind::HttpStatus, "HTTP " + std::to_string(status), status);
}

// Only a 200 answer carries the whole body asked for: a 206 holds a part of it (never asked for), and the
// other 2xx answers hold none.
constexpr int kWhole = 200;

// One request and its answer; the body of a 200 answer goes into the sink.
struct Exchange {
    int status = 0;
    QUrl location; // of a redirect
    std::optional<Result> failed;
};

// "20 s", or "500 ms" for a limit below whole seconds.
std::string durationText(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0)
        return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

// The body length the answer announced. Nothing is unpacked on the way, so it counts the bytes that arrive.
std::optional<int64_t> announcedLength(const QNetworkReply &reply) {
    bool announced = false;
    qlonglong length = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&announced);
    if (!announced || length < 0)
        return std::nullopt;
    return int64_t(length);
}

// Why the body cannot be taken as it comes: a content coding, which the request did not ask for (the
// bytes would be a packed form of the file, never the file). None for a plain body.
std::optional<std::string> codingRefused(const QNetworkReply &reply) {
    QByteArray coding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    if (coding.isEmpty() || coding == "identity")
        return std::nullopt;
    const bool plainName =
        coding.size() <= 32 && std::all_of(coding.begin(), coding.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        });
    return "The server sent the data coded as " +
           (plainName ? coding.toStdString() : std::string("unknown")) + ", which was not asked for.";
}

std::string announcedTooLarge(int64_t announced, const Options &options) {
    return "The server announced " + std::to_string(announced) + " bytes, more than the limit of " +
           std::to_string(options.maxBytes) + " bytes.";
}

std::string passedTheLimit(const Options &options) {
    return "The download passed its limit of " + std::to_string(options.maxBytes) + " bytes.";
}

Result pastTheDeadline(const Options &options) {
    return failure(Result::Kind::Transport,
                   "The server did not answer in full within " + durationText(options.deadline) + ".");
}

// The transport's account of a failed reply. Only the transfer limit cancels a reply that the exchange
// did not stop itself, and Qt calls that "Operation canceled".
std::string transportError(const QNetworkReply &reply, const Options &options) {
    if (reply.error() == QNetworkReply::OperationCanceledError)
        return "No data arrived for " + durationText(options.timeout) + ".";
    return toStdString(reply.errorString());
}

// Why an answer whose status arrived did not arrive whole; none when it did.
std::optional<std::string> incomplete(const QNetworkReply &reply, int64_t received, const Options &options) {
    if (reply.error() != QNetworkReply::NoError)
        return transportError(reply, options);
    auto announced = announcedLength(reply);
    if (announced && received < *announced)
        return "The connection closed after " + std::to_string(received) + " of " +
               std::to_string(*announced) + " bytes.";
    return std::nullopt;
}

Exchange exchange(QNetworkAccessManager &nam, const QUrl &url, const Options &options,
                  std::chrono::milliseconds left, Sink &sink) {
    Exchange ex;
    QNetworkReply *reply = nam.get(makeRequest(url, options));
    QEventLoop loop;
    int64_t received = 0;
    int64_t passedOver = 0; // the body of a redirect or an error answer, read and dropped
    auto stop = [&](Result r) {
        if (!ex.failed)
            ex.failed = std::move(r);
        reply->abort();
    };
    auto isSuccess = [reply] {
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == kWhole;
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        if (isSuccess())
            if (auto refused = codingRefused(*reply)) {
                stop(failure(Result::Kind::Transport, *refused));
                return;
            }
        auto announced = announcedLength(*reply);
        if (announced && *announced > options.maxBytes)
            stop(failure(Result::Kind::TooLarge, announcedTooLarge(*announced, options)));
    });
    // A piece of the body of a 200 answer, counted against the limit and handed to the sink; why the
    // transfer ends there, or none.
    auto take = [&](const QByteArray &piece) -> std::optional<Result> {
        if (int64_t(piece.size()) > options.maxBytes - received)
            return failure(Result::Kind::TooLarge, passedTheLimit(options));
        received += piece.size();
        if (!sink.write(piece.constData(), piece.size()))
            return failure(Result::Kind::File, "write failed");
        return std::nullopt;
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        QByteArray chunk = reply->readAll();
        if (ex.failed)
            return;
        if (isSuccess()) {
            if (auto why = take(chunk))
                stop(std::move(*why));
            return;
        }
        // The body of a redirect or an error answer is not kept, but it is read only up to the limit.
        passedOver += chunk.size();
        if (passedOver > options.maxBytes)
            stop(failure(Result::Kind::TooLarge, passedTheLimit(options)));
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 got, qint64 total) {
        if (!options.onProgress || total <= 0 || !isSuccess())
            return;
        double fraction = double(got) / double(total);
        options.onProgress(fraction > 1 ? 1 : fraction < 0 || fraction != fraction ? 0 : fraction);
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer cancelPoll;
    QObject::connect(&cancelPoll, &QTimer::timeout, &loop, [&] {
        if (cancelled(options))
            stop(failure(Result::Kind::Cancelled, "cancelled"));
    });
    cancelPoll.start(kCancelPoll);
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer); // a coarse timer may end the request before its deadline
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] { stop(pastTheDeadline(options)); });
    deadline.start(left);
    if (!reply->isFinished())
        loop.exec();
    deadline.stop();
    cancelPoll.stop();

    ex.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    ex.location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!ex.failed && reply->error() != QNetworkReply::NoError && ex.status == 0)
        ex.failed = failure(Result::Kind::Transport, transportError(*reply, options));
    if (!ex.failed && isSuccess() && reply->bytesAvailable() > 0)
        ex.failed = take(reply->readAll());
    // A body cut short (a dropped connection, a stall ended by the transfer limit) is a failed transfer,
    // whatever status came before it.
    if (!ex.failed && isSuccess())
        if (auto why = incomplete(*reply, received, options))
            ex.failed = failure(Result::Kind::Transport, *why);
    delete reply;
    return ex;
}

bool redirectAllowed(const QUrl &from, const QUrl &to, const Options &options) {
    if (options.trust)
        return options.trust->isTrustedURL(toStdString(to.toString(QUrl::FullyEncoded)));
    // Without a trust list: never from https down to anything else.
    return to.scheme().toLower() == "https" || from.scheme().toLower() != "https";
}

Result fetch(const std::string &address, const Options &options, Sink &sink) {
    if (options.trust && !options.trust->isTrustedURL(address))
        return failure(Result::Kind::Untrusted, "Untrusted host");
    QUrl url(toQString(address), QUrl::StrictMode);
    if (!url.isValid())
        return failure(Result::Kind::Transport, "invalid address");
    if (cancelled(options))
        return failure(Result::Kind::Cancelled, "cancelled");
    QNetworkAccessManager nam;
    nam.setAutoDeleteReplies(false);
    const auto deadline = std::chrono::steady_clock::now() + options.deadline;
    for (int redirects = 0;; ++redirects) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return pastTheDeadline(options);
        Exchange ex = exchange(nam, url, options, left, sink);
        if (ex.failed)
            return *ex.failed;
        if (ex.status == kWhole)
            return {};
        bool isRedirect = ex.status >= 300 && ex.status <= 399 && ex.location.isValid();
        if (!isRedirect || redirects == kMaxRedirects)
            return httpStatus(ex.status);
        QUrl next = url.resolved(ex.location);
        if (!redirectAllowed(url, next, options))
            return httpStatus(ex.status); // the refused redirect is the final answer
        url = next;
    }
}

} // namespace

Result get(const std::string &url, const Options &options) {
    InFlight counted;
    MemorySink sink;
    Result r = fetch(url, options, sink);
    if (r.ok())
        r.body = std::move(sink.body);
    return r;
}

Result download(const std::string &url, const std::string &path, const Options &options) {
    InFlight counted;
    if (options.trust && !options.trust->isTrustedURL(url))
        return failure(Result::Kind::Untrusted, "Untrusted host");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return failure(Result::Kind::File, path + ": " + std::strerror(errno));
    FileSink sink(fd);
    Result r = fetch(url, options, sink);
    if (r.ok() && ::fsync(fd) != 0)
        r = failure(Result::Kind::File, path + ": " + std::strerror(errno));
    ::close(fd);
    if (!r.ok())
        ::unlink(path.c_str());
    return r;
}

int running() {
    std::lock_guard guard(requests().lock);
    return requests().running;
}

bool shutDown(std::chrono::milliseconds limit) {
    Requests &all = requests();
    std::unique_lock guard(all.lock);
    all.closed.store(true);
    return all.idle.wait_for(guard, limit, [&all] { return all.running == 0; });
}

} // namespace UpdateHttp
