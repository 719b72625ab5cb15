#include "ui/ManualSetupGuideSheet.h"

#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "foundation/QtText.h"
#include "foundation/Texts.h"
#include "ui/Button.h"
#include "ui/CopyableValueRow.h"
#include "ui/DeviceIcon.h"
#include "ui/FittingScroll.h"
#include "ui/SegmentButton.h"
#include "ui/ViewKit.h"

#include <QButtonGroup>
#include <QPainter>

namespace {

// The body's tallest, on a screen with room for it.
constexpr double kBodyUpper = 620;

// A numbered step: the number in a tinted circle, the title and its detail.
class StepRow : public SettingsRow {
public:
    StepRow(int number, const ManualGuide::Step &step) {
        content()->setSpacing(10);
        content()->setAlignment(Qt::AlignTop);
        auto *circle = new NumberCircle(number);
        content()->addWidget(circle, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto *title = new Label(TextStyle::callout);
        title->setStyle(TextStyle::callout, QFont::DemiBold);
        title->setWrap(Label::Wrap::lines);
        title->setText(step.title);
        auto *detail = new Label(TextStyle::callout, {ColorName::secondaryLabel});
        detail->setWrap(Label::Wrap::lines);
        detail->setSelectable(Label::Select::yes);
        detail->setText(step.detail);
        texts->addWidget(title);
        texts->addWidget(detail);
        content()->addLayout(texts, 1);
    }

private:
    class NumberCircle : public QWidget {
    public:
        explicit NumberCircle(int n) : n_(n) {
            setFixedSize(22, 22);
            setAccessibleName(QString::number(n));
        }

    protected:
        void paintEvent(QPaintEvent *) override {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            QColor fill = Theme::color(ColorName::accent, Theme::isDark() ? 0.22 : 0.14);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawEllipse(QRectF(rect()));
            p.setPen(Theme::textColor(ColorName::accent, 1.0, fill));
            p.setFont(TextStyles::font(TextStyle::caption, QFont::DemiBold));
            p.drawText(QRectF(rect()).translated(0, 1), Qt::AlignCenter, QString::number(n_));
        }

    private:
        int n_;
    };
};

} // namespace

ManualSetupGuideSheet::ManualSetupGuideSheet(ManualGuideTarget target, GatewayModel &gateway,
                                             ConfigSource config, std::function<void()> onClose,
                                             QWidget *parent)
    : Sheet(parent), target_(std::move(target)), gateway_(gateway), config_(std::move(config)),
      platform_(ManualGuide::guess(target_.name)), header_(new SheetHeader),
      segments_(new QButtonGroup(this)), scroll_(new FittingScroll(300, 470, 5)), warning_(new NoticeBanner),
      turnOn_(new Button({}, Button::Style::prominent)), values_(new SettingsSection),
      steps_(new SettingsSection), done_(new Button({}, Button::Style::prominent)) {
    header_->setIcon(DeviceIcon::symbol(target_.name, false, false), {ColorName::accent});
    auto *segmentRow = new QWidget;
    auto *segmentLayout = new QHBoxLayout(segmentRow);
    segmentLayout->setContentsMargins(0, 0, 0, 0);
    segmentLayout->setSpacing(0);
    for (ManualGuidePlatform p : kAllGuidePlatforms) {
        auto *b = new SegmentButton;
        segments_->addButton(b, static_cast<int>(p));
        segmentLayout->addWidget(b);
    }
    segments_->setExclusive(true);

    auto *body = new QVBoxLayout(scroll_->body());
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(14);
    warning_->actions()->insertWidget(0, turnOn_);
    body->addWidget(warning_);
    body->addWidget(values_);
    body->addWidget(steps_);

    auto *footer = new SheetFooter;
    footer->buttons()->addStretch(1);
    footer->buttons()->addWidget(done_);

    column()->addWidget(header_);
    column()->addWidget(segmentRow);
    addBody(scroll_);
    scroll_->setScreenBound(kBodyUpper);
    column()->addWidget(footer);
    setWidths(520, 560, 640);
    setDefaultButton(done_);
    // No field to type in: the keyboard starts at the platform switch, at the top.
    setInitialFocus(segment(platform_));
    setCancelAction(onClose);

    connect(done_, &QPushButton::clicked, this, [onClose] { onClose(); });
    connect(turnOn_, &QPushButton::clicked, this, [this] { gateway_.turnOn(); });
    // The checked segment is the platform, however it became checked (a click, the arrow keys, the action
    // of assistive technology).
    connect(segments_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            setPlatform(static_cast<ManualGuidePlatform>(id));
    });
    connect(&gateway_, &GatewayModel::changed, this, &ManualSetupGuideSheet::refresh);
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this,
            &ManualSetupGuideSheet::refresh);
    refresh();
}

