// The small components every page and sheet is built from: headers, pills, settings cards and rows,
// notice banners and sheet chrome. They show what their owner hands them and hold no model state;
// colours are named and resolved when painted, so light and dark follow at once.
#pragma once

#include "ui/Label.h"
#include "ui/Switch.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QLineEdit;

// Fill and outline opacities of a tinted surface, light / dark.
struct SurfaceTint {
    double fillLight, fillDark, outlineLight, outlineDark;
};

// Layouts without margins of their own unless given, as the views stack them.
namespace Layouts {
QVBoxLayout *column(QWidget *owner, int spacing, QMargins margins = {});
QVBoxLayout *column(int spacing, QMargins margins = {});
QHBoxLayout *row(QWidget *owner, int spacing);
QHBoxLayout *row(int spacing);
} // namespace Layouts

namespace Surfaces {
inline constexpr SurfaceTint kIconBadge{0.12, 0.18, 0.20, 0.30};
inline constexpr SurfaceTint kPill{0.12, 0.16, 0.18, 0.28};
inline constexpr SurfaceTint kBanner{0.08, 0.13, 0.22, 0.28};
inline constexpr SurfaceTint kSidebarBadge{0.12, 0.18, 0.18, 0.28};

// The fill of a surface tinted in `color`, in the scheme in force (what text on the surface stands on).
QColor fill(const QColor &color, SurfaceTint tint);
// A rounded rectangle (radius < 0: a capsule) filled and outlined (0.5 wide unless given, inside) in `color`.
void paint(QPainter &p, const QRectF &rect, double radius, const QColor &color, SurfaceTint tint);
void paint(QPainter &p, const QRectF &rect, double radius, const QColor &fill, const QColor &outline,
           double lineWidth = 0.5);
} // namespace Surfaces

// A tinted rounded square with a symbol in it (page, sheet and sidebar headers).
class IconBadge : public QWidget {
    Q_OBJECT
public:
    IconBadge(int side, double radius, double symbolSize, SurfaceTint surface, QWidget *parent = nullptr);
    void setSymbol(std::string name);
    void setTint(Tint tint);
    const std::string &symbol() const { return symbol_; }
    Tint tint() const { return tint_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    int side_;
    double radius_;
    double symbolSize_;
    SurfaceTint surface_;
    std::string symbol_;
    Tint tint_;
};

class StatusPill : public QWidget {
    Q_OBJECT
public:
    explicit StatusPill(QWidget *parent = nullptr);
    void setText(std::string_view text);
    void setColor(Tint color);
    QString text() const { return text_; }
    Tint color() const { return color_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString text_;
    Tint color_;
};

class HeaderSwitchControl : public QWidget {
    Q_OBJECT
public:
    explicit HeaderSwitchControl(QWidget *parent = nullptr);
    void setCaption(std::string_view caption);
    void setHelpText(std::string_view help);
    Switch *control() const { return switch_; }
    Label *captionLabel() const { return caption_; }

private:
    Switch *switch_;
    Label *caption_;
};

class DetailHeader : public QWidget {
    Q_OBJECT
public:
    explicit DetailHeader(QWidget *parent = nullptr);
    void setIcon(std::string name, Tint tint);
    void setTitle(std::string_view title);
    void setSubtitle(std::string_view subtitle);
    // No text: no pill; an empty text still shows the pill with its dot.
    void setBadge(std::optional<std::string> text, Tint color);
    // The trailing control; the header takes ownership.
    void setTrailing(QWidget *trailing);
    // A widget under the subtitle, in line with it (a command to copy); the header takes ownership. It
    // comes after the trailing control in the reading order.
    void setDetail(QWidget *detail);

