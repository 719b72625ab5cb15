// A release host for tests: HTTPS on three loopback addresses with a certificate authority made for the
// test run, fixed answers per host and path, and a log of every request.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QSslServer;

class ReleaseServer : public QObject {
public:
    // How an answer ends after the first `cutAt` bytes of its body, with the whole length announced.
    enum class Cut {
        None,            // the whole body is sent
        Close,           // the connection is closed (TLS close and FIN)
        Reset,           // the connection is reset, without a TLS close
        Hold,            // the connection stays open and nothing more comes
        CloseWithoutTls, // a FIN without the TLS close before it
        BadRecord,       // a TLS record that fails its integrity check, then a FIN
    };

    // What each chunk of a chunked answer carries unless the answer says otherwise.
    static constexpr qsizetype kChunkBytes = 16 * 1024;

    // How the body's end is told.
    enum class Framing {
        Length,     // "Content-Length" announces the whole body
        Chunked,    // "Transfer-Encoding: chunked", no length; the final empty chunk ends it
        UntilClose, // neither: the connection's end ends the body
    };

    // Bytes sent for as long as the client takes them: `start` once, then `unit` again and again.
    struct Endless {
        QByteArray start;
        QByteArray unit;
    };

    struct Answer {
        int status = 200;
        QByteArray body;
        std::vector<std::pair<QByteArray, QByteArray>> headers;
        bool stall = false; // keep the connection open and never answer
        Cut cut = Cut::None;
        qsizetype cutAt = 0; // chunked: the chunks up to here, and never the final one
        Framing framing = Framing::Length;
        qsizetype chunkBytes = kChunkBytes; // chunked: what each chunk carries (the last one less)
        // Instead of an answer: endless bytes, sent as fast as they are taken.
        std::optional<Endless> endless{};
        // Above zero: the body goes out one byte this often (a server that paces its answer).
        std::chrono::milliseconds trickle{0};
        // Not empty: the whole answer as given (status line, headers, body), then the connection ends as
        // `cut` says.
        QByteArray raw{};
        // With `raw` and `trickle`: its bytes from `dripFrom` up to `dripTo` go out one at a time, the
        // others at once.
        qsizetype dripFrom = 0;
        qsizetype dripTo = 0;
    };

    // A 200 answer with `body` announced whole and the connection closed halfway through it.
    static Answer closedHalfway(QByteArray body);
    // A 200 answer with `body` sent chunked, without a length.
    static Answer chunked(QByteArray body);
    // A 200 answer with `body` announced whole and sent one byte every `every`.
    static Answer trickled(QByteArray body, std::chrono::milliseconds every);
    // The same in chunks of `chunkBytes`, the connection ended by `cut` after `wholeChunks` of them and
    // before the final empty one.
    static Answer chunkedAndCut(QByteArray body, qsizetype chunkBytes, qsizetype wholeChunks,
                                Cut cut = Cut::Close);
    // A 200 answer with `body` and no length, ended by `cut` after all of it.
    static Answer untilClose(QByteArray body, Cut cut);
    // `bytes` as the whole answer, ended by `cut`.
    static Answer raw(QByteArray bytes, Cut cut = Cut::None);
    // `before`, then `slow` one byte every `every`, then `after`: the whole answer.
    static Answer dripped(const QByteArray &before, const QByteArray &slow, const QByteArray &after,
                          std::chrono::milliseconds every);
    // `part` as chunks of at most `size` bytes; with `final`, then the final empty chunk and no trailers.
    static QByteArray inChunks(const QByteArray &part, qsizetype size, bool final);
    // The status line, then one header line that never ends.
    static Answer endlessHeaderLine();
    // "100 Continue" answers, one after another, and never the final answer.
    static Answer endlessInterimAnswers();

    // The hosts: 0 and 2 are trusted by the tests, 1 is not.
    static constexpr const char *kHosts[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};

    // The server's certificate: valid for two days, or expired since yesterday.
    enum class Certificate { Valid, Expired };

    // Makes the authority and the server certificate in `folder`; check `ok()`.
    explicit ReleaseServer(const std::filesystem::path &folder, Certificate certificate = Certificate::Valid);
    ~ReleaseServer() override;

    bool ok() const { return ok_; }
    const QList<QSslCertificate> &authority() const { return authority_; }

    // "https://127.0.0.X:port" + path.
    std::string url(int host, const std::string &path) const;
    void answer(int host, const std::string &path, Answer answer);
    void redirect(int host, const std::string &path, const std::string &location, int status = 302);

    // "<host> <path>" of every request, in arrival order.
    const std::vector<std::string> &log() const { return log_; }
    bool requested(int host, const std::string &path) const;
    // The request line and headers of the last request for the path, as they arrived.
    QByteArray requestHead(int host, const std::string &path) const;
    // Called with each "<host> <path>" as its request arrives.
    void onRequest(std::function<void(const std::string &)> watcher) { watcher_ = std::move(watcher); }

private:
    void serve(int host, class QSslSocket *socket);
    // Ends the connection after what was written, as `cut` says.
    static void endAnswer(QSslSocket *socket, Cut cut);
    // A raw answer whose middle goes out a byte at a time.
    static void drip(QSslSocket *socket, const Answer &answer);

    bool ok_ = false;
    QList<QSslCertificate> authority_;
    std::vector<std::unique_ptr<QSslServer>> servers_;
    std::map<std::string, Answer> answers_; // "<host> <path>"
    std::vector<std::string> log_;
    std::map<std::string, QByteArray> heads_; // "<host> <path>"
    std::function<void(const std::string &)> watcher_;
};
