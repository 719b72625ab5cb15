// The update requests over libcurl: one easy handle per request and redirect, our checks in its
// callbacks.
#include "updater/UpdateHttp.h"

#include "foundation/QtText.h"
#include "foundation/Text.h"
#include "platform/Files.h"

#include <QHostAddress>
#include <QUrl>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <unistd.h>

namespace UpdateHttp {
namespace {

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

// Counts one request from its start until its function returns, when its connection is gone.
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

// libcurl's globals: set up once, by whichever thread asks first, before any handle exists (this build
// of the library says its setup is thread-safe; the static makes it once). Never cleaned up: a request
// may still be returning on a pool thread while the process exits.
bool curlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// Where the body of a successful answer goes.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool write(const char *data, std::size_t size) = 0; // false: stop with a file error
    // Of the last write that failed: what failed and why.
    virtual std::string error() const { return {}; }
};

class MemorySink final : public Sink {
public:
    bool write(const char *data, std::size_t size) override {
        body.append(data, size);
        return true;
    }
    std::string body;
};

class FileSink final : public Sink {
public:
    FileSink(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    bool write(const char *data, std::size_t size) override {
        if (Files::writeAll(fd_, std::string_view(data, size)))
            return true;
        error_ = path_ + ": " + std::strerror(errno);
        return false;
    }
    std::string error() const override { return error_; }

private:
    int fd_;
    std::string path_;
    std::string error_;
};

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

// "20 s", or "500 ms" for a limit below whole seconds.
std::string durationText(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0)
        return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

// A coding's name as a message may show it: a short plain token, else "unknown".
std::string codingName(std::string_view coding) {
    const bool plain =
        !coding.empty() && coding.size() <= 32 && std::all_of(coding.begin(), coding.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        });
    return plain ? std::string(coding) : std::string("unknown");
}

std::string codedAnyway(std::string_view coding) {
    return "The server sent the data coded as " + codingName(coding) + ", which was not asked for.";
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

Result malformed(const std::string &why) {
    return failure(Result::Kind::Transport, "The server's answer was malformed (" + why + ").");
}

// One request and its answer, as the library's callbacks see it. The status lines and headers of every
// answer (interim ones and the final one) and the trailers count against one bound; the body of a 200
// answer goes into the sink, the body of any other is counted up to the limit and dropped.
class Exchange {
public:
    Exchange(const Options &options, Sink &sink) : options_(options), sink_(sink) {}

    // The handle whose answer this is: its status is the one the library read from the status line.
    void readBy(CURL *handle) { handle_ = handle; }

    // The request is about to be sent: the transfer limit counts from here again.
    void sending() { lastArrival_ = Clock::now(); }
    // Bytes of the server arrived (a TLS record, however little it holds): the transfer limit counts
    // silence, not whole lines or buffers.
    void arriving() { lastArrival_ = Clock::now(); }
    std::size_t header(std::string_view bytes);
    std::size_t body(const char *data, std::size_t size);
    // False: the transfer ends here (cancelled, or silent for the transfer limit).
    bool tick();

    // The server closed TLS (a close_notify alert arrived).
    void tlsClosed() { tlsClosed_ = true; }
    // A whole 200 answer whose body only the connection's end ended, without the TLS close before it: the
    // library takes that as the end, but an attacker on the path can cut the body there.
    bool cutWithoutTlsClose() const;

    const std::optional<Result> &stopped() const { return stopped_; }
    bool headDone() const { return headDone_; }
    int status() const { return status_; }
    const std::string &location() const { return location_; }
    // What had arrived: "before any answer arrived", "after 17 bytes of the answer's headers", "after
    // 1000 of 5000 bytes".
    std::string arrived() const;

private:
    using Clock = std::chrono::steady_clock;

    // Keeps the first reason; the callback then returns what ends the transfer.
    void stop(Result why) {
        if (!stopped_)
            stopped_ = std::move(why);
    }
    // False: the transfer ends here.
    bool headerLine(std::string_view line);
    bool endOfHead();
    int64_t bodyBytes() const { return status_ == kWhole ? received_ : passedOver_; }

    const Options &options_;
    Sink &sink_;
    CURL *handle_ = nullptr;
    Clock::time_point lastArrival_ = Clock::now();
    std::optional<Result> stopped_; // why a callback ended the transfer
    int64_t headBytes_ = 0;
    bool headDone_ = false;    // the final answer's head is in: header lines now are trailers
    bool atStatusLine_ = true; // the next header line starts an answer
    // Of the answer being read, interim or final.
    int status_ = 0;
    std::string lastName_; // of the last header line, lower-case, for a folded line after it
    std::optional<int64_t> length_;
    std::string transferCoding_, contentCoding_, location_;
    bool transferCoded_ = false; // a Transfer-Encoding header came, even an empty one
    int64_t received_ = 0;       // of the body of a 200 answer
    int64_t passedOver_ = 0;     // of the body of a redirect or an error answer
    bool tlsClosed_ = false;
};

std::size_t Exchange::header(std::string_view bytes) {
    headBytes_ += int64_t(bytes.size());
    if (headBytes_ > kMaxHeadBytes) {
        stop(failure(Result::Kind::TooLarge, headTooLarge()));
        return 0;
    }
    if (headDone_)
        return bytes.size(); // a trailer: counted, never used
    std::string_view line = bytes;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return headerLine(line) ? bytes.size() : 0;
}

bool Exchange::headerLine(std::string_view line) {
    if (atStatusLine_) {
        // A new answer: "HTTP/1.1 200 OK". The library checks the line itself, and its reading of the
        // status is the one that decides where the body goes ("HTTP/1.1  200" and "http/1.1 200" are
        // 200s to it).
        atStatusLine_ = false;
        long status = 0;
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
        status_ = int(status);
        lastName_.clear();
        length_.reset();
        transferCoding_.clear();
        transferCoded_ = false;
        contentCoding_.clear();
        location_.clear();
        return true;
    }
    if (line.empty())
        return endOfHead();
    if (line.front() == ' ' || line.front() == '\t') {
        // A folded line continues the header before it. The library reads the framing headers without
        // their continuation, so a folded one would frame the body otherwise than it says.
        if (lastName_ == "content-length" || lastName_ == "transfer-encoding") {
            stop(malformed("a folded " + lastName_ + " header"));
            return false;
        }
        std::string_view more = Text::trimSpacesAndTabs(line);
        if (lastName_ == "content-encoding")
            contentCoding_ += "," + std::string(more);
        else if (lastName_ == "location")
            location_ += std::string(more);
        return true;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return true; // not a header: the library drops it, and so do we
    std::string_view name = line.substr(0, colon);
    // "Content-Length : 3": the library would not take it as the length, so the body would run to the
    // connection's end. A name never holds a space.
    if (name.back() == ' ' || name.back() == '\t') {
        stop(malformed("a space between a header's name and its colon"));
        return false;
    }
    lastName_ = Text::asciiLower(name);
    std::string value(Text::trimSpacesAndTabs(line.substr(colon + 1)));
    if (lastName_ == "content-length") {
        const bool digits =
            !value.empty() && value.size() <= 18 &&
            std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits) {
            stop(malformed("a length that is not a number"));
            return false;
        }
        int64_t length = std::stoll(value);
        if (length_ && *length_ != length) {
            stop(malformed("two different lengths"));
            return false;
        }
        length_ = length;
    } else if (lastName_ == "transfer-encoding") {
        transferCoded_ = true;
        transferCoding_ += (transferCoding_.empty() ? "" : ",") + value;
    } else if (lastName_ == "content-encoding") {
        contentCoding_ += (contentCoding_.empty() ? "" : ",") + value;
    } else if (lastName_ == "location" && location_.empty()) {
        location_ = value;
    }
    return true;
}

// The codings a header value names, lower-case, without blanks; "identity" is none.
std::vector<std::string> codings(const std::string &value) {
    std::vector<std::string> out;
    std::string_view rest = value;
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string_view item = Text::trimSpacesAndTabs(rest.substr(0, comma));
        rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
        std::string name = Text::asciiLower(item);
        if (!name.empty() && name != "identity")
            out.push_back(name);
    }
    return out;
}

bool Exchange::endOfHead() {
    // An interim answer: the final one follows. To the library a 101 is final, and what follows its head
    // is its body.
    if (status_ >= 100 && status_ <= 199 && status_ != 101) {
        atStatusLine_ = true;
        return true;
    }
    headDone_ = true;
    // Asked for with no coding: chunks are the one framing of a body of unknown length, and nothing else
    // may stand between the server's bytes and the file (a transfer coding is never the file's bytes).
    const std::vector<std::string> transfer = codings(transferCoding_);
    for (const std::string &coding : transfer) {
        if (coding != "chunked") {
            stop(failure(Result::Kind::Transport, codedAnyway(coding)));
            return false;
        }
    }
    // Chunks inside chunks: the library takes off one layer, and the other would become the file.
    if (transfer.size() > 1) {
        stop(malformed("the chunked coding applied more than once"));
        return false;
    }
    const std::vector<std::string> coded = codings(contentCoding_);
    if (status_ == kWhole && !coded.empty()) {
        stop(failure(Result::Kind::Transport, codedAnyway(coded.front())));
        return false;
    }
    if (length_ && *length_ > options_.maxBytes) {
        stop(failure(Result::Kind::TooLarge, announcedTooLarge(*length_, options_)));
        return false;
    }
    return true;
}

bool Exchange::cutWithoutTlsClose() const {
    if (!headDone_ || status_ != kWhole || tlsClosed_)
        return false;
    std::vector<std::string> coded = codings(transferCoding_);
    if (std::find(coded.begin(), coded.end(), "chunked") != coded.end())
        return false;
    // Beside a transfer coding other than chunks ("identity", or none named) the library sets the length
    // aside and reads to the connection's end.
    return !length_ || transferCoded_;
}

std::size_t Exchange::body(const char *data, std::size_t size) {
    const auto bytes = int64_t(size);
    if (status_ != kWhole) {
        passedOver_ += bytes;
        if (passedOver_ > options_.maxBytes) {
            stop(failure(Result::Kind::TooLarge, passedTheLimit(options_)));
            return 0;
        }
        return size;
    }
    if (bytes > options_.maxBytes - received_) {
        stop(failure(Result::Kind::TooLarge, passedTheLimit(options_)));
        return 0;
    }
    received_ += bytes;
    if (!sink_.write(data, size)) {
        stop(failure(Result::Kind::File, sink_.error()));
        return 0;
    }
    if (options_.onProgress && length_ && *length_ > 0)
        options_.onProgress(std::min(1.0, double(received_) / double(*length_)));
    return size;
}

bool Exchange::tick() {
    if (cancelled(options_)) {
        stop(failure(Result::Kind::Cancelled, "cancelled"));
        return false;
    }
    if (Clock::now() - lastArrival_ < options_.timeout)
        return true;
    std::string limit = durationText(options_.timeout);
    if (headBytes_ == 0)
        stop(failure(Result::Kind::Transport, "No data arrived for " + limit + "."));
    else
        stop(failure(Result::Kind::Transport, "No more data arrived for " + limit + " " + arrived() + "."));
    return false;
}

std::string Exchange::arrived() const {
    if (headBytes_ == 0)
        return "before any answer arrived";
    if (!headDone_)
        return "after " + std::to_string(headBytes_) + " bytes of the answer's headers";
    return "after " + std::to_string(bodyBytes()) +
           (length_ ? " of " + std::to_string(*length_) : std::string()) + " bytes";
}

// The library's callbacks, each handing its bytes to the exchange.
std::size_t onHeader(char *data, std::size_t size, std::size_t count, void *exchange) {
    return static_cast<Exchange *>(exchange)->header(std::string_view(data, size * count));
}

std::size_t onBody(char *data, std::size_t size, std::size_t count, void *exchange) {
    return static_cast<Exchange *>(exchange)->body(data, size * count);
}

int onTick(void *exchange, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Exchange *>(exchange)->tick() ? 0 : 1;
}

int onSending(void *exchange, char *, char *, int, int) {
    static_cast<Exchange *>(exchange)->sending();
    return CURL_PREREQFUNC_OK;
}

// Our slot in each connection's TLS context (the library makes one per connection): its exchange.
int exchangeSlot() {
    static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

void onTlsEvent(const SSL *ssl, int where, int value) {
    if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (value & 0xff) != SSL_AD_CLOSE_NOTIFY)
        return;
    if (auto *exchange = static_cast<Exchange *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), exchangeSlot())))
        exchange->tlsClosed();
}

