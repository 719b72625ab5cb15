// A stand-in gateway core for the quit harness: a child process, a status file in the core's format
// and a thread that answers the stop request, all without root rights.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <sys/types.h>

class FakeCore : public std::enable_shared_from_this<FakeCore> {
public:
    explicit FakeCore(std::string dir);

    // Starts the child and the stop watcher, and writes the first status.
    void start();

    // Replaces the status file as a whole: mode, pid and a fresh heartbeat.
    void write(const std::string &mode, const std::string &pid) const;

    // The liveness rule of the gateway model applied to the fake status file.
    bool isAlive() const;

    // Creates the stop request (an existing file or link at the path is left as it is).
    void requestStop() const;

    const std::string &dir() const { return dir_; }
    const std::string &stopPath() const { return stopPath_; }
    const std::string &statusPath() const { return statusPath_; }

private:
    static void watch(std::weak_ptr<FakeCore> weak);

    std::string dir_;
    std::string stopPath_;
    std::string statusPath_;
    std::atomic<pid_t> child_{0}; // 0: no child
};
