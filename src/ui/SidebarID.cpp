/*
 * Converts sidebar identities to and from their stored text and works out which item is selected
 * after the lists change. The Selection functions hold no state: the caller passes the lists and
 * keeps the result. restore reads the stored text through fromRaw and hands it to reconcile, and
 * toRemember produces the text for the next start through rawValue. Where no listed item fits, the
 * selection falls back to this computer.
 */
#include "ui/SidebarID.h"

#include "foundation/Localization.h"

#include <algorithm>
#include <iterator>

std::optional<SidebarID> SidebarID::fromRaw(std::string_view raw) {
    if (raw == "mac")
        return thisComputer();
    if (raw.size() > 2 && raw.starts_with("m:"))
        return managed(std::string(raw.substr(2)));
    if (raw.size() > 2 && raw.starts_with("f:"))
        return found(std::string(raw.substr(2)));
    return std::nullopt;
}

std::string SidebarID::rawValue() const {
    switch (kind) {
    case Kind::thisComputer:
        return "mac";
    case Kind::managed:
        return "m:" + ip;
    case Kind::found:
        return "f:" + ip;
    }
    return "mac";
}

namespace Selection {
namespace {

// The pointer leads into the vector passed in, so it must be used before that vector changes.
const ListedItem *find(const std::vector<ListedItem> &items, const std::string &ip) {
    auto it = std::find_if(items.begin(), items.end(), [&](const ListedItem &i) { return i.ip == ip; });
    return it == items.end() ? nullptr : &*it;
}

} // namespace

SidebarID reconcile(const std::optional<SidebarID> &current, const std::vector<ListedItem> &managed,
                    const std::vector<ListedItem> &found) {
    if (!current)
        return SidebarID::thisComputer();
    switch (current->kind) {
    case SidebarID::Kind::thisComputer:
        return *current;
    case SidebarID::Kind::managed:
        if (find(managed, current->ip))
            return *current;
        if (find(found, current->ip))
            return SidebarID::found(current->ip);
        return SidebarID::thisComputer();
    case SidebarID::Kind::found:
        // The managed list is asked first, so a host that is in both lists for a while is already
        // shown as managed.
        if (find(managed, current->ip))
            return SidebarID::managed(current->ip);
        if (find(found, current->ip))
            return *current;
        return SidebarID::thisComputer();
    }
    return SidebarID::thisComputer();
}

SidebarID neighbour(const SidebarID &gone, const std::vector<ListedItem> &before,
                    const std::vector<ListedItem> &now) {
    // Only the address is compared, so both lists must be the ones of gone's kind; the result
    // takes over that kind.
    auto at =
        std::find_if(before.begin(), before.end(), [&](const ListedItem &i) { return i.ip == gone.ip; });
    if (gone.kind == SidebarID::Kind::thisComputer || at == before.end())
        return SidebarID::thisComputer();
    auto listed = [&](const ListedItem &i) { return find(now, i.ip) != nullptr; };
    auto next = std::find_if(at + 1, before.end(), listed);
    if (next != before.end())
        return {gone.kind, next->ip};
    // A reverse iterator made from at points to the element before it, so the search goes
    // backwards from the nearest item. With A, B, C before and only A now, losing B finds nothing
    // after it and returns A.
    auto previous = std::find_if(std::make_reverse_iterator(at), before.rend(), listed);
    if (previous != before.rend())
        return {gone.kind, previous->ip};
    return SidebarID::thisComputer();
}

SidebarID restore(const std::optional<SidebarID> &fixed, const std::optional<std::string> &stored,
                  const std::vector<ListedItem> &managed, const std::vector<ListedItem> &found) {
    std::optional<SidebarID> start = fixed;
    // Missing text counts as "mac"; text that fromRaw can't read leaves start empty, and the next
    // line replaces it with this computer.
    if (!start)
        start = SidebarID::fromRaw(stored.value_or("mac"));
    return reconcile(start.value_or(SidebarID::thisComputer()), managed, found);
}

std::optional<std::string> toRemember(const std::optional<SidebarID> &fixed,
                                      const std::optional<SidebarID> &next) {
    // A fixed selection is never written, so it can't overwrite the one the user chose.
    if (fixed || !next)
        return std::nullopt;
    return next->rawValue();
}

std::string detailTitle(const std::optional<SidebarID> &selection, const std::vector<ListedItem> &managed,
                        const std::vector<ListedItem> &found) {
    if (!selection || selection->kind == SidebarID::Kind::thisComputer)
        return loc("common.thisMac", "This Computer");
    if (selection->kind == SidebarID::Kind::found) {
        // An item without a name is titled by its address; one missing from its list gets the
        // program's name instead.
        if (const ListedItem *host = find(found, selection->ip))
            return host->name.value_or(host->ip);
        return "Corvane";
    }
    if (const ListedItem *device = find(managed, selection->ip))
        return device->name.value_or(device->ip);
    return "Corvane";
}

} // namespace Selection