// Each TLS record read from the server, the first bytes of the connection on: the library hands on only
// whole header lines, so a head sent a byte at a time would look silent to its callbacks.
void onTlsMessage(int writing, int, int contentType, const void *, std::size_t, SSL *, void *exchange) {
    if (!writing && contentType == SSL3_RT_HEADER)
        static_cast<Exchange *>(exchange)->arriving();
}

// The library ends a body that runs to the connection's end at a TCP close as well as at the TLS close;
// watching for the TLS close tells the two apart. And every record that arrives counts for the transfer
// limit.
CURLcode onTlsContext(CURL *, void *context, void *exchange) {
    auto *tls = static_cast<SSL_CTX *>(context);
    if (exchangeSlot() < 0 || SSL_CTX_set_ex_data(tls, exchangeSlot(), exchange) != 1)
        return CURLE_SSL_ENGINE_INITFAILED;
    SSL_CTX_set_info_callback(tls, onTlsEvent);
    SSL_CTX_set_msg_callback(tls, onTlsMessage);
    SSL_CTX_set_msg_callback_arg(tls, exchange);
    return CURLE_OK;
}

using Handle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Address = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The address as the library takes it, built from the parts the trust test read, so that the library
// connects to the host that was checked however it would have parsed the text.
Address addressOf(const QUrl &url) {
    Address address(curl_url(), curl_url_cleanup);
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    if (host.contains(':'))
        host = "[" + host + "]";
    QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    bool ok =
        address && curl_url_set(address.get(), CURLUPART_SCHEME, "https", 0) == CURLUE_OK &&
        curl_url_set(address.get(), CURLUPART_HOST, host.constData(), 0) == CURLUE_OK &&
        curl_url_set(address.get(), CURLUPART_PATH, path.isEmpty() ? "/" : path.constData(), 0) == CURLUE_OK;
    if (ok && url.port() != -1)
        ok = curl_url_set(address.get(), CURLUPART_PORT, std::to_string(url.port()).c_str(), 0) == CURLUE_OK;
    if (ok && url.hasQuery())
        ok = curl_url_set(address.get(), CURLUPART_QUERY, url.query(QUrl::FullyEncoded).toUtf8().constData(),
                          0) == CURLUE_OK;
    return ok ? std::move(address) : Address(nullptr, curl_url_cleanup);
}

