// The identity of a sidebar item and the rules that keep the window's selection valid.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SidebarID {
    enum class Kind { thisComputer, managed, found };
    Kind kind = Kind::thisComputer;
    std::string ip; // empty for this computer

    static SidebarID thisComputer() { return {}; }
    static SidebarID managed(std::string ip) { return {Kind::managed, std::move(ip)}; }
    static SidebarID found(std::string ip) { return {Kind::found, std::move(ip)}; }

    // "mac" (this computer, as settings store it), "m:<address>", "f:<address>"; anything else (also "m:"
    // alone) is none.
    static std::optional<SidebarID> fromRaw(std::string_view raw);
    std::string rawValue() const;

    bool operator==(const SidebarID &) const = default;
};

// A listed device as the selection rules see it: its address and, when known, its name.
struct ListedItem {
    std::string ip;
    std::optional<std::string> name;
};

namespace Selection {

// The selection after the device lists changed: a vanished item falls back to its other list, else to
// This Computer; a found host that became managed follows to its managed entry.
SidebarID reconcile(const std::optional<SidebarID> &current, const std::vector<ListedItem> &managed,
                    const std::vector<ListedItem> &found);

// Where the focus goes in the sidebar when the item `gone` left its list (`before` the change, `now` after
// it): the item after it that is still listed, else the one before it, else This Computer.
SidebarID neighbour(const SidebarID &gone, const std::vector<ListedItem> &before,
                    const std::vector<ListedItem> &now);

// The selection shown when the window appears: the fixed one, else the remembered one, reconciled.
SidebarID restore(const std::optional<SidebarID> &fixed, const std::optional<std::string> &stored,
                  const std::vector<ListedItem> &managed, const std::vector<ListedItem> &found);

// What is remembered for a change of selection; none means keep the stored value.
std::optional<std::string> toRemember(const std::optional<SidebarID> &fixed,
                                      const std::optional<SidebarID> &next);

// The window title for the selection.
std::string detailTitle(const std::optional<SidebarID> &selection, const std::vector<ListedItem> &managed,
                        const std::vector<ListedItem> &found);

inline constexpr const char *kStoredSelectionKey = "sidebar.selection";

} // namespace Selection
