// The devices model's side of setup sessions: opening one with the logins to try, replacing and
// closing it.
#include "devices/Validate.h"
#include "models/DevicesModel.h"
#include "models/SetupSession.h"

#include <algorithm>

void DevicesModel::openSession(SessionMode mode, const std::string &ip, const std::optional<std::string> &mac,
                               const std::optional<std::string> &hostname, const std::string &fallbackName,
                               const std::optional<std::string> &preferredUser) {
    // The early return leaves sessionGeneration_ alone, so a refused request does not invalidate
    // anything else.
    if (session_ && !session_->canClose())
        return; // a session that checks or runs is not thrown away
    // Raising the generation here makes the newest request win: with two quick calls numbered 5
    // and 6, the look-up of 5 finds 6 on its return and opens nothing.
    openSessionFlow(mode, ip, mac, hostname, fallbackName, preferredUser, ++sessionGeneration_);
}

namespace {

Flow::Pending<std::vector<std::string>> resolveOnPool(DevicesServices::LoginResolver resolve, std::string ip,
                                                      std::optional<std::string> mac,
                                                      std::optional<std::string> hostname,
                                                      std::vector<Device> managed, KnownUsers known) {
    return Flow::onPool(
        [resolve, ip, mac, hostname, managed, known] { return resolve(ip, mac, hostname, managed, known); });
}

} // namespace

Flow DevicesModel::openSessionFlow(SessionMode mode, std::string ip, std::optional<std::string> mac,
                                   std::optional<std::string> hostname, std::string fallbackName,
                                   std::optional<std::string> preferredUser, uint64_t generation) {
    // `ssh -G` may run the user's `Match exec` commands: never on the main thread.
    std::vector<std::string> candidates =
        co_await resolveOnPool(services_.resolveLogins, ip, mac, hostname, managed_, knownUsers_);
    // Both conditions are tested again because the look-up suspended this flow: a newer request or
    // a session change may have raised the generation, or the session still open may have begun to
    // check or run.
    if (generation != sessionGeneration_ || (session_ && !session_->canClose()))
        co_return;
    if (preferredUser && Validate::isUser(*preferredUser)) {
        // Erasing before inserting keeps the preferred login in the list once, in front: {root,
        // pi} with pi preferred becomes {pi, root}. An invalid name is ignored.
        std::erase(candidates, *preferredUser);
        candidates.insert(candidates.begin(), *preferredUser);
    }
    std::string user = candidates.empty() ? std::string() : candidates.front();
    setSession(new SetupSession(mode, ip, user, fallbackName, mac, candidates, this));
}

void DevicesModel::setSession(SetupSession *session) {
    // Without this test, passing the current session again would retire and delete the object that
    // session_ still points to.
    if (session_ == session)
        return;
    // Changing the session also cancels an opening whose login look-up is still out.
    ++sessionGeneration_;
    SetupSession *old = session_;
    session_ = session;
    if (session)
        session->setParent(this);
    if (old) {
        // Retiring comes first so that flows of the old session stop at their next check. Deletion
        // is deferred because the call can come from inside that session, as when adopt() closes
        // it.
        old->retire();
        old->deleteLater();
    }
    announce(&DevicesModel::sessionChanged);
}

void DevicesModel::closeSession() {
    setSession(nullptr);
}
