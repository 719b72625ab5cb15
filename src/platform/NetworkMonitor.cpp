/*
 * Kernel messages serve only as a wake-up: their contents are dropped and the interface list is
 * read afresh. The constructor binds the socket and gives it to a notifier, which runs drain to
 * empty the queue and emit the new key. If the socket cannot be opened or bound, only the first,
 * queued report is emitted.
 */
#include "platform/NetworkMonitor.h"

#include <QSocketNotifier>
#include <QTimer>

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

NetworkMonitor::NetworkMonitor(QObject *parent) : QObject(parent) {
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd_ >= 0) {
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    if (fd_ >= 0) {
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &NetworkMonitor::drain);
    }
    // Like the platform's path monitors, the current path is reported once at the start.
    QTimer::singleShot(0, this, [this] { emit pathChanged(currentKey()); });
}

NetworkMonitor::~NetworkMonitor() {
    // The notifier must go before its descriptor is closed; left to the QObject parent, it would
    // be deleted after this body and still watch a closed descriptor.
    delete notifier_;
    if (fd_ >= 0)
        ::close(fd_);
}

void NetworkMonitor::drain() {
    char buffer[8192];
    while (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    emit pathChanged(currentKey());
}

std::string NetworkMonitor::currentKey() {
    std::vector<std::string> names;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs *entry = list; entry; entry = entry->ifa_next) {
            unsigned flags = entry->ifa_flags;
            if (!entry->ifa_name || (flags & IFF_LOOPBACK) || !(flags & IFF_UP) || !(flags & IFF_RUNNING))
                continue;
            std::string name = entry->ifa_name;
            // getifaddrs yields an entry per address, so eth0 with an IPv4 and an IPv6 address
            // appears more than once but is named once.
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
        }
        ::freeifaddrs(list);
    }
    std::string key = names.empty() ? "unsatisfied|" : "satisfied|";
    for (std::size_t i = 0; i < names.size(); ++i)
        key += (i ? "," : "") + names[i];
    return key;
}
