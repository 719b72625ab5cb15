// Tells when this computer's network path changes: a netlink socket (links, IPv4 addresses, routes)
// watched on the main thread. Each change is reported with a key made of the link state and the names
// of the interfaces that are up, so listeners can ignore events that changed nothing they care about.
#pragma once

#include <QObject>

#include <string>

class QSocketNotifier;

class NetworkMonitor : public QObject {
    Q_OBJECT

public:
    explicit NetworkMonitor(QObject *parent = nullptr);
    ~NetworkMonitor() override;

    // Whether the kernel accepted the subscription (no events otherwise).
    bool active() const { return fd_ >= 0; }

    // "satisfied|eth0,wlan0" or "unsatisfied|": up (and running) interfaces other than loopback,
    // in the kernel's order.
    static std::string currentKey();

signals:
    // After every batch of kernel messages, with the key read then; the first comes at once.
    void pathChanged(const std::string &key);

private:
    void drain();

    int fd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
};
