// A stand-in SSH client for engine tests: a bash script that records every run (arguments, the askpass
// environment, standard input) and answers from a scenario the test writes as a bash `case` on the
// remote command ($cmd).
#pragma once

#include "foundation/SSHExec.h"
#include "support/FixtureFiles.h"
#include "support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class MockSSH {
public:
    struct Call {
        std::vector<std::string> args;
        std::string cmd;   // the remote command (last argument)
        std::string input; // what the client read on standard input
        std::string env;   // CV_PW, SSH_ASKPASS and SSH_ASKPASS_REQUIRE lines as the client saw them

        bool hasArg(const std::string &arg) const {
            for (const auto &a : args)
                if (a == arg)
                    return true;
            return false;
        }
    };

    // `scenario` is the body of a bash `case "$cmd" in ... esac`; unmatched commands exit 0 silently.
    explicit MockSSH(const std::string &scenario)
        : temp_("cv-mockssh-"), dir_(temp_.path()), settings_(standIn(dir_)) {
        std::filesystem::create_directories(dir_ / "calls");
        TestSupport::writeFile(dir_ / "ssh",
                               "#!/bin/bash\n"
                               "log=" +
                                   (dir_ / "calls").string() +
                                   "\n"
                                   "n=$(ls \"$log\" | wc -l); d=$log/$(printf %04d \"$n\"); mkdir \"$d\"\n"
                                   "printf '%s\\0' \"$@\" >\"$d/args\"\n"
                                   "cmd=${!#}\n"
                                   "cat >\"$d/input\"\n"
                                   "env | grep -E '^(CV_PW|SSH_ASKPASS|SSH_ASKPASS_REQUIRE)=' >\"$d/env\"\n"
                                   "input=$(cat \"$d/input\")\n"
                                   "case \"$cmd\" in\n" +
                                   scenario + "\nesac\nexit 0\n");
        std::filesystem::permissions(dir_ / "ssh", std::filesystem::perms::owner_all);
        TestSupport::writeFile(dir_ / "askpass", "#!/bin/sh\nexit 1\n");
    }

    MockSSH(const MockSSH &) = delete;
    MockSSH &operator=(const MockSSH &) = delete;

    std::vector<Call> calls() const {
        std::vector<std::filesystem::path> dirs;
        for (const auto &entry : std::filesystem::directory_iterator(dir_ / "calls"))
            dirs.push_back(entry.path());
        std::sort(dirs.begin(), dirs.end());
        std::vector<Call> out;
        for (const auto &d : dirs) {
            Call call;
            std::string raw = TestSupport::readFile(d / "args");
            std::size_t start = 0;
            for (std::size_t nul; (nul = raw.find('\0', start)) != std::string::npos; start = nul + 1)
                call.args.push_back(raw.substr(start, nul - start));
            call.cmd = call.args.empty() ? "" : call.args.back();
            call.input = TestSupport::readFile(d / "input");
            call.env = TestSupport::readFile(d / "env");
            out.push_back(std::move(call));
        }
        return out;
    }

    // The remote commands in the order they ran.
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto &c : calls())
            out.push_back(c.cmd);
        return out;
    }

    std::filesystem::path dir() const { return dir_; }

private:
    // The runner uses this folder's client, askpass and key while the stand-in lives.
    static SSHExec::Settings standIn(const std::filesystem::path &dir) {
        SSHExec::Settings s = SSHExec::settings();
        s.binary = (dir / "ssh").string();
        s.askpass = (dir / "askpass").string();
        s.identity = (dir / "id_test").string();
        return s;
    }

    TestSupport::TempDir temp_;
    std::filesystem::path dir_;
    SSHExec::ScopedSettings settings_;
};
