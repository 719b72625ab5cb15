// One windowed instance per user session: the first start holds a lock that the kernel drops when the
// process ends (so a crash never leaves a lock behind) and listens on a local socket beside it; a later
// start asks it to show its window and ends.
#pragma once

#include <QObject>

#include <chrono>
#include <optional>
#include <string>

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `folder` holds the lock file and the socket; it must be private to the user (see privateFolder).
    explicit SingleInstance(std::string folder, QObject *parent = nullptr);
    ~SingleInstance() override;

    enum class Claim {
        First,   // this process is the instance: it holds the lock and listens
        Running, // another process holds the lock
        Failed,  // the lock or the socket could not be set up (error() says why)
    };
    Claim claim();

    // Asks the running instance to show its window and waits for its answer up to `limit` (it may still
    // be starting). True when it answered.
    bool askToShow(std::chrono::milliseconds limit);

    const std::string &error() const { return error_; }
    std::string lockPath() const { return folder_ + "/corvane.lock"; }
    std::string socketPath() const { return folder_ + "/corvane.sock"; }

    // $XDG_RUNTIME_DIR when it is a folder of this user that no one else may enter; else the folder
    // "corvane-<uid>" in the temporary folder, created with mode 0700 and refused when it is a link or
    // another user's. None, with the reason in `error`, when neither can be had.
    static std::optional<std::string> privateFolder(std::string &error);

signals:
    // A later start asked this instance to show its window.
    void showRequested();

private:
    void accept();
    void serve(QLocalSocket *socket);

    std::string folder_;
    std::string error_;
    int lockFd_ = -1;
    QLocalServer *server_ = nullptr;
};