// The request's headers. The bytes as sent are asked for (identity): their length is the one announced,
// and nothing is unpacked on the way.
HeaderList headersOf(const Options &options) {
    HeaderList list(nullptr, curl_slist_free_all);
    std::vector<std::string> lines = {"User-Agent: " + options.userAgent, "Accept-Encoding: identity",
                                      "Connection: close"};
    for (const auto &[name, value] : options.headers)
        lines.push_back(name + ": " + value);
    for (const std::string &line : lines) {
        curl_slist *longer = curl_slist_append(list.get(), line.c_str());
        if (!longer)
            return HeaderList(nullptr, curl_slist_free_all);
        list.release();
        list.reset(longer);
    }
    return list;
}

// The proxy of an https request, from the environment as curl and most Linux programs read it for that
// scheme: https_proxy (or HTTPS_PROXY), else all_proxy (or ALL_PROXY), as "[scheme://][user:password@]host
// [:port]". http_proxy is for plain http and does not count. The hosts in no_proxy (or NO_PROXY) go
// direct, and so does loopback. The library's own reading of the environment is off: this is the one.
struct Proxy {
    std::string address; // empty: none
    std::string bypass;  // no_proxy's list, for the library to match the host against
};

// The first of the variables that is set and not empty; "" when none is.
std::string firstSet(std::initializer_list<const char *> names) {
    for (const char *name : names) {
        const char *value = std::getenv(name);
        if (value && value[0])
            return value;
    }
    return {};
}

