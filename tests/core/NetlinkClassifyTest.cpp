// What each rtnetlink message means to the gateway core, fed built messages: links and addresses (and the
// routes that come with them) carry their interface, the probe address and the probe rule are
// told apart, only the routes the way out or the core's own tables depend on have the system read, and so
// does anything short or on an unknown interface.
#include "core/NetlinkClassify.h"
#include "platform/InterfaceName.h"

#include <gtest/gtest.h>

#include <libmnl/libmnl.h>
#include <linux/fib_rules.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>

#include <arpa/inet.h>
#include <array>
#include <functional>
#include <sys/socket.h>

using CoreEvents::NetEvent;
using Kind = CoreEvents::NetEvent::Kind;

namespace {

// Builds rtnetlink messages in memory with libmnl and compares what CoreEvents::classify() makes
// of them with the expected event, or with none. The builder functions fill a Message: the type
// first, then the header of that kind, then the attributes. Most tests are tables of Case rows,
// which expectCases() builds and classifies one by one. They share one set of settings and the
// small table in nameOf(), which answers for the kernel's interface lookup, so no socket or real
// interface is needed. The last test stands apart and compares two rules for interface names.
constexpr uint32_t kProbeMark = 0xc0a1f00d;
constexpr uint32_t kStormIndex = 7;
constexpr uint32_t kSideIndex = 8;
constexpr uint32_t kUnsafeIndex = 9;

uint32_t ip(const char *text) {
    in_addr parsed{};
    inet_pton(AF_INET, text, &parsed);
    return ntohl(parsed.s_addr);
}

CoreEvents::ClassifySettings settings() {
    // The last two values are the first and last routing table of the core's own, both included:
    // the route cases below expect 17701 and 17799 to count and 17800 not to.
    return {ip("192.0.2.1"), kProbeMark, 17701, 17799};
}

// There are two ways to have no usable name: an index that is not listed, such as 99, gives none,
// while kUnsafeIndex gives a name that must be refused. Both have to end in a System event.
std::optional<std::string> nameOf(uint32_t index) {
    switch (index) {
    case kStormIndex:
        return "storm0";
    case kSideIndex:
        return "eth0.100";
    case kUnsafeIndex:
        return "a*b";
    default:
        return std::nullopt;
    }
}

// One message built in place, as the kernel sends it.
class Message {
public:
    // The length now covers the netlink header alone. Each later put appends at the end and raises
    // it, so the order of the calls is the layout of the message.
    explicit Message(uint16_t type) {
        header_ = mnl_nlmsg_put_header(buffer_.data());
        header_->nlmsg_type = type;
    }

    // Call this once, before any attribute, because the attributes are expected to follow the
    // header directly. libmnl zeroes the space, so fields that a builder leaves alone are 0.
    template <typename Header> Header &extra() {
        return *static_cast<Header *>(mnl_nlmsg_put_extra_header(header_, sizeof(Header)));
    }
    // Writes the value in host byte order, which suits indexes, marks and table numbers. IPv4
    // addresses go through address() instead, since the kernel sends them in network order.
    Message &u32(uint16_t type, uint32_t value) {
        mnl_attr_put_u32(header_, type, value);
        return *this;
    }
    Message &address(uint16_t type, const char *text) { return u32(type, htonl(ip(text))); }
    Message &text(uint16_t type, const char *value) {
        mnl_attr_put_strz(header_, type, value);
        return *this;
    }

