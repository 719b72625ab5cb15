/*
 * Runs three HTTPS listeners on loopback and plays back prepared answers, among them cut, paced
 * and malformed ones. The constructor makes the certificates and starts the listeners. answer()
 * and redirect() fill a map keyed by "<host> <path>"; serve() logs a request, tells the watcher
 * and only then looks its answer up there, falling back to a 404. The static factories merely fill
 * in an Answer: serve() picks the way it is sent, and endAnswer() the way the connection ends. All
 * of this is driven by Qt signals, so the owning thread has to run its event loop.
 */
#include "ReleaseServer.h"

#include "UpdaterTestSupport.h"

#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <sys/socket.h>

namespace {

// Bounds what one connection may buffer. The size is checked before the end of the head is looked
// for, so a larger request is aborted even when it is complete.
constexpr qsizetype kMaxRequestBytes = 64 * 1024;

// The client goes by the number; a status without a phrase here, such as 204 or 500, goes out as
// "Status".
QByteArray reasonOf(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

// Once everything written has left: the connection ends as `cut` says, without a TLS close.
void endWithoutTlsClose(QSslSocket *socket, ReleaseServer::Cut cut) {
    QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, [socket, cut] {
        // Data waits in two places: plain bytes not yet encrypted, and encrypted bytes not yet
        // handed to the system. Ending while either holds something would cut the answer earlier
        // than the test asked for.
        if (socket->encryptedBytesToWrite() > 0 || socket->bytesToWrite() > 0)
            return;
        const int fd = int(socket->socketDescriptor());
        if (cut == ReleaseServer::Cut::Reset) {
            // Lingering for zero seconds turns the close into a reset. It must be set before
            // abort(), which closes the descriptor.
            linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            socket->abort();
            return;
        }
        // The record header announces 0x0020 = 32 bytes, exactly what follows, so the client gets
        // a complete record and fails on its content instead of waiting for more. It is sent on
        // the descriptor itself because QSslSocket would encrypt it.
        if (cut == ReleaseServer::Cut::BadRecord) {
            // Application data whose tag cannot match: the client's check of the record fails.
            const QByteArray record = QByteArray("\x17\x03\x03\x00\x20", 5) + QByteArray(32, '\x55');
            (void)!::send(fd, record.constData(), std::size_t(record.size()), MSG_NOSIGNAL);
        }
        // A FIN, and the socket kept until the client closes: no reset overtakes what was sent.
        ::shutdown(fd, SHUT_WR);
    });
}

// `days` of the server certificate's validity: -1 ends it a day before it begins.
bool makeCertificates(const std::filesystem::path &dir, const std::string &days) {
    using UpdaterTest::run;
    const std::string openssl = "/usr/bin/openssl";
    // One certificate serves all three listeners, so it names each address. "localhost" is not
    // among them: a URL using that name fails the client's name check.
    TestSupport::writeFile(dir / "server.ext", "subjectAltName=IP:127.0.0.1,IP:127.0.0.2,IP:127.0.0.3\n"
                                               "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    std::string log;
    // Each command reads files the one before it wrote: the authority, then the server's key and
    // request, then the request signed by the authority. The first failure stops the chain. The
    // authority is valid for two days whatever `days` says, so an expired server certificate is
    // the only thing wrong with its chain.
    return run(openssl,
               {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", (dir / "ca.key").string(), "-out", (dir / "ca.crt").string(), "-days", "2",
                "-subj", "/CN=Corvane Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                "keyUsage=critical,keyCertSign,cRLSign"},
               &log) == 0 &&
           run(openssl,
               {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                (dir / "server.key").string(), "-out", (dir / "server.csr").string(), "-subj",
                "/CN=127.0.0.1"},
               &log) == 0 &&
           run(openssl,
               {"x509", "-req", "-in", (dir / "server.csr").string(), "-CA", (dir / "ca.crt").string(),
                "-CAkey", (dir / "ca.key").string(), "-CAcreateserial", "-out", (dir / "server.crt").string(),
                "-days", days, "-extfile", (dir / "server.ext").string()},
               &log) == 0;
}

} // namespace

// Every early return leaves ok_ false, which is the only sign of failure. Some listeners may be
// missing then, so url() must not be used before ok() has been checked.
ReleaseServer::ReleaseServer(const std::filesystem::path &folder, Certificate certificate) {
    if (!makeCertificates(folder, certificate == Certificate::Expired ? "-1" : "2"))
        return;
    authority_ = QSslCertificate::fromPath(QString::fromStdString((folder / "ca.crt").string()));
    auto chain = QSslCertificate::fromPath(QString::fromStdString((folder / "server.crt").string()));
    QSslKey key(QByteArray::fromStdString(TestSupport::readFile(folder / "server.key")), QSsl::Ec);
    if (authority_.isEmpty() || chain.isEmpty() || key.isNull())
        return;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(chain.front());
    config.setPrivateKey(key);
    // The client is not asked for a certificate.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    for (int host = 0; host < 3; ++host) {
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(config);
        // Port 0 lets the system choose a free port, so test runs do not collide; url() reads the
        // chosen one back.
        if (!server->listen(QHostAddress(kHosts[host]), 0))
            return;
        QSslServer *raw = server.get();
        // QSslServer queues a connection only once its TLS handshake is done. A client that
        // refuses the certificate during the handshake therefore never reaches serve() or the log.
        connect(raw, &QTcpServer::pendingConnectionAvailable, this, [this, raw, host] {
            while (raw->hasPendingConnections()) {
                auto *socket = qobject_cast<QSslSocket *>(raw->nextPendingConnection());
                if (socket)
                    serve(host, socket);
            }
        });
        servers_.push_back(std::move(server));
    }
    ok_ = true;
}

// Defined here because the header only forward-declares QSslServer, and destroying the unique_ptrs
// needs the complete type.
ReleaseServer::~ReleaseServer() = default;

ReleaseServer::Answer ReleaseServer::closedHalfway(QByteArray body) {
    Answer answer{200, std::move(body), {}};
    answer.cut = Cut::Close;
    // Taken from answer.body, as `body` has been moved from. With 524288 bytes the cut falls at
    // 262144 while the header still announces 524288.
    answer.cutAt = answer.body.size() / 2;
    return answer;
}

ReleaseServer::Answer ReleaseServer::chunked(QByteArray body) {
    Answer answer{200, std::move(body), {}};
    answer.framing = Framing::Chunked;
    return answer;
}

ReleaseServer::Answer ReleaseServer::chunkedAndCut(QByteArray body, qsizetype chunkBytes,
                                                   qsizetype wholeChunks, Cut cut) {
    Answer answer = chunked(std::move(body));
    answer.chunkBytes = chunkBytes;
    answer.cut = cut;
    // Puts the cut on a chunk boundary: one whole chunk of 50 bytes gives cutAt 50, and the client
    // sees a complete chunk with no final one after it.
    answer.cutAt = wholeChunks * chunkBytes;
    return answer;
}

ReleaseServer::Answer ReleaseServer::untilClose(QByteArray body, Cut cut) {
    Answer answer{200, std::move(body), {}};
    answer.framing = Framing::UntilClose;
    answer.cut = cut;
    // serve() sends only the first cutAt bytes once a cut is set, so the default of 0 would send
    // no body at all.
    answer.cutAt = answer.body.size();
    return answer;
}

// The bytes go out unaltered and cutAt plays no part. Empty `bytes` do not count as a raw answer:
// serve() then builds an ordinary 200.
ReleaseServer::Answer ReleaseServer::raw(QByteArray bytes, Cut cut) {
    Answer answer;
    answer.raw = std::move(bytes);
    answer.cut = cut;
    return answer;
}

ReleaseServer::Answer ReleaseServer::dripped(const QByteArray &before, const QByteArray &slow,
                                             const QByteArray &after, std::chrono::milliseconds every) {
    Answer answer = raw(before + slow + after);
    answer.trickle = every;
    // Offsets into the joined bytes, dripTo exclusive: 17 bytes before and 19 slow ones give 17
    // and 36.
    answer.dripFrom = before.size();
    answer.dripTo = before.size() + slow.size();
    return answer;
}

// `size` must be above zero, or the loop would not advance. Sizes are written in hexadecimal, so
// 16384 bytes are announced as "4000"; the last chunk may be shorter. Without `final` the caller
// can append its own ending, such as trailers.
QByteArray ReleaseServer::inChunks(const QByteArray &part, qsizetype size, bool final) {
    QByteArray out;
    for (qsizetype at = 0; at < part.size(); at += size) {
        QByteArray chunk = part.mid(at, size);
        out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    if (final)
        out += "0\r\n\r\n";
    return out;
}

ReleaseServer::Answer ReleaseServer::endlessHeaderLine() {
    Answer answer;
    // Neither part ends the X-Endless line, so the client never sees a complete header.
    answer.endless = Endless{"HTTP/1.1 200 OK\r\nX-Endless: ", QByteArray(16 * 1024, 'a')};
    return answer;
}

ReleaseServer::Answer ReleaseServer::endlessInterimAnswers() {
    Answer answer;
    // The unit holds 512 whole answers of 25 bytes, 12,800 in all, so repeating it keeps every
    // answer well formed.
    answer.endless = Endless{{}, QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(512)};
    return answer;
}

ReleaseServer::Answer ReleaseServer::trickled(QByteArray body, std::chrono::milliseconds every) {
    Answer answer{200, std::move(body), {}};
    answer.trickle = every;
    return answer;
}

std::string ReleaseServer::url(int host, const std::string &path) const {
    return "https://" + std::string(kHosts[host]) + ":" + std::to_string(servers_.at(host)->serverPort()) +
           path;
}

// Replaces an earlier answer for the same key. serve() works on a copy, so an answer already under
// way is not affected.
void ReleaseServer::answer(int host, const std::string &path, Answer answer) {
    answers_[std::string(kHosts[host]) + " " + path] = std::move(answer);
}

void ReleaseServer::redirect(int host, const std::string &path, const std::string &location, int status) {
    Answer a;
    a.status = status;
    a.body = "moved";
    a.headers.emplace_back("Location", QByteArray::fromStdString(location));
    answer(host, path, std::move(a));
}

QByteArray ReleaseServer::requestHead(int host, const std::string &path) const {
    auto found = heads_.find(std::string(kHosts[host]) + " " + path);
    return found != heads_.end() ? found->second : QByteArray();
}

bool ReleaseServer::requested(int host, const std::string &path) const {
    std::string entry = std::string(kHosts[host]) + " " + path;
    return std::find(log_.begin(), log_.end(), entry) != log_.end();
}

void ReleaseServer::serve(int host, QSslSocket *socket) {
    auto buffer = std::make_shared<QByteArray>();
    // Frees the socket when its connection ends, and with it the pacing timers, which are its
    // children.
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::readyRead, this, [this, host, socket, buffer] {
        buffer->append(socket->readAll());
        if (buffer->size() > kMaxRequestBytes) {
            socket->abort();
            return;
        }
        qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // "GET /file HTTP/1.1" gives the path "/file". A line without a space gives an empty path,
        // which is still logged.
        QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
        std::string path = requestLine.size() >= 2 ? requestLine[1].toStdString() : "";
        std::string entry = std::string(kHosts[host]) + " " + path;
        log_.push_back(entry);
        heads_[entry] = buffer->left(end);
        if (watcher_)
            watcher_(entry);
        buffer->clear();
        auto found = answers_.find(entry);
        Answer a = found != answers_.end() ? found->second : Answer{404, "not here", {}, false};
        // Comes after the logging, so a test can wait for a stalled request to arrive.
        if (a.stall)
            return;
        if (a.endless) {
            socket->write(a.endless->start);
            auto more = [socket, unit = a.endless->unit] {
                // Tops the queue up only while less than 64 KiB waits, so a client that reads
                // slowly does not make it grow without end.
                if (socket->bytesToWrite() + socket->encryptedBytesToWrite() < 64 * 1024)
                    socket->write(unit);
            };
            connect(socket, &QSslSocket::encryptedBytesWritten, socket, more);
            more();
            return;
        }
        if (!a.raw.isEmpty() && a.trickle.count() > 0)
            return drip(socket, a);
        if (!a.raw.isEmpty()) {
            socket->write(a.raw);
            return endAnswer(socket, a.cut);
        }
        QByteArray response = "HTTP/1.1 " + QByteArray::number(a.status) + " " + reasonOf(a.status) + "\r\n";
        // The whole size is announced even if the body is cut below; that mismatch is what shows
        // the client a short transfer.
        if (a.framing == Framing::Length)
            response += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
        else if (a.framing == Framing::Chunked)
            response += "Transfer-Encoding: chunked\r\n";
        response += "Connection: close\r\n";
        for (const auto &[name, value] : a.headers)
            response += name + ": " + value + "\r\n";
        if (a.trickle.count() > 0) {
            socket->write(response + "\r\n");
            auto *pace = new QTimer(socket);
            connect(pace, &QTimer::timeout, socket,
                    [socket, pace, body = a.body, sent = qsizetype(0)]() mutable {
                        // Tested before sending, so the close comes one interval after the last
                        // byte, and an empty body closes at the first tick.
                        if (sent == body.size()) {
                            pace->stop();
                            socket->disconnectFromHost();
                            return;
                        }
                        socket->write(body.mid(sent++, 1));
                    });
            pace->start(a.trickle);
            return;
        }
        const bool cut = a.cut != Cut::None;
        const QByteArray part = cut ? a.body.left(a.cutAt) : a.body;
        // The final empty chunk is left out when the answer is cut, as it would tell the client
        // that the body is complete.
        response += "\r\n" + (a.framing == Framing::Chunked ? inChunks(part, a.chunkBytes, !cut) : part);
        socket->write(response);
        endAnswer(socket, a.cut);
    });
}

void ReleaseServer::drip(QSslSocket *socket, const Answer &answer) {
    socket->write(answer.raw.left(answer.dripFrom));
    auto *pace = new QTimer(socket);
    // The lambda holds its own copy of the answer: the caller's is gone by the time the timer
    // first fires.
    connect(pace, &QTimer::timeout, socket, [socket, pace, answer, sent = answer.dripFrom]() mutable {
        if (sent < answer.dripTo) {
            socket->write(answer.raw.mid(sent++, 1));
            return;
        }
        pace->stop();
        socket->write(answer.raw.mid(answer.dripTo));
        endAnswer(socket, answer.cut);
    });
    pace->start(answer.trickle);
}

// None and Close end alike, with pending data sent and then a TLS close; they differ only in how
// much serve() wrote before. Hold leaves the socket to the client.
void ReleaseServer::endAnswer(QSslSocket *socket, Cut cut) {
    switch (cut) {
    case Cut::None:
    case Cut::Close:
        socket->disconnectFromHost();
        return;
    case Cut::Hold:
        return;
    case Cut::Reset:
    case Cut::CloseWithoutTls:
    case Cut::BadRecord:
        endWithoutTlsClose(socket, cut);
        return;
    }
}