bool isLoopback(const QUrl &url) {
    const QString host = url.host();
    return host.compare("localhost", Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

Proxy proxyFor(const QUrl &url) {
    if (isLoopback(url))
        return {};
    return {firstSet({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}),
            firstSet({"no_proxy", "NO_PROXY"})};
}

// The authorities the server's certificate must come from, as PEM; empty: the system's.
std::string authoritiesPem(const Options &options) {
    std::string pem;
    for (const QSslCertificate &certificate : options.caCertificates)
        pem += certificate.toPem().toStdString();
    return pem;
}

// Sets up one request on `handle`. False when the library refused a setting.
bool prepare(CURL *handle, CURLU *address, curl_slist *headers, const Proxy &proxy, const std::string &pem,
             std::chrono::milliseconds left, Exchange &exchange, char *errors) {
    bool ok = curl_easy_setopt(handle, CURLOPT_CURLU, address) == CURLE_OK;
    // https only, here and for any redirect the library might be asked to follow (it never is).
    ok &= curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errors) == CURLE_OK;
    // The server's certificate: from a trusted authority, for the host asked, on TLS 1.2 or later, and
    // a chain that ends at the authority itself, as Qt checked it.
    ok &= curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NO_PARTIALCHAIN)) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, onTlsContext) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &exchange) == CURLE_OK;
    if (!pem.empty()) {
        curl_blob blob{const_cast<char *>(pem.data()), pem.size(), CURL_BLOB_COPY};
        ok &= curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
        // Only these: not the system's folder of authorities beside them.
        ok &= curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr) == CURLE_OK;
    }
    // Set even when empty: an empty one keeps the library from reading the environment itself.
    ok &= curl_easy_setopt(handle, CURLOPT_PROXY, proxy.address.c_str()) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_NOPROXY, proxy.bypass.c_str()) == CURLE_OK;
    if (!proxy.address.empty()) {
        ok &= curl_easy_setopt(handle, CURLOPT_HTTPPROXYTUNNEL, 1L) == CURLE_OK;
        ok &= curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
    }
    // The deadline of the whole request; the transfer limit and cancelling are checked on every tick.
    ok &= curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(left.count())) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onTick) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, onSending) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_PREREQDATA, &exchange) == CURLE_OK;
    return ok;
}