    std::optional<NetEvent> classified() const {
        return CoreEvents::classify(*header_, settings(), CoreEvents::NameOf(nameOf));
    }
    nlmsghdr &header() { return *header_; }

private:
    // The libmnl calls used here do not check for room. The largest route message takes 16 bytes
    // of netlink header, 12 of rtmsg and three attributes of 8, so 52 in all; a much longer
    // message would need a larger buffer. The alignment lets the header be written in place.
    alignas(nlmsghdr) std::array<char, 512> buffer_{};
    nlmsghdr *header_;
};

// The address is written as four IPv4 bytes whatever the family, so the IPv6 case differs in its
// header and not in the kind of payload. The attribute can be changed to IFA_ADDRESS for messages
// that carry no IFA_LOCAL.
Message addressMessage(uint16_t type, uint8_t family, uint32_t index, const char *address, uint8_t prefix,
                       uint16_t attribute = IFA_LOCAL) {
    Message m(type);
    auto &h = m.extra<ifaddrmsg>();
    h.ifa_family = family;
    h.ifa_index = index;
    h.ifa_prefixlen = prefix;
    m.address(attribute, address);
    return m;
}

struct RouteSpec {
    uint16_t message = RTM_NEWROUTE;
    uint8_t family = AF_INET;
    uint8_t table = RT_TABLE_MAIN;
    // The header's table field has 8 bits, so a number such as 17799 fits only in the RTA_TABLE
    // attribute. Cases that set this put RT_TABLE_COMPAT in the header, and the attribute must
    // then decide.
    std::optional<uint32_t> tableAttribute;
    uint8_t type = RTN_UNICAST;
    uint8_t protocol = RTPROT_KERNEL;
    uint8_t scope = RT_SCOPE_LINK;
    const char *destination = "10.99.3.0";
    uint8_t length = 24;
    std::optional<uint32_t> oif = kStormIndex;
};

Message routeMessage(const RouteSpec &spec) {
    Message m(spec.message);
    auto &h = m.extra<rtmsg>();
    h.rtm_family = spec.family;
    h.rtm_table = spec.table;
    h.rtm_type = spec.type;
    h.rtm_protocol = spec.protocol;
    h.rtm_scope = spec.scope;
    h.rtm_dst_len = spec.length;
    if (spec.tableAttribute)
        m.u32(RTA_TABLE, *spec.tableAttribute);
    // A default route has length 0 and carries no RTA_DST, so the destination in the spec is
    // ignored then, even if it still holds the default 10.99.3.0.
    if (spec.length > 0)
        m.address(RTA_DST, spec.destination);
    if (spec.oif)
        m.u32(RTA_OIF, *spec.oif);
    return m;
}

Message ruleMessage(uint16_t type, uint8_t family, std::optional<uint32_t> mark) {
    Message m(type);
    m.extra<fib_rule_hdr>().family = family;
    // Without a mark the attribute is left out altogether, which is not the same message as one
    // with mark 0.
    if (mark)
        m.u32(FRA_FWMARK, *mark);
    return m;
}

// A link's message, with the name it carries (none: without IFLA_IFNAME).
Message linkMessage(uint16_t type, int index, const char *name) {
    Message m(type);
    m.extra<ifinfomsg>().ifi_index = index;
    if (name != nullptr)
        m.text(IFLA_IFNAME, name);
    return m;
}

NetEvent address(const char *interface) {
    return {Kind::Address, interface};
}
NetEvent link(const char *interface) {
    return {Kind::Link, interface};
}
const NetEvent kSystem{Kind::System, {}};

// The message is a function so that it is built only when its row runs. An empty want means that
// the message must cause no event at all.
struct Case {
    const char *name;
    std::function<Message()> message;
    std::optional<NetEvent> want;
};

void expectCases(const std::vector<Case> &cases) {
    // EXPECT_EQ goes on after a mismatch, so one run shows every wrong row by its name.
    for (const Case &c : cases)
        EXPECT_EQ(c.message().classified(), c.want) << c.name;
}

} // namespace

TEST(NetlinkClassify, AddressesCarryTheirInterface) {
    expectCases({
        {"a /24 address", [] { return addressMessage(RTM_NEWADDR, AF_INET, kStormIndex, "10.99.3.7", 24); },
         address("storm0")},
        {"its removal", [] { return addressMessage(RTM_DELADDR, AF_INET, kStormIndex, "10.99.3.7", 24); },
         address("storm0")},
        {"the removal of the probe's subnet",
         [] { return addressMessage(RTM_DELADDR, AF_INET, kStormIndex, "192.0.2.9", 24); }, kSystem},
        {"a subnet off the octets",
         [] { return addressMessage(RTM_NEWADDR, AF_INET, kStormIndex, "10.1.0.5", 29); }, address("storm0")},
        {"only IFA_ADDRESS",
         [] { return addressMessage(RTM_NEWADDR, AF_INET, kStormIndex, "10.99.3.7", 24, IFA_ADDRESS); },
         address("storm0")},
        {"a /32 address", [] { return addressMessage(RTM_NEWADDR, AF_INET, kStormIndex, "10.99.3.7", 32); },
         address("storm0")},
        {"the probe address (the way out changes)",
         [] { return addressMessage(RTM_NEWADDR, AF_INET, kStormIndex, "192.0.2.1", 32); }, kSystem},
        {"a subnet that holds the probe address",
         [] { return addressMessage(RTM_NEWADDR, AF_INET, kStormIndex, "192.0.1.5", 22); }, kSystem},
        {"an interface the kernel no longer knows",
         [] { return addressMessage(RTM_NEWADDR, AF_INET, 99, "10.99.3.7", 24); }, kSystem},
        {"an interface whose name is not safe to pass on",
         [] { return addressMessage(RTM_NEWADDR, AF_INET, kUnsafeIndex, "10.99.3.7", 24); }, kSystem},
        {"an IPv6 address",
         [] { return addressMessage(RTM_NEWADDR, AF_INET6, kStormIndex, "10.99.3.7", 64); }, std::nullopt},
    });
}

