// A process of this test that stands for another app (or that app's core): it lives until the object
// goes, which ends and reaps it.
#pragma once

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class OtherApp {
public:
    OtherApp() {
        pid_ = ::fork();
        if (pid_ == 0) {
            for (;;)
                ::pause();
        }
    }
    ~OtherApp() { end(); }
    OtherApp(const OtherApp &) = delete;
    OtherApp &operator=(const OtherApp &) = delete;

    std::string pid() const { return std::to_string(pid_); }

    // Ends the process now; its pid then names no live process.
    void end() {
        if (pid_ <= 0 || ended_)
            return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ended_ = true;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
};
