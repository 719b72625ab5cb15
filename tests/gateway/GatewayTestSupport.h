// Helpers for the gateway tests: temporary folders, files, an event loop and a clock moved by hand.
#pragma once

#include "gateway/Clock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <QCryptographicHash>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace GatewayTest {

namespace fs = std::filesystem;

// A mkdtemp folder removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string &prefix = "cv-gw-test-") {
        std::string tmpl = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
        if (::mkdtemp(tmpl.data()))
            path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const fs::path &path() const { return path_; }
    std::string str(const std::string &child = {}) const {
        return child.empty() ? path_.string() : (path_ / child).string();
    }

private:
    fs::path path_;
};

inline void writeFile(const fs::path &path, const std::string &content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool existsNoFollow(const fs::path &path) {
    return fs::symlink_status(path).type() != fs::file_type::not_found;
}

inline std::string sha256Hex(const std::string &bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// One application object for the whole test process.
inline QCoreApplication &app() {
    static int argc = 1;
    static char name[] = "gateway-test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *instance =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *instance;
}

// Runs the event loop until `done` holds or `limit` passes; returns `done()`.
inline bool spinUntil(const std::function<bool()> &done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    app();
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents();
    }
    return done();
}

// Monotonic and wall time that move only when the test says so.
class FakeClock final : public Clock {
public:
    TimePoint monotonicNow() const override { return mono_; }
    double unixNow() const override { return wall_; }
    void advance(double seconds) {
        mono_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds));
        wall_ += seconds;
    }

private:
    TimePoint mono_ = TimePoint(std::chrono::hours(1000));
    double wall_ = 1'700'000'000.0;
};

// Points user settings and the autostart folder at a fresh folder (before anything reads them).
inline void isolateConfig() {
    static TempDir *dir = new TempDir("cv-gw-config-");
    ::setenv("XDG_CONFIG_HOME", dir->str().c_str(), 1);
}

} // namespace GatewayTest
