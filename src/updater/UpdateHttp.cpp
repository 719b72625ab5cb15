#include "updater/UpdateHttp.h"

#include "foundation/QtText.h"
#include "platform/Files.h"

#include "updater/HttpAnswer.h"

#include <QEventLoop>
#include <QSslConfiguration>
#include <QSslSocket>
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
constexpr qint64 kReadBufferBytes = 256 * 1024;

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

// The request: asked of a connection of its own, which the server closes after the answer. The bytes as
// sent are asked for (identity): their length is the one announced, and nothing is unpacked on the way.
QByteArray requestText(const QUrl &url, const Options &options) {
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += "?" + url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    if (host.contains(':'))
        host = "[" + host + "]";
    if (url.port() != -1)
        host += ":" + QByteArray::number(url.port());
    QByteArray text = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    text += "User-Agent: " + QByteArray::fromStdString(options.userAgent) + "\r\n";
    text += "Accept-Encoding: identity\r\nConnection: close\r\n";
    for (const auto &[name, value] : options.headers)
        text += QByteArray::fromStdString(name) + ": " + QByteArray::fromStdString(value) + "\r\n";
    return text + "\r\n";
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

// Why the body cannot be taken as it comes: a content coding, which the request did not ask for (the
// bytes would be a packed form of the file, never the file). None for a plain body.
std::optional<std::string> codingRefused(const HttpAnswer &answer) {
    QByteArray coding =
        QByteArray::fromStdString(answer.header("content-encoding").value_or("")).trimmed().toLower();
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

std::string headTooLarge() {
    return "The server's answer was too large: its headers passed the limit of " +
           std::to_string(kMaxHeadBytes) + " bytes.";
}

// What a connection that stayed silent for the transfer limit had sent: nothing, part of the answer's
// headers, or part of its body.
std::string silence(const Options &options, int64_t arrived, bool headDone, int64_t bodyBytes,
                    std::optional<int64_t> length) {
    std::string limit = durationText(options.timeout);
    if (arrived == 0)
        return "No data arrived for " + limit + ".";
    if (!headDone)
        return "No more data arrived for " + limit + " after " + std::to_string(arrived) +
               " bytes of the answer's headers.";
    return "No more data arrived for " + limit + " after " + std::to_string(bodyBytes) +
           (length ? " of " + std::to_string(*length) : std::string()) + " bytes.";
}

// One request on a connection of its own, and its answer; the body of a 200 answer goes into the sink,
// the body of any other is read up to the limit and dropped.
Exchange exchange(const QUrl &url, const Options &options, std::chrono::milliseconds left, Sink &sink) {
    Exchange ex;
    QSslSocket socket;
    // What Qt holds for the answer until it is read: a server that sends faster than it is read is not
    // taken into memory past this.
    socket.setReadBufferSize(kReadBufferBytes);
    QEventLoop loop;
    HttpAnswer answer(kMaxHeadBytes);
    bool ended = false;
    bool success = false;
    int64_t arrived = 0;    // bytes of the answer, head and body
    int64_t received = 0;   // of the body of a 200 answer
    int64_t passedOver = 0; // of the body of a redirect or an error answer
    auto finish = [&] {
        ended = true;
        loop.quit();
    };
    auto stop = [&](Result why) {
        if (ended)
            return;
        ex.failed = std::move(why);
        finish();
    };
    // A piece of the body, counted against the limit; why the transfer ends there, or none.
    auto take = [&](const std::string &piece) -> std::optional<Result> {
        if (!success) {
            passedOver += int64_t(piece.size());
            if (passedOver > options.maxBytes)
                return failure(Result::Kind::TooLarge, passedTheLimit(options));
            return std::nullopt;
        }
        if (int64_t(piece.size()) > options.maxBytes - received)
            return failure(Result::Kind::TooLarge, passedTheLimit(options));
        received += int64_t(piece.size());
        if (!sink.write(piece.data(), qsizetype(piece.size())))
            return failure(Result::Kind::File, "write failed");
        if (options.onProgress && answer.length() && *answer.length() > 0)
            options.onProgress(std::min(1.0, double(received) / double(*answer.length())));
        return std::nullopt;
    };
    auto read = [&] {
        for (std::string piece; !ended;) {
            switch (answer.next(piece)) {
            case HttpAnswer::Event::NeedMore:
                return;
            case HttpAnswer::Event::Head: {
                ex.status = answer.status();
                success = ex.status == kWhole;
                if (auto location = answer.header("location"))
                    ex.location = QUrl::fromEncoded(QByteArray::fromStdString(*location));
                if (success)
                    if (auto refused = codingRefused(answer))
                        return stop(failure(Result::Kind::Transport, *refused));
                if (answer.length() && *answer.length() > options.maxBytes)
                    return stop(
                        failure(Result::Kind::TooLarge, announcedTooLarge(*answer.length(), options)));
                break;
            }
            case HttpAnswer::Event::Body:
                if (auto why = take(piece))
                    return stop(std::move(*why));
                break;
            case HttpAnswer::Event::End:
                return finish();
            case HttpAnswer::Event::HeadTooLarge:
                return stop(failure(Result::Kind::TooLarge, headTooLarge()));
            case HttpAnswer::Event::Malformed:
                return stop(failure(Result::Kind::Transport,
                                    "The server's answer was malformed (" + answer.error() + ")."));
            }
        }
    };

    QTimer idle;
    idle.setSingleShot(true);
    QObject::connect(&idle, &QTimer::timeout, &loop, [&] {
        stop(failure(Result::Kind::Transport, silence(options, arrived, ex.status != 0,
                                                      success ? received : passedOver, answer.length())));
    });
    auto arrive = [&] {
        QByteArray bytes = socket.readAll();
        if (bytes.isEmpty())
            return;
        arrived += bytes.size();
        idle.start(options.timeout);
        answer.append(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        read();
    };
    QObject::connect(&socket, &QSslSocket::readyRead, &loop, arrive);
    auto send = [&] {
        socket.write(requestText(url, options));
        idle.start(options.timeout);
    };
    const bool tls = url.scheme().toLower() == "https";
    QObject::connect(&socket, tls ? &QSslSocket::encrypted : &QSslSocket::connected, &loop, send);
    // The connection's end: the end of an answer that runs until then, else a cut or a failure.
    auto closed = [&] {
        if (ended)
            return;
        arrive();
        if (ended)
            return;
        if (answer.endsWithTheConnection())
            return finish();
        if (arrived > 0 || socket.error() == QAbstractSocket::RemoteHostClosedError)
            return stop(failure(Result::Kind::Transport, "Connection closed"));
        stop(failure(Result::Kind::Transport, toStdString(socket.errorString())));
    };
    QObject::connect(&socket, &QSslSocket::disconnected, &loop, closed);
    QObject::connect(&socket, &QSslSocket::errorOccurred, &loop, closed);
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

    // The same checks of the server as Qt's network access: the system's authorities (or the given
    // ones), the certificate's name against the host.
    const quint16 port = quint16(url.port(tls ? 443 : 80));
    if (tls) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        if (!options.caCertificates.isEmpty())
            ssl.setCaCertificates(options.caCertificates);
        socket.setSslConfiguration(ssl);
        socket.connectToHostEncrypted(url.host(), port);
    } else {
        socket.connectToHost(url.host(), port);
    }
    idle.start(options.timeout);
    if (!ended)
        loop.exec();
    ended = true;
    deadline.stop();
    cancelPoll.stop();
    idle.stop();
    socket.disconnect();
    socket.abort();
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
    const auto deadline = std::chrono::steady_clock::now() + options.deadline;
    for (int redirects = 0;; ++redirects) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return pastTheDeadline(options);
        Exchange ex = exchange(url, options, left, sink);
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
