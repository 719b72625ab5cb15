#include "ui/NetworkViews.h"

#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "foundation/Texts.h"
#include "ui/Button.h"
#include "ui/FittingScroll.h"
#include "ui/NetworkTexts.h"
#include "ui/Spinner.h"

#include <QLabel>

// NetworkRowText

NetworkRowText::NetworkRowText(QWidget *parent)
    : QWidget(parent), title_(new Label(TextStyle::body)),
      status_(new Label(TextStyle::caption, {ColorName::secondaryLabel})), facts_(new QVBoxLayout) {
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    title_->setWrap(Label::Wrap::lines);
    l->addWidget(title_);
    l->addWidget(status_);
    facts_->setContentsMargins(0, 0, 0, 0);
    facts_->setSpacing(2);
    l->addLayout(facts_);
}

void NetworkRowText::setNetwork(const Networks::ThisComputerNetwork &n) {
    title_->setText(n.title());
    title_->setTint({n.up ? ColorName::label : ColorName::secondaryLabel});
    status_->setText(n.statusLine());
    std::vector<std::string> facts = n.facts();
    while (facts_->count() > static_cast<int>(facts.size()))
        delete facts_->takeAt(facts_->count() - 1)->widget();
    while (facts_->count() < static_cast<int>(facts.size())) {
        auto *fact = new Label(TextStyle::caption, {ColorName::secondaryLabel});
        fact->setWrap(Label::Wrap::lines);
        facts_->addWidget(fact);
    }
    for (std::size_t i = 0; i < facts.size(); ++i)
        static_cast<Label *>(facts_->itemAt(static_cast<int>(i))->widget())->setText(facts[i]);
}

// NetworkRow

NetworkRow::NetworkRow(const Networks::ThisComputerNetwork &network, QWidget *parent)
    : SettingsRow(parent), symbol_(new SymbolView({}, 15)), text_(new NetworkRowText), pill_(new StatusPill) {
    content()->setSpacing(10);
    symbol_->setBox({22, 22});
    content()->addWidget(symbol_, 0, Qt::AlignVCenter);
    content()->addWidget(text_, 1);
    content()->addSpacing(10);
    content()->addWidget(pill_, 0, Qt::AlignVCenter);
    pill_->setColor({ColorName::green});
    pill_->hide();
    setNetwork(network);
}

void NetworkRow::setNetwork(const Networks::ThisComputerNetwork &network) {
    symbol_->setSymbol(NetworkTexts::symbol(network));
    symbol_->setTint({NetworkTexts::symbolTint(network)});
    text_->setNetwork(network);
}

void NetworkRow::setDefault(bool isDefault) {
    pill_->setVisible(isDefault);
    pill_->setText(loc("network.defaultBadge", "Default"));
}

// NetworksSection

namespace {

SettingsRow *detectingRow() {
    auto *row = new SettingsRow;
    row->content()->setSpacing(8);
    row->content()->addWidget(new Spinner(Spinner::Size::small), 0, Qt::AlignVCenter);
    auto *text = new Label(TextStyle::body, {ColorName::secondaryLabel});
    text->setText(loc("network.detecting", "Detecting networks…"));
    row->content()->addWidget(text, 1);
    return row;
}

SettingsRow *localNetworkRow(const Networks::NetworkSnapshot &snap) {
    auto *row = new SettingsRow;
    row->content()->setSpacing(10);
    if (!snap.primary) {
        auto *icon = new SymbolView(sym("exclamationmark.triangle.fill"), 12, {ColorName::orange});
        auto *text = new Label(TextStyle::callout, {ColorName::orange});
        text->setWrap(Label::Wrap::lines);
        text->setText(loc("network.noLocalNetwork",
                          "No local network connection — devices cannot connect to this computer."));
        row->content()->addWidget(icon, 0, Qt::AlignTop);
        row->content()->addWidget(text, 1);
        return row;
    }
    auto *icon = new SymbolView(sym("network"), 15, {ColorName::secondaryLabel});
    icon->setBox({22, 22});
    row->content()->addWidget(icon, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new Label(TextStyle::body);
    title->setText(loc("network.localNetwork", "Local Network"));
    texts->addWidget(title);
    if (snap.router) {
        auto *subtitle = new Label(TextStyle::caption, {ColorName::secondaryLabel});
        subtitle->setWrap(Label::Wrap::lines);
        subtitle->setText(L::network::localNetworkSubtitle(*snap.router));
        texts->addWidget(subtitle);
    }
    row->content()->addLayout(texts, 1);
    auto *subnet = new Label(TextStyle::callout, {ColorName::secondaryLabel});
    subnet->setStyle(TextStyle::callout, std::nullopt, true);
    subnet->setSelectable(Label::Select::yes);
    subnet->setText(NetworkTexts::subnetText(*snap.primary));
    row->content()->addWidget(subnet, 0, Qt::AlignVCenter);
    return row;
}

} // namespace

NetworksSection::NetworksSection(QWidget *parent) : SettingsSection(parent) {
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this, &NetworksSection::rebuild);
    rebuild();
}