// A route as the kernel announces the one to a new /24 on storm0, changed by EDIT.
Message route(const std::function<void(RouteSpec &)> &edit) {
    RouteSpec spec;
    // The edit has to run before the message is built, because length, oif and tableAttribute
    // decide which attributes exist.
    edit(spec);
    return routeMessage(spec);
}

TEST(NetlinkClassify, RoutesThatComeWithAnAddressAreAddressEvents) {
    const auto inLocal = [](uint8_t type, const char *destination) {
        return route([=](RouteSpec &r) {
            r.table = RT_TABLE_LOCAL;
            r.type = type;
            r.scope = RT_SCOPE_HOST;
            r.destination = destination;
            r.length = 32;
        });
    };
    expectCases({
        {"the route to the subnet", [] { return route([](RouteSpec &) {}); }, address("storm0")},
        {"the route to the subnet gone", [] { return route([](RouteSpec &r) { r.message = RTM_DELROUTE; }); },
         address("storm0")},
        {"the same, its table as an attribute",
         [] {
             return route([](RouteSpec &r) {
                 r.table = RT_TABLE_COMPAT;
                 r.tableAttribute = RT_TABLE_MAIN;
             });
         },
         address("storm0")},
        {"its own address in table local", [=] { return inLocal(RTN_LOCAL, "10.99.3.7"); },
         address("storm0")},
        {"its broadcast address", [=] { return inLocal(RTN_BROADCAST, "10.99.3.255"); }, address("storm0")},
        {"the probe address in table local", [=] { return inLocal(RTN_LOCAL, "192.0.2.1"); }, kSystem},
        {"a subnet route that holds the probe address",
         [] {
             return route([](RouteSpec &r) {
                 r.destination = "192.0.0.0";
                 r.length = 22;
             });
         },
         kSystem},
        {"a route without an interface", [] { return route([](RouteSpec &r) { r.oif.reset(); }); }, kSystem},
    });
}

// Another program's routes cost the service nothing unless this computer's way out may take them or they
// are in a table of the service's own.
TEST(NetlinkClassify, OnlyRoutesTheWayOutOrTheCoresTablesDependOnHaveTheSystemRead) {
    // Protocol and scope are what set these routes apart from the kernel's subnet route, which
    // would be an Address event. They are set before the edit, so a case could still override
    // them.
    const auto other = [](const std::function<void(RouteSpec &)> &edit) {
        return route([&](RouteSpec &r) {
            r.protocol = RTPROT_STATIC;
            r.scope = RT_SCOPE_UNIVERSE;
            edit(r);
        });
    };
    // With length 0 this makes a default route in the given table. Such a route counts in any
    // table, so 51820 gives System here, while an ordinary /24 in table 52 gives nothing.
    const auto inTable = [=](uint32_t table, uint8_t length = 24) {
        return other([=](RouteSpec &r) {
            r.table = RT_TABLE_COMPAT;
            r.tableAttribute = table;
            r.length = length;
        });
    };
    const auto to = [=](const char *destination, uint8_t length) {
        return other([=](RouteSpec &r) {
            r.destination = destination;
            r.length = length;
        });
    };
    expectCases({
        {"another program's route to a network", [=] { return other([](RouteSpec &) {}); }, std::nullopt},
        {"and its removal", [=] { return other([](RouteSpec &r) { r.message = RTM_DELROUTE; }); },
         std::nullopt},
        {"in another table", [=] { return inTable(52); }, std::nullopt},
        {"without an interface (several ways)", [=] { return other([](RouteSpec &r) { r.oif.reset(); }); },
         std::nullopt},
        {"a default route", [=] { return to("0.0.0.0", 0); }, kSystem},
        {"a default route of another table", [=] { return inTable(51820, 0); }, kSystem},
        {"a VPN's half of the addresses that holds the probe address", [=] { return to("128.0.0.0", 1); },
         kSystem},
        {"the other half", [=] { return to("0.0.0.0", 1); }, std::nullopt},
        {"a route to the probe address", [=] { return to("192.0.2.1", 32); }, kSystem},
        {"a route in a table of ours", [=] { return inTable(17799); }, kSystem},
        {"the first of ours", [=] { return inTable(17701); }, kSystem},
        {"the one after our last", [=] { return inTable(17800); }, std::nullopt},
        {"the subnet route of an address, in a table of ours",
         [] {
             // Being in one of the core's tables outweighs being a subnet route: with the main
             // table this same route would be an Address event for storm0.
             return route([](RouteSpec &r) {
                 r.table = RT_TABLE_COMPAT;
                 r.tableAttribute = 17799;
             });
         },
         kSystem},
        {"an IPv6 default route",
         [] {
             return route([](RouteSpec &r) {
                 r.family = AF_INET6;
                 r.length = 0;
             });
         },
         std::nullopt},
    });
}

