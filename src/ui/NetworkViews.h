// This computer's networks: the text block of one network, the networks section of the This Computer
// page and the confirmation asked before a device may bypass the VPN.
#pragma once

#include "networks/NetworkList.h"
#include "ui/Sheet.h"
#include "ui/ViewKit.h"

#include <functional>

class Button;

class NetworkRowText : public QWidget {
    Q_OBJECT
public:
    explicit NetworkRowText(QWidget *parent = nullptr);
    void setNetwork(const Networks::ThisComputerNetwork &network);
    Label *titleLabel() const { return title_; }

private:
    Label *title_;
    Label *status_;
    QVBoxLayout *facts_;
};

// One network row: its symbol, its text and what stands at the trailing edge.
class NetworkRow : public SettingsRow {
    Q_OBJECT
public:
    explicit NetworkRow(const Networks::ThisComputerNetwork &network, QWidget *parent = nullptr);
    void setNetwork(const Networks::ThisComputerNetwork &network);
    // The "Default" pill of the row that carries this computer's own traffic.
    void setDefault(bool isDefault);
    NetworkRowText *text() const { return text_; }

private:
    SymbolView *symbol_;
    NetworkRowText *text_;
    StatusPill *pill_;
};

class NetworksSection : public SettingsSection {
    Q_OBJECT
public:
    explicit NetworksSection(QWidget *parent = nullptr);
    void setSnapshot(const Networks::NetworkSnapshot &snapshot);
    const Networks::NetworkSnapshot &snapshot() const { return snapshot_; }

private:
    void rebuild();

    Networks::NetworkSnapshot snapshot_;
};

// Asked before a device may leave through a physical network while this computer uses a VPN.
// Return and Escape both cancel: allowing takes a click on Allow.
class BypassConfirmSheet : public Sheet {
    Q_OBJECT
public:
    BypassConfirmSheet(std::string deviceName, std::string network, std::function<void()> onConfirm,
                       std::function<void()> onCancel, QWidget *parent = nullptr);

    Button *allowButton() const { return allow_; }
    Button *cancelButton() const { return cancel_; }
    SheetHeader *header() const { return header_; }
    Label *body() const { return body_; }

private:
    void refresh();

    std::string deviceName_;
    std::string network_;
    SheetHeader *header_;
    SettingsSection *section_;
    Label *body_;
    Button *cancel_;
    Button *allow_;
};