// Why the library ended a transfer that none of our checks ended.
Result libraryFailure(CURLcode code, const char *errors, const Exchange &exchange, const Options &options) {
    const std::string detail = errors[0] ? errors : curl_easy_strerror(code);
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return pastTheDeadline(options);
    case CURLE_PEER_FAILED_VERIFICATION:
        return failure(Result::Kind::Transport, "The server's certificate was refused (" + detail + ").");
    case CURLE_SSL_CONNECT_ERROR:
        if (exchange.headDone() || exchange.status() != 0)
            break;
        return failure(Result::Kind::Transport, "No secure connection to the server (" + detail + ").");
    case CURLE_OUT_OF_MEMORY:
        // A header line longer than the library takes (it says so as being out of memory).
        if (!exchange.headDone())
            return failure(Result::Kind::TooLarge, headTooLarge());
        break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_CONTENT_ENCODING:
        return malformed(detail);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return failure(Result::Kind::Transport, detail);
    default:
        break;
    }
    // A connection that failed or closed before the answer's end (a cut, a reset, a TLS record that
    // fails its check, broken chunks): what had arrived, and why.
    return failure(Result::Kind::Transport,
                   "The transfer failed " + exchange.arrived() + " (" + detail + ").");
}

// One request on a connection of its own, and its answer.
struct Hop {
    int status = 0;
    QUrl location; // of a redirect
    std::optional<Result> failed;
};

