/*
 * Keeps one process per data folder by a file lock, and lets a later start ask the holder to show
 * itself. claim() takes the lock, listens on a local socket and only then writes its pid and
 * socket path into the lock file. A start that gets Running can call askToShow(), which reads that
 * path, connects and exchanges one line each way. On the holder's side accept() and serve() answer
 * from the event loop and emit showRequested. Both ends check that the other belongs to the same
 * user.
 */
#include "shell/SingleInstance.h"

#include "foundation/QtText.h"
#include "foundation/Sha256.h"
#include "platform/Files.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr auto kServeLimit = std::chrono::seconds(2);          // a peer that sends nothing is dropped then
constexpr auto kConnectRetry = std::chrono::milliseconds(100); // while the first instance is starting
constexpr qint64 kMaxRequest = 64;
constexpr std::size_t kMaxLockText = 4096;
// Both ends compare the whole line, newline included.
const QByteArray kShowRequest = "show\n";
const QByteArray kShowAnswer = "ok\n";

std::string errnoText(const std::string &what, int err) {
    return what + ": " + std::strerror(err);
}

// The peer's user of a connected local socket; none when the system does not tell.
std::optional<uid_t> peerUser(qintptr fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (fd < 0 || ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return std::nullopt;
    return cred.uid;
}

bool peerIsThisUser(const QLocalSocket &socket) {
    // A peer whose user is unknown compares unequal, so it counts as a stranger.
    return peerUser(socket.socketDescriptor()) == ::getuid();
}

} // namespace

SingleInstance::SingleInstance(std::string dataFolder, std::string socketFolder, QObject *parent)
    : QObject(parent), dataFolder_(std::move(dataFolder)), socketFolder_(std::move(socketFolder)) {}

SingleInstance::~SingleInstance() {
    // The server closes before the lock is released, so the next holder's socket at the same path
    // cannot be the one removed.
    if (server_)
        server_->close(); // removes the socket file
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

std::optional<std::string> SingleInstance::privateFolder(std::string &error) {
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        if (Files::isPrivateFolder(runtime))
            return std::string(runtime);
    }
    std::string folder = QDir::tempPath().toStdString() + "/corvane-" + std::to_string(::getuid());
    // A folder that already exists is accepted here, whoever made it; the check below decides
    // whether it can be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = errnoText(folder, errno);
        return std::nullopt;
    }
    if (!Files::isPrivateFolder(folder)) {
        error = folder + ": not a private folder of this user";
        return std::nullopt;
    }
    return folder;
}

SingleInstance::Claim SingleInstance::claim() {
    // The first start of all makes the data folder; the lock's open below says when it could not.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(dataFolder_).parent_path(), ec);
    ::mkdir(dataFolder_.c_str(), 0700);
    const std::string lock = lockPath();
    // No O_TRUNC: the file may carry the running instance's socket path, and the lock is not held
    // yet. O_CLOEXEC keeps the descriptor out of programs started from here, which would otherwise
    // hold the lock after this process ends.
    lockFd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) {
        error_ = errnoText(lock, errno);
        return Claim::Failed;
    }
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, since close may change errno.
        const int err = errno;
        ::close(lockFd_);
        lockFd_ = -1;
        if (err == EWOULDBLOCK)
            return Claim::Running;
        error_ = errnoText(lock, err);
        return Claim::Failed;
    }
    // What a dead instance named goes first.
    if (::ftruncate(lockFd_, 0) != 0) {
        error_ = errnoText(lock, errno);
        return Claim::Failed;
    }
    // Holding the lock, any socket left at the path is a dead instance's.
    const QString path = toQString(socketPath());
    // A leftover socket file would make listen fail with the address in use.
    QLocalServer::removeServer(path);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        error_ = socketPath() + ": " + server_->errorString().toStdString();
        return Claim::Failed;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    // Named only once it listens: a later start that reads it can connect at once.
    const std::string text = std::to_string(::getpid()) + "\n" + socketPath() + "\n";
    if (!Files::writeAll(lockFd_, text)) {
        error_ = errnoText(lock, errno);
        return Claim::Failed;
    }
    return Claim::First;
}

std::string SingleInstance::socketPath() const {
    // The hash gives each data folder its own socket, and 16 digits of it keep the path short, as
    // Unix socket paths have a small length limit.
    return socketFolder_ + "/corvane-" + Sha256::hex(dataFolder_).substr(0, 16) + ".sock";
}

std::string SingleInstance::runningSocket() const {
    // "<pid>\n<socket>\n"; the holder writes it after it took the lock, so it may still be empty.
    const std::string text =
        Files::readPrefix(lockPath(), kMaxLockText, Files::Links::DoNotFollow).value_or(std::string());
    // For "4711\n/run/a.sock\n" start is 4 and end the second newline, which leaves "/run/a.sock".
    // Text without the second newline is still being written and gives an empty result, as does a
    // path that is not absolute.
    const std::size_t start = text.find('\n');
    const std::size_t end = start == std::string::npos ? start : text.find('\n', start + 1);
    if (end == std::string::npos || text[start + 1] != '/')
        return {};
    return text.substr(start + 1, end - start - 1);
}

void SingleInstance::accept() {
    while (QLocalSocket *socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Only this user's own processes may drive the instance.
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The limit runs from the connection, not from the last byte. With the socket as context,
        // the timer dies with it.
        QTimer::singleShot(kServeLimit, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
        // The request may have arrived before readyRead was connected, and no further signal would
        // come for it.
        serve(socket);
    }
}

void SingleInstance::serve(QLocalSocket *socket) {
    if (!socket->canReadLine()) {
        // An unfinished line waits for the next readyRead, unless more than 64 bytes have come
        // without a newline.
        if (socket->bytesAvailable() > kMaxRequest)
            socket->abort();
        return;
    }
    const QByteArray request = socket->readLine(kMaxRequest);
    if (request != kShowRequest) {
        socket->abort();
        return;
    }
    // The answer goes out before the signal, so the asking process does not wait for the window to
    // be shown.
    socket->write(kShowAnswer);
    socket->flush();
    socket->disconnectFromServer();
    emit showRequested();
}

bool SingleInstance::askToShow(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto left = [&] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                        std::chrono::steady_clock::now());
        // Never below 0, because Qt takes a wait of -1 as no limit at all.
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(ms.count(), 0));
    };
    QLocalSocket socket;
    std::string path;
    for (;;) {
        // Read anew each round: the holder may have the lock but not yet have named its socket.
        path = runningSocket();
        if (!path.empty()) {
            socket.connectToServer(toQString(path));
            if (socket.waitForConnected(left()))
                break;
        }
        // Checked after the attempt, so even a limit of 0 gets one try.
        if (left() == 0) {
            error_ = path.empty() ? lockPath() + ": the running instance named no socket"
                                  : path + ": " + socket.errorString().toStdString();
            return false;
        }
        // Back to the unconnected state, which the next connectToServer needs.
        socket.abort();
        QThread::msleep(static_cast<unsigned long>(kConnectRetry.count()));
    }
    if (!peerIsThisUser(socket)) {
        error_ = path + ": the running instance belongs to another user";
        return false;
    }
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(left())) {
        error_ = path + ": " + socket.errorString().toStdString();
        return false;
    }
    // The answer may come in pieces; each wait gets only what is left of the common limit.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(left())) {
            error_ = path + ": no answer from the running instance";
            return false;
        }
    }
    return socket.readLine(kMaxRequest) == kShowAnswer;
}
