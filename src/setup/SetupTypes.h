// The values that travel between the remote setup engine and its callers: one remote step, the
// helper's parsed key=value answer, and a failed operation.
#pragma once

#include "foundation/Phrase.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One remote step: one run of the SSH client with one remote command line.
struct SSHCall {
    std::string title;     // localized, for progress lists, failure messages and the plan
    std::string remote;    // the command line the computer's login shell runs
    bool password = false; // may log in with the password while key login is not known to work
    bool sudo = false;     // runs under sudo; the sudo password goes to its input unless sudo needs none
    std::string stdinKind; // what goes to standard input, in words, for the plan

    bool operator==(const SSHCall &) const = default;
};

// One parsed answer of the setup helper (the inspection's, or a status poll's).
struct PreflightInfo {
    // One network profile of the computer that setup would change.
    struct Profile {
        std::string uuid;
        std::string name;
        std::string type;
        std::string dev; // may be empty
        std::string reason;

        bool operator==(const Profile &) const = default;
    };

    std::map<std::string, std::string> values; // every key=value line but `profile`; the last one wins
    std::vector<Profile> profiles;             // the `profile` lines, in order

    // Never fails: lines without "=" and profile lines of fewer than five fields are skipped.
    static PreflightInfo parse(std::string_view text);

    // The value of a key, or the empty text.
    std::string value(const std::string &key) const;

    // Why setup cannot go on with this computer (localized), or nothing.
    std::optional<std::string> blocker() const;

    bool operator==(const PreflightInfo &) const = default;
};

// A failed preflight, apply or rollback.
struct SetupError {
    Phrase message; // complete, in every language; never holds the password
    bool isSudoPasswordProblem = false;
    bool isKeyRejected = false;
    // The computer may route through this computer for good (an answer was lost and it could not be
    // asked again, or it says so itself): it stays admitted, and listed where it can be rolled back.
    bool mayStillRouteHere = false;

    bool operator==(const SetupError &) const = default;
};