void NetworksSection::setSnapshot(const Networks::NetworkSnapshot &snapshot) {
    if (snapshot == snapshot_)
        return;
    snapshot_ = snapshot;
    rebuild();
}

void NetworksSection::rebuild() {
    setTitle(loc("network.sectionThisMacNetworks", "This Computer's Networks"));
    setFooter(NetworkTexts::networksFootnote(snapshot_));
    card()->clearRows();
    if (!snapshot_.loaded) {
        card()->addRow(detectingRow());
        return;
    }
    card()->addRow(localNetworkRow(snapshot_));
    if (snapshot_.networks.empty()) {
        auto *row = new SettingsRow;
        auto *text = new Label(TextStyle::callout, {ColorName::secondaryLabel});
        text->setText(loc("network.noInternetNetworks", "No internet-capable networks detected."));
        row->content()->addWidget(text, 1);
        card()->addRow(row);
        return;
    }
    for (const Networks::ThisComputerNetwork &n : snapshot_.networks) {
        auto *row = new NetworkRow(n);
        row->setDefault(snapshot_.thisComputerEgressIface && n.iface == *snapshot_.thisComputerEgressIface);
        card()->addRow(row);
    }
}

// BypassConfirmSheet

BypassConfirmSheet::BypassConfirmSheet(std::string deviceName, std::string network,
                                       std::function<void()> onConfirm, std::function<void()> onCancel,
                                       QWidget *parent)
    : Sheet(parent), deviceName_(std::move(deviceName)), network_(std::move(network)),
      header_(new SheetHeader), section_(new SettingsSection), body_(new Label(TextStyle::callout)),
      cancel_(new Button({}, Button::Style::bordered)),
      allow_(new Button({}, Button::Style::prominent, Button::Role::destructive)) {
    header_->setIcon(sym("exclamationmark.shield.fill"), {ColorName::orange});
    auto *scroll = new FittingScroll(40, 280, 5);
    auto *bodyLayout = new QVBoxLayout(scroll->body());
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    body_->setWrap(Label::Wrap::lines);
    auto *row = new SettingsRow;
    row->content()->addWidget(body_, 1);
    section_->card()->addRow(row);
    bodyLayout->addWidget(section_);
    allow_->setProminentTint(ColorName::orange);
    auto *footer = new SheetFooter;
    footer->buttons()->addStretch(1);
    footer->buttons()->addWidget(cancel_);
    footer->buttons()->addWidget(allow_);
    column()->addWidget(header_);
    addBody(scroll);
    column()->addWidget(footer);
    setWidths(460, 500, 560);
    setMaximumHeight(520);
    // A stray Return must never send a device's traffic outside the VPN: Cancel is the default.
    setDefaultButton(cancel_);
    setInitialFocus(cancel_);
    setCancelAction(onCancel);
    connect(cancel_, &QPushButton::clicked, this, [onCancel] { onCancel(); });
    connect(allow_, &QPushButton::clicked, this, [onConfirm] { onConfirm(); });
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this,
            &BypassConfirmSheet::refresh);
    refresh();
}

void BypassConfirmSheet::refresh() {
    header_->setTitle(loc("network.bypassTitle", "Allow bypassing VPN?"));
    header_->setSubtitle(deviceName_ + " · " + network_);
    section_->setFooter(loc("network.bypassNote",
                            "Other devices won't be affected. You can turn this switch off at any time."));
    body_->setText(L::network::bypassBody(NetworkTexts::straightQuotes(network_), deviceName_));
    cancel_->setText(loc("common.cancel", "Cancel"));
    allow_->setText(loc("network.bypassAllow", "Allow"));
    setWindowTitle(header_->titleLabel()->text());
}