TEST(NetlinkClassify, RulesLinksAndTheProbe) {
    // The probe rule needs both IPv4 and the mark. An IPv6 rule still counts as a Rule, unlike
    // IPv6 addresses and routes, which are dropped. For links the name in the message comes before
    // the lookup by index: index 99 is unknown yet gives veth7, and a rename gives storm9 although
    // nameOf() still says storm0. Only a link without a name is looked up.
    expectCases({
        {"the probe rule", [] { return ruleMessage(RTM_NEWRULE, AF_INET, kProbeMark); },
         NetEvent{Kind::Probe, {}}},
        {"its removal", [] { return ruleMessage(RTM_DELRULE, AF_INET, kProbeMark); },
         NetEvent{Kind::Probe, {}}},
        {"another rule", [] { return ruleMessage(RTM_DELRULE, AF_INET, std::nullopt); },
         NetEvent{Kind::Rule, {}}},
        {"another mark", [] { return ruleMessage(RTM_NEWRULE, AF_INET, 7); }, NetEvent{Kind::Rule, {}}},
        {"an IPv6 rule, even with the mark", [] { return ruleMessage(RTM_DELRULE, AF_INET6, kProbeMark); },
         NetEvent{Kind::Rule, {}}},
        {"a link", [] { return linkMessage(RTM_NEWLINK, kStormIndex, "storm0"); }, link("storm0")},
        {"a link gone, by the name it had", [] { return linkMessage(RTM_DELLINK, 99, "veth7"); },
         link("veth7")},
        {"a link renamed: its new name", [] { return linkMessage(RTM_NEWLINK, kStormIndex, "storm9"); },
         link("storm9")},
        {"a link without its name", [] { return linkMessage(RTM_NEWLINK, kSideIndex, nullptr); },
         link("eth0.100")},
        {"nor a name the kernel knows", [] { return linkMessage(RTM_NEWLINK, 99, nullptr); }, kSystem},
        {"a link whose name is not safe to pass on", [] { return linkMessage(RTM_NEWLINK, 3, "a;b"); },
         kSystem},
        {"a message of no interest", [] { return Message(NLMSG_DONE); }, std::nullopt},
    });
}

// A message cut short of its own header says something changed, not what.
TEST(NetlinkClassify, AMessageShorterThanItsHeaderHasTheSystemRead) {
    for (uint16_t type : {RTM_NEWLINK, RTM_NEWADDR, RTM_NEWROUTE, RTM_NEWRULE}) {
        // No extra() call follows, so the length stops at the netlink header and the kind's own
        // header is absent. The type is still one that matters, so the answer is System, whereas
        // the equally short NLMSG_DONE above gives nothing.
        Message m(type);
        EXPECT_EQ(m.classified(), kSystem) << type;
    }
}

TEST(NetlinkClassify, InterfaceNamesFollowTheAppsRule) {
    // The two functions are compared with each other, not with fixed answers, so a change to one
    // rule has to be made in the other too. The names of 15 and 16 characters stand on either side
    // of Linux's limit, which is 16 bytes with the closing null.
    for (const char *name : {"eth0", "eth0.100", "br-lan.77", "wg0-mullvad", "a_b", "123456789012345",
                             "1234567890123456", "", "-x", ".x", "a b", "a/b", "a:b", "a*b", "a$b", "é"})
        EXPECT_EQ(CoreEvents::isSafeInterfaceName(name), InterfaceName::isValid(name)) << name;
}