Hop exchange(const QUrl &url, const Options &options, std::chrono::milliseconds left, Sink &sink) {
    Hop hop;
    // Made before the handle, so that it outlives the connection whose TLS context points at it.
    Exchange exchange(options, sink);
    Handle handle(curl_easy_init(), curl_easy_cleanup);
    Address address = addressOf(url);
    HeaderList headers = headersOf(options);
    char errors[CURL_ERROR_SIZE] = {};
    exchange.readBy(handle.get());
    if (!handle || !address || !headers ||
        !prepare(handle.get(), address.get(), headers.get(), proxyFor(url), authoritiesPem(options), left,
                 exchange, errors)) {
        hop.failed = failure(Result::Kind::Transport, "The HTTP library refused the request's settings.");
        return hop;
    }
    CURLcode code = curl_easy_perform(handle.get());
    if (exchange.stopped()) {
        hop.failed = exchange.stopped();
        return hop;
    }
    if (code != CURLE_OK) {
        hop.failed = libraryFailure(code, errors, exchange, options);
        return hop;
    }
    // The library takes the connection's end as the answer's end even within its head.
    if (!exchange.headDone()) {
        hop.failed = failure(Result::Kind::Transport, "The transfer failed " + exchange.arrived() +
                                                          " (the answer's head never ended).");
        return hop;
    }
    if (exchange.cutWithoutTlsClose()) {
        hop.failed = failure(Result::Kind::Transport, "The transfer failed " + exchange.arrived() +
                                                          " (the connection ended without the TLS close).");
        return hop;
    }
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    hop.status = int(status);
    if (!exchange.location().empty())
        hop.location = QUrl::fromEncoded(QByteArray::fromStdString(exchange.location()));
    return hop;
}

bool redirectAllowed(const QUrl &to, const Options &options) {
    if (options.trust)
        return options.trust->isTrustedURL(toStdString(to.toString(QUrl::FullyEncoded)));
    // "https:host/path" names no host at all.
    return to.isValid() && !to.host().isEmpty() && to.scheme().toLower() == "https";
}

Result fetch(const std::string &address, const Options &options, Sink &sink) {
    if (options.trust && !options.trust->isTrustedURL(address))
        return failure(Result::Kind::Untrusted, "Untrusted host");
    QUrl url(toQString(address), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return failure(Result::Kind::Transport, "invalid address");
    if (url.scheme().toLower() != "https")
        return failure(Result::Kind::Transport, "Only https addresses are allowed.");
    if (cancelled(options))
        return failure(Result::Kind::Cancelled, "cancelled");
    if (!curlReady())
        return failure(Result::Kind::Transport, "The HTTP library could not start.");
    const auto deadline = std::chrono::steady_clock::now() + options.deadline;
    for (int redirects = 0;; ++redirects) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return pastTheDeadline(options);
        Hop hop = exchange(url, options, left, sink);
        if (hop.failed)
            return *hop.failed;
        if (hop.status == kWhole)
            return {};
        bool isRedirect = hop.status >= 300 && hop.status <= 399 && hop.location.isValid();
        if (!isRedirect || redirects == kMaxRedirects)
            return httpStatus(hop.status);
        QUrl next = url.resolved(hop.location);
        if (!redirectAllowed(next, options))
            return httpStatus(hop.status); // the refused redirect is the final answer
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
    FileSink sink(fd, path);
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
