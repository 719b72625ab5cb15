/*
 * Shows the address, mask, gateway and DNS of a config as rows of a settings section, with an
 * optional link to the guide in its header. The constructor builds the rows once; setConfig and a
 * change of language go through refresh, which refills them in place. LinkButton measures and
 * paints itself, and its size hint and painting share the same distances.
 */
#include "ui/ManualGatewaySetupSection.h"

#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "foundation/QtText.h"
#include "ui/CopyableValueRow.h"
#include "ui/FocusRing.h"

#include <QPainter>

namespace {

// Room around the link's symbol and words for the focus ring.
constexpr int kRingRoomX = 5;
constexpr int kRingRoomY = 3;
constexpr double kRingRadius = 6;

} // namespace

ManualGatewaySetupSection::ManualGatewaySetupSection(Networks::ManualGatewayConfig config,
                                                     std::optional<std::string> title,
                                                     std::function<void()> onOpenGuide, QWidget *parent)
    : SettingsSection(parent), config_(std::move(config)), title_(std::move(title)) {
    // The order here is fixed by refresh, which addresses the rows by index 0 to 3. A field moved
    // or inserted here needs the same change there, or values appear under the wrong label.
    for (CopyableValueRow::Field field :
         {CopyableValueRow::Field::ipAddress, CopyableValueRow::Field::subnetMask,
          CopyableValueRow::Field::routerGateway, CopyableValueRow::Field::dns}) {
        rows_.push_back(new CopyableValueRow(field, {}));
        card()->addRow(rows_.back());
    }
    if (onOpenGuide) {
        auto *link = new LinkButton(sym("questionmark.circle"));
        connect(link, &QAbstractButton::clicked, this, [onOpenGuide] { onOpenGuide(); });
        guide_ = link;
        setHeaderAccessory(link);
    }
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this,
            &ManualGatewaySetupSection::refresh);
    refresh();
}

void ManualGatewaySetupSection::setConfig(Networks::ManualGatewayConfig config) {
    config_ = std::move(config);
    refresh();
}

void ManualGatewaySetupSection::refresh() {
    // A title passed to the constructor stays as given; only the default one follows the language.
    setTitle(title_.value_or(loc("detail.deviceNetworkSettings", "Device Network Settings")));
    setFooter(loc("detail.deviceNetworkSettingsHint",
                  "Enter these values in the device's Wi-Fi settings (Manual IP "
                  "and Manual DNS). Traffic will then route through this computer."));
    rows_[0]->setValue(config_.deviceIP);
    rows_[1]->setValue(config_.subnetMask);
    rows_[2]->setValue(config_.gatewayIP);
    rows_[3]->setValue(config_.dns);
    // Without a guide callback guide_ is null, the cast gives null too, and the label is skipped.
    if (auto *link = qobject_cast<LinkButton *>(guide_))
        link->setLabel(loc("detail.setupGuide", "Setup Guide"));
}

LinkButton::LinkButton(std::string symbol, QWidget *parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)) {
    setFont(TextStyles::font(TextStyle::callout));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LinkButton::setLabel(std::string_view text) {
    setText(toQString(text));
    // The fixed size policy takes the size from sizeHint, which depends on the text, so the layout
    // must ask again after a change.
    updateGeometry();
}

QSize LinkButton::sizeHint() const {
    // Across: ring room on both sides, 14 for the symbol, a gap of 4, the words and 2 spare. Words
    // 60 wide give 10 + 14 + 4 + 60 + 2 = 90; a font height of 17 gives 17 + 6 = 23.
    QFontMetrics fm(font());
    return {2 * kRingRoomX + 14 + 4 + fm.horizontalAdvance(text()) + 2,
            std::max(16, fm.height()) + 2 * kRingRoomY};
}

void LinkButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // The link's words in the accent, deepened until they read at 4.5:1; hovering underlines them.
    QColor c = Theme::textColor(ColorName::accent);
    Symbols::paint(p, QRectF(kRingRoomX, 0, 14, height()), symbol_, 12, c);
    QFont f = font();
    f.setUnderline(hovered_);
    p.setFont(f);
    p.setPen(c);
    // The 18 is the symbol's 14 plus the gap of 4 from sizeHint. At a width of 90 the text starts
    // at 23 and has 62 left, its 60 and the spare 2.
    const double textLeft = kRingRoomX + 18;
    p.drawText(QRectF(textLeft, 0, width() - textLeft - kRingRoomX, height()),
               Qt::AlignLeft | Qt::AlignVCenter, text());
    FocusRing::paintIfShown(p, *this, QRectF(rect()), kRingRadius, Theme::groundUnder(*this));
}

void LinkButton::enterEvent(QEnterEvent *) {
    // The flag is read only while painting, so each change needs update to become visible.
    hovered_ = true;
    update();
}

void LinkButton::leaveEvent(QEvent *) {
    hovered_ = false;
    update();
}
