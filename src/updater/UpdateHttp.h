// HTTPS requests of the self-update, over libcurl's easy interface. Blocking: each call runs its own
// connection on the calling I/O-pool thread. The library reads the answer (framing, transfer codings, TLS
// and its close); we keep the checks: the given authorities or the system's, the certificate's name,
// https only, redirects followed by hand and, for trusted requests, only to trusted hosts, no cookies, no
// cache, headers and bodies capped. Only a 200 answer whose body arrived whole, as sent (the identity
// encoding is asked for), succeeds: any other status, a coded or cut body is a failure. Every request
// ends by its deadline, and no answer is read past the byte limits.
#pragma once

#include "updater/TrustList.h"

#include <QList>
#include <QSslCertificate>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace UpdateHttp {

inline constexpr int kMaxRedirects = 10;
// The status lines and headers of one exchange (interim answers, the final one and a chunked body's
// trailers together): real ones take a few KiB.
inline constexpr int64_t kMaxHeadBytes = 64 * 1024;

struct Options {
    std::string userAgent;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds timeout{20000}; // without any byte arriving
    // The whole request, redirects included: a server that sends a byte now and then never ends it.
    std::chrono::milliseconds deadline{60000};
    // Set: the address and every redirect must pass the trust test. Unset: any https address.
    std::optional<TrustList> trust;
    int64_t maxBytes = 1 << 20;            // of each answer's body, kept or not (a redirect's, an error's)
    QList<QSslCertificate> caCertificates; // empty: the system's
    std::shared_ptr<std::atomic_bool> cancel;
    // The fraction of the announced length received so far; called on the requesting thread.
    std::function<void(double)> onProgress;
};

struct Result {
    enum class Kind { Ok, Untrusted, HttpStatus, Transport, TooLarge, Cancelled, File };
    Kind kind = Kind::Ok;
    int status = 0;
    std::string body;  // get() only
    std::string error; // "Untrusted host", "HTTP 404", the transport's text, …

    bool ok() const { return kind == Kind::Ok; }
};

// The body of `url`, at most `maxBytes`.
Result get(const std::string &url, const Options &options);

// Streams `url` into a new file at `path` (created exclusively, mode 0600), at most `maxBytes`; the file
// is removed again on any failure.
Result download(const std::string &url, const std::string &path, const Options &options);

// The requests of this process that have not returned yet, on any thread.
int running();

// Before the process exits: the TLS library's globals go away with the exit handlers, so no request may
// still run then. Cancels every running request (each ends within its cancel poll) and makes every later
// one end as cancelled at once; then waits for the running ones to return, at most `limit`. True when
// none is left. Final for the process.
bool shutDown(std::chrono::milliseconds limit);

} // namespace UpdateHttp
