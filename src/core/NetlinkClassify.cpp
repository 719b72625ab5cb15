#include "core/NetlinkClassify.h"

#include <libmnl/libmnl.h>
#include <linux/fib_rules.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>

#include <arpa/inet.h>
#include <array>
#include <sys/socket.h>

namespace CoreEvents {
namespace {

// Attribute types above this are of no interest to any kind read here.
constexpr int kMaxAttribute = 63;
using Attributes = std::array<const nlattr *, kMaxAttribute + 1>;

int keepAttribute(const nlattr *attribute, void *data) {
    auto &table = *static_cast<Attributes *>(data);
    const int type = mnl_attr_get_type(attribute);
    if (type <= kMaxAttribute)
        table[type] = attribute;
    return MNL_CB_OK;
}

// The message's own header, when the message is long enough to hold one.
template <typename Header> const Header *headerOf(const nlmsghdr &message) {
    if (mnl_nlmsg_get_payload_len(&message) < sizeof(Header))
        return nullptr;
    return static_cast<const Header *>(mnl_nlmsg_get_payload(&message));
}

// The attributes after the header (a malformed one ends the list).
template <typename Header> Attributes attributesOf(const nlmsghdr &message) {
    Attributes table{};
    mnl_attr_parse(&message, sizeof(Header), keepAttribute, &table);
    return table;
}

std::optional<uint32_t> u32Of(const nlattr *attribute) {
    if (attribute == nullptr || mnl_attr_get_payload_len(attribute) < sizeof(uint32_t))
        return std::nullopt;
    return mnl_attr_get_u32(attribute);
}

// An IPv4 address attribute in host byte order.
std::optional<uint32_t> ipv4Of(const nlattr *attribute) {
    std::optional<uint32_t> raw = u32Of(attribute);
    if (!raw)
        return std::nullopt;
    return ntohl(*raw);
}

uint32_t maskOf(unsigned prefix) {
    return prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
}

NetEvent system() {
    return {NetEvent::Kind::System, {}};
}

class Classifier {
public:
    Classifier(const ClassifySettings &settings, const NameOf &nameOf)
        : settings_(settings), nameOf_(nameOf) {}

    std::optional<NetEvent> operator()(const nlmsghdr &message) const {
        switch (message.nlmsg_type) {
        case RTM_NEWLINK:
        case RTM_DELLINK:
            return link(message);
        case RTM_NEWADDR:
        case RTM_DELADDR:
            return address(message);
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
            return route(message);
        case RTM_NEWRULE:
        case RTM_DELRULE:
            return rule(message);
        default:
            return std::nullopt;
        }
    }

private:
    // An address event on interface INDEX. The probe address, or a subnet NET/PREFIX that holds it, changes
    // the way out: a System event. Which subnet came or went is not told: the service reads the interface
    // itself when that matters.
    NetEvent onInterface(uint32_t index, uint32_t net, unsigned prefix) const {
        std::optional<std::string> name = nameOf_(index);
        if (!name || !isSafeInterfaceName(*name))
            return system();
        const uint32_t mask = maskOf(prefix > 32 ? 32 : prefix);
        if (prefix >= 1 && (settings_.probeAddress & mask) == (net & mask))
            return system();
        return {NetEvent::Kind::Address, *name};
    }

    std::optional<NetEvent> address(const nlmsghdr &message) const {
        const auto *header = headerOf<ifaddrmsg>(message);
        if (header == nullptr)
            return system();
        const Attributes at = attributesOf<ifaddrmsg>(message);
        if (header->ifa_family != AF_INET)
            return std::nullopt;
        std::optional<uint32_t> local = ipv4Of(at[IFA_LOCAL] ? at[IFA_LOCAL] : at[IFA_ADDRESS]);
        if (!local)
            return system();
        return onInterface(header->ifa_index, *local, header->ifa_prefixlen);
    }

    // A link is told by the name it has in the message (a link that went has none to look up).
    std::optional<NetEvent> link(const nlmsghdr &message) const {
        const auto *header = headerOf<ifinfomsg>(message);
        if (header == nullptr)
            return system();
        const Attributes at = attributesOf<ifinfomsg>(message);
        std::optional<std::string> name;
        if (at[IFLA_IFNAME] != nullptr && mnl_attr_validate(at[IFLA_IFNAME], MNL_TYPE_NUL_STRING) >= 0)
            name = mnl_attr_get_str(at[IFLA_IFNAME]);
        else
            name = nameOf_(static_cast<uint32_t>(header->ifi_index));
        if (!name || !isSafeInterfaceName(*name))
            return system();
        return NetEvent{NetEvent::Kind::Link, *name};
    }

    // A route the way out may take (one that holds the probe address: a default route of any table, a
    // VPN's half of the addresses) or one of the service's own tables is a System event. The routes that
    // come with an address (its own and its broadcast in table local, the route to its subnet) are
    // address events of their interface. Any other route (another program's to some network) changes
    // nothing the service decides.
    std::optional<NetEvent> route(const nlmsghdr &message) const {
        const auto *header = headerOf<rtmsg>(message);
        if (header == nullptr)
            return system();
        const Attributes at = attributesOf<rtmsg>(message);
        if (header->rtm_family != AF_INET)
            return std::nullopt;
        const uint32_t table = u32Of(at[RTA_TABLE]).value_or(header->rtm_table);
        const uint32_t destination = ipv4Of(at[RTA_DST]).value_or(0);
        const uint32_t mask = maskOf(header->rtm_dst_len > 32 ? 32 : header->rtm_dst_len);
        if (table >= settings_.ownTablesFirst && table <= settings_.ownTablesLast)
            return system();
        if ((destination & mask) == (settings_.probeAddress & mask))
            return system();
        const std::optional<uint32_t> oif = u32Of(at[RTA_OIF]);
        const bool withAddress =
            table == RT_TABLE_LOCAL && (header->rtm_type == RTN_LOCAL || header->rtm_type == RTN_BROADCAST);
        const bool subnetRoute = table == RT_TABLE_MAIN && header->rtm_type == RTN_UNICAST &&
                                 header->rtm_protocol == RTPROT_KERNEL &&
                                 header->rtm_scope == RT_SCOPE_LINK && header->rtm_dst_len >= 1 &&
                                 header->rtm_dst_len <= 31;
        if (!withAddress && !subnetRoute)
            return std::nullopt;
        if (!oif)
            return system();
        return onInterface(*oif, destination, withAddress ? 0 : header->rtm_dst_len);
    }

    std::optional<NetEvent> rule(const nlmsghdr &message) const {
        const auto *header = headerOf<fib_rule_hdr>(message);
        if (header == nullptr)
            return system();
        const Attributes at = attributesOf<fib_rule_hdr>(message);
        if (header->family == AF_INET && u32Of(at[FRA_FWMARK]) == settings_.probeMark)
            return NetEvent{NetEvent::Kind::Probe, {}};
        return NetEvent{NetEvent::Kind::Rule, {}};
    }

    const ClassifySettings &settings_;
    const NameOf &nameOf_;
};

bool isAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

std::optional<NetEvent> classify(const nlmsghdr &message, const ClassifySettings &settings,
                                 const NameOf &nameOf) {
    return Classifier(settings, nameOf)(message);
}

bool isSafeInterfaceName(const std::string &name) {
    constexpr std::size_t kMaxLength = 15;
    if (name.empty() || name.size() > kMaxLength || !isAlnum(name.front()))
        return false;
    for (char c : name.substr(1))
        if (!isAlnum(c) && c != '_' && c != '.' && c != '-')
            return false;
    return true;
}

std::string dotted(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

} // namespace CoreEvents
