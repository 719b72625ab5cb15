/*
 * Starts ssh in a terminal program as a detached process, with the program path taken from a test
 * override or, when that is empty, from SystemTools.
 */
#include "platform/Terminal.h"

#include "platform/SystemTools.h"

#include <QProcess>
#include <QStringList>

#include <mutex>
#include <unistd.h>

namespace Terminal {
namespace {
std::mutex programLock;
std::string testProgram; // guarded by programLock

std::string program() {
    std::lock_guard guard(programLock);
    return testProgram.empty() ? SystemTools::kTerminal : testProgram;
}

} // namespace

std::vector<std::string> sshArguments(const std::string &user, const std::string &ip) {
    // The -- ends ssh's options, so a user name starting with a dash is still read as part of the
    // destination.
    return {"-e", SystemTools::kSsh, "--", user + "@" + ip};
}

bool openSSH(const std::string &user, const std::string &ip) {
    QStringList args;
    for (const std::string &a : sshArguments(user, ip))
        args << QString::fromStdString(a);
    return QProcess::startDetached(QString::fromStdString(program()), args);
}

bool available() {
    return ::access(program().c_str(), X_OK) == 0;
}

void setProgramForTesting(std::string program) {
    std::lock_guard guard(programLock);
    testProgram = std::move(program);
}

} // namespace Terminal