    IconBadge *icon() const { return icon_; }
    ElidingLabel *titleLabel() const { return title_; }
    Label *subtitleLabel() const { return subtitle_; }
    StatusPill *pill() const { return pill_; }

private:
    IconBadge *icon_;
    ElidingLabel *title_;
    StatusPill *pill_;
    Label *subtitle_;
    QHBoxLayout *row_;
    QHBoxLayout *detailRow_;
    QWidget *trailing_ = nullptr;
};

// The white (or faintly light) rounded card of a settings section. Rows added to it are separated by
// dividers; a divider shows only between two visible rows, so rows may come and go.
class SettingsCard : public QWidget, public PaintsGround {
    Q_OBJECT
public:
    explicit SettingsCard(QWidget *parent = nullptr);
    QColor paintedGround() const override;
    void addRow(QWidget *row);
    // Removes and deletes every row.
    void clearRows();
    // Removes and deletes the rows after the first `keep`.
    void truncateRows(std::size_t keep);
    const std::vector<QWidget *> &rows() const { return rows_; }
    void updateDividers();

protected:
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QVBoxLayout *layout_;
    std::vector<QWidget *> rows_;
    std::vector<QWidget *> dividers_; // dividers_[i] stands before rows_[i + 1]
};

// A box on a rounded surface, filled and outlined in named colours; content goes into its own layout.
class TintedCard : public QWidget {
    Q_OBJECT
public:
    TintedCard(double radius, Tint fill, Tint outline, double lineWidth, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    double radius_;
    Tint fill_;
    Tint outline_;
    double lineWidth_;
};

// A full-width hairline in the separator colour at an opacity, inset left and right.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(double opacity, int inset = 0, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    double opacity_;
    int inset_;
};

// The divider between a card's rows, inset as the rows' content.
class SettingsDivider : public Divider {
    Q_OBJECT
public:
    explicit SettingsDivider(QWidget *parent = nullptr) : Divider(1.0, 14, parent) {}
    QSize sizeHint() const override { return {28, 1}; }
};

// A row of a card: margins 14 left and right, 10 above and below; content goes into `content()`.
class SettingsRow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsRow(QWidget *parent = nullptr);
    QHBoxLayout *content() const { return content_; }

private:
    QHBoxLayout *content_;
};

// The value of a value row: as wide as its text on one line when there is room for that, wrapping between
// words only when the row is short of room (a wrapped label's own hint would ask for a narrower box and
// wrap with room to spare).
class ValueLabel : public Label {
    Q_OBJECT
public:
    using Label::Label;
    QSize sizeHint() const override;
};

class SettingsValueRow : public SettingsRow {
    Q_OBJECT
public:
    SettingsValueRow(std::string_view label, std::string_view value, bool monospaced,
                     QWidget *parent = nullptr);
    void setLabel(std::string_view label);
    void setValue(std::string_view value);
    void setMonospaced(bool monospaced);
    Label *valueView() const { return value_; }

private:
    Label *label_;
    Label *value_;
};

class SettingsToggleRow : public SettingsRow {
    Q_OBJECT
public:
    explicit SettingsToggleRow(QWidget *parent = nullptr);
    void setTitle(std::string_view title);
    void setSubtitle(std::optional<std::string> subtitle);
    void setHelpText(std::optional<std::string> help);
    void setDisabled(bool disabled);
    Switch *control() const { return switch_; }
    Label *titleLabel() const { return title_; }
    Label *subtitleLabel() const { return subtitle_; }

private:
    Label *title_;
    Label *subtitle_;
    Switch *switch_;
};

class SettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSection(QWidget *parent = nullptr);
    void setTitle(std::optional<std::string> title);
    void setFooter(std::optional<std::string> footer);
    void setHeaderAccessory(QWidget *accessory);
    SettingsCard *card() const { return card_; }
    Label *titleLabel() const { return title_; }
    Label *footerLabel() const { return footer_; }

private:
    QWidget *header_;
    Label *title_;
    QHBoxLayout *headerRow_;
    SettingsCard *card_;
    Label *footer_;
};

// A coloured notice. An alert (an error the user must hear of) is an alert to assistive technology,
// named by its text, and is announced each time it shows or its text changes while it shows.
class NoticeBanner : public QWidget, public PaintsGround {
    Q_OBJECT
public:
    enum class Kind { notice, alert };

    explicit NoticeBanner(QWidget *parent = nullptr, Kind kind = Kind::notice);
    QColor paintedGround() const override;
    void set(std::string_view text, Tint color, std::string icon);
    void setText(std::string_view text);
    // A widget under the text (a command to copy); the banner takes ownership.
    void setDetail(QWidget *detail);
    // Announces a shown alert again: the same error raised once more keeps its text.
    void announce();
    Kind kind() const { return kind_; }
    // Buttons go here.
    QHBoxLayout *actions() const { return actions_; }
    Label *textLabel() const { return text_; }
    Tint color() const { return color_; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    // Names the banner by its text; a shown alert whose text changed is announced again.
    void textChanged();

    Kind kind_;
    Tint color_{ColorName::orange};
    SymbolView *icon_;
    Label *text_;
    QVBoxLayout *texts_;
    QHBoxLayout *actions_;
};

class SheetHeader : public QWidget {
    Q_OBJECT
public:
    explicit SheetHeader(QWidget *parent = nullptr);
    void setIcon(std::string name, Tint tint);
    void setTitle(std::string_view title);
    void setSubtitle(std::optional<std::string> subtitle);
    Label *titleLabel() const { return title_; }
    Label *subtitleLabel() const { return subtitle_; }

private:
    IconBadge *icon_;
    Label *title_;
    Label *subtitle_;
};

class SheetFieldRow : public SettingsRow {
    Q_OBJECT
public:
    SheetFieldRow(std::string_view label, QWidget *field, QWidget *parent = nullptr);
    void setLabel(std::string_view label);
    // A text field in the body font that shows where the focus is (TextField), as the sheets' fields are.
    static QLineEdit *textField();
    Label *label() const { return label_; }

private:
    Label *label_;
    QWidget *field_;
};

class SheetFooter : public QWidget {
    Q_OBJECT
public:
    explicit SheetFooter(QWidget *parent = nullptr);
    QHBoxLayout *buttons() const { return buttons_; }

private:
    QHBoxLayout *buttons_;
};