QToolButton *ManualSetupGuideSheet::segment(ManualGuidePlatform platform) const {
    return static_cast<QToolButton *>(segments_->button(static_cast<int>(platform)));
}

void ManualSetupGuideSheet::setPlatform(ManualGuidePlatform platform) {
    if (platform == platform_)
        return;
    platform_ = platform;
    refresh();
}

void ManualSetupGuideSheet::refresh() {
    header_->setTitle(L::guide::sheetTitle(target_.name));
    header_->setSubtitle(target_.ip);
    setWindowTitle(toQString(L::guide::sheetTitle(target_.name)));
    for (ManualGuidePlatform p : kAllGuidePlatforms) {
        segment(p)->setText(toQString(ManualGuide::segmentTitle(p)));
        segment(p)->setChecked(p == platform_);
    }
    scroll_->setMaxHeight(
        FittingScroll::screenBound(FittingScroll::mainScreenHeight(), 210 + 120, kBodyUpper, 240, 470));

    warning_->setVisible(!gateway_.isOn());
    warning_->set(
        loc("guide.gatewayOffWarning",
            "Gateway on this computer is currently off — turn it on so this device can reach the internet."),
        {ColorName::orange}, sym("exclamationmark.triangle.fill"));
    turnOn_->setText(loc("common.turnOnCorvane", "Turn On Corvane"));
    turnOn_->setEnabled(!gateway_.busy());

    std::optional<Networks::ManualGatewayConfig> config = config_ ? config_(target_.ip) : std::nullopt;
    values_->setVisible(config.has_value());
    values_->setTitle(loc("guide.valuesToEnter", "Values to Enter"));
    // The value rows are made again only when the values or the language change, so a copy
    // confirmation survives a change of the gateway's state.
    ResolvedLanguage language = LanguageStore::resolved();
    if (!shownConfig_ || *shownConfig_ != config || shownLanguage_ != language) {
        shownConfig_ = config;
        shownLanguage_ = language;
        values_->card()->clearRows();
        if (config) {
            using Field = CopyableValueRow::Field;
            values_->card()->addRow(new CopyableValueRow(Field::ipAddress, config->deviceIP));
            values_->card()->addRow(new CopyableValueRow(Field::subnetMask, config->subnetMask));
            values_->card()->addRow(new CopyableValueRow(Field::routerGateway, config->gatewayIP));
            values_->card()->addRow(new CopyableValueRow(Field::dns, config->dns));
        }
    }

    steps_->setTitle(loc("guide.stepByStep", "Step-by-Step Instructions"));
    steps_->setFooter(ManualGuide::revertHint(platform_));
    steps_->card()->clearRows();
    std::vector<ManualGuide::Step> list =
        ManualGuide::steps(platform_, ManualGuide::values(config, target_.ip));
    for (std::size_t i = 0; i < list.size(); ++i)
        steps_->card()->addRow(new StepRow(static_cast<int>(i) + 1, list[i]));

    done_->setText(loc("common.done", "Done"));
}
