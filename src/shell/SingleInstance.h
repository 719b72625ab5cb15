// One windowed instance per data folder, whatever else the environment of a start holds: the first start
// holds a lock in the data folder that the kernel drops when the process ends (so a crash never leaves a
// lock behind), listens on a local socket in a private folder of its own and names that socket in the
// lock file; a later start reads where it listens, asks it to show its window and ends.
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
    // `dataFolder` holds the lock file (created with mode 0700 when missing); the socket goes into
    // `socketFolder`, which must be private to the user (see privateFolder).
    SingleInstance(std::string dataFolder, std::string socketFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    enum class Claim {
        First,   // this process is the instance: it holds the lock and listens
        Running, // another process holds the lock
        Failed,  // the lock or the socket could not be set up (error() says why)
    };
    Claim claim();

    // Asks the running instance (the one that holds the lock) to show its window and waits for its
    // answer up to `limit` (it may still be starting). True when it answered.
    bool askToShow(std::chrono::milliseconds limit);

    const std::string &error() const { return error_; }
    std::string lockPath() const { return dataFolder_ + "/corvane.lock"; }
    // Where this instance listens once it holds the lock: a name of its data folder's own, so that the
    // app of another data folder that shares the private folder never takes this one's socket (nor this
    // one that app's).
    std::string socketPath() const;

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
    // The socket the lock's holder named; empty while it has named none.
    std::string runningSocket() const;

    std::string dataFolder_;
    std::string socketFolder_;
    std::string error_;
    int lockFd_ = -1;
    QLocalServer *server_ = nullptr;
};
