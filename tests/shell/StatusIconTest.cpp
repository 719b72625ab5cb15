// The drawn tray icon, read back pixel by pixel at four pixels per point: where the arch runs, how faint
// the off state is, and that the dot shows only when something needs attention.
#include "shell/AppIcon.h"
#include "shell/CorvaneStatusIcon.h"
#include "shell/TrayPanel.h"
#include "ui/Theme.h"

#include "UiTestSupport.h"

#include <QPixmap>

#include <gtest/gtest.h>

namespace {

constexpr int kScale = 4;
constexpr int kPixels = static_cast<int>(CorvaneStatusIcon::kSide) * kScale;

// The alpha at a point given in the mark's own coordinates (origin bottom left, y upwards).
int alphaAt(const QImage &image, double x, double y) {
    return qAlpha(
        image.pixel(static_cast<int>(x * kScale), static_cast<int>((CorvaneStatusIcon::kSide - y) * kScale)));
}

struct Icons {
    QImage active = CorvaneStatusIcon::render(MenuBarIconState::active, kPixels);
    QImage off = CorvaneStatusIcon::render(MenuBarIconState::off, kPixels);
    QImage warning = CorvaneStatusIcon::render(MenuBarIconState::warning, kPixels);
};

// Points on the drawing: the arch's top and one of its legs, inside the mark, the dot's centre, and a
// point on the circle below the arch's centre, where an arch drawn the wrong way round would pass.
constexpr QPointF kArchTop{9, 15.7};
constexpr QPointF kArchLeg{3.9, 8};
constexpr QPointF kMarkInside{9.8, 6.0};
constexpr QPointF kDot{15.35, 15.35};
constexpr QPointF kBelowArch{7.26, 5.81};

} // namespace

TEST(StatusIcon, ArchRunsOverTheTopAndNotUnderIt) {
    Icons icons;
    for (const QImage *image : {&icons.active, &icons.warning}) {
        EXPECT_EQ(alphaAt(*image, kArchTop.x(), kArchTop.y()), 255);
        EXPECT_EQ(alphaAt(*image, kArchLeg.x(), kArchLeg.y()), 255);
        EXPECT_EQ(alphaAt(*image, kBelowArch.x(), kBelowArch.y()), 0);
        // The corners stay empty: the mark sits inside its square.
        EXPECT_EQ(alphaAt(*image, 0.5, 17.5), 0);
        EXPECT_EQ(alphaAt(*image, 17.5, 0.5), 0);
    }
}

TEST(StatusIcon, OffStateIsFaintActiveIsSolid) {
    Icons icons;
    EXPECT_EQ(alphaAt(icons.active, kMarkInside.x(), kMarkInside.y()), 255);
    EXPECT_NEAR(alphaAt(icons.off, kArchTop.x(), kArchTop.y()), CorvaneStatusIcon::kArchAlphaOff * 255, 2);
    EXPECT_NEAR(alphaAt(icons.off, kArchLeg.x(), kArchLeg.y()), CorvaneStatusIcon::kArchAlphaOff * 255, 2);
    EXPECT_NEAR(alphaAt(icons.off, kMarkInside.x(), kMarkInside.y()), CorvaneStatusIcon::kMarkAlphaOff * 255,
                2);
}

TEST(StatusIcon, DotOnlyWhenWarning) {
    Icons icons;
    EXPECT_EQ(alphaAt(icons.warning, kDot.x(), kDot.y()), 255);
    EXPECT_EQ(alphaAt(icons.active, kDot.x(), kDot.y()), 0);
    EXPECT_EQ(alphaAt(icons.off, kDot.x(), kDot.y()), 0);
    // Apart from the dot, warning and active are the same drawing.
    QImage withoutDot = icons.warning;
    for (int y = 0; y < kPixels; ++y)
        for (int x = 0; x < kPixels; ++x)
            if (x >= 13.2 * kScale && y <= (18 - 13.2) * kScale)
                withoutDot.setPixel(x, y, icons.active.pixel(x, y));
    EXPECT_EQ(withoutDot, icons.active);
}

// The ink follows the panel the tray host describes, never the window's appearance: light unless the
// host draws its icons dark, which only a light panel does.
TEST(StatusIcon, InkIsLightUnlessTheHostSaysItsPanelIsLight) {
    struct Case {
        std::optional<QColor> foreground;
        QColor ink;
    };
    const Case cases[] = {
        {std::nullopt, Qt::white},             // no host says anything: panels are mostly dark
        {QColor(0xEE, 0xEE, 0xEC), Qt::white}, // a dark panel's light icons
        {QColor(0x2E, 0x34, 0x36), Qt::black}, // a light panel's dark icons
    };
    for (const Case &c : cases)
        EXPECT_EQ(CorvaneStatusIcon::inkFor(c.foreground), c.ink)
            << (c.foreground ? c.foreground->name().toStdString() : "none");
}

TEST(StatusIcon, TrayColoursGiveTheForegroundOrNothing) {
    EXPECT_EQ(TrayPanel::parseColors({0xFFFF, 0x8080, 0, 0xFFFF, 0, 0}), QColor(0xFF, 0x80, 0x00));
    EXPECT_EQ(TrayPanel::parseColors({0x2E2E, 0x3434, 0x3636}), QColor(0x2E, 0x34, 0x36));
    EXPECT_EQ(TrayPanel::parseColors({0xFFFF, 0xFFFF}), std::nullopt);
    EXPECT_EQ(TrayPanel::parseColors({}), std::nullopt);
}

TEST(StatusIcon, TrayIconIsMadeOncePerStateAndDrawnInThePanelsInk) {
    const QIcon &first = CorvaneStatusIcon::image(MenuBarIconState::warning);
    EXPECT_EQ(&first, &CorvaneStatusIcon::image(MenuBarIconState::warning));
    EXPECT_NE(first.cacheKey(), CorvaneStatusIcon::image(MenuBarIconState::active).cacheKey());
    // Without a tray host that describes its panel (no X server here), in white whatever the window's
    // appearance.
    for (Scheme scheme : {Scheme::light, Scheme::dark}) {
        Theme::force(scheme);
        for (int side : {16, 22, 24, 48}) {
            QImage image = first.pixmap(QSize(side, side), 1.0).toImage();
            ASSERT_EQ(image.size(), QSize(side, side)) << side;
            // The dot's centre is fully inked.
            QColor dot = image.pixelColor(static_cast<int>(kDot.x() / 18 * side),
                                          static_cast<int>((18 - kDot.y()) / 18 * side));
            EXPECT_EQ(dot.alpha(), 255) << side;
            EXPECT_EQ(dot.lightness(), 255) << side;
        }
    }
    UiTest::keepShot(first.pixmap(QSize(64, 64), 1.0).toImage(), "tray-icon");
    Theme::force(Scheme::light);
}

// The application's icon: the white mark stands on an opaque blue square whose rounded corners and
// margin leave the image's corners clear, at the small size a window list asks for as at the large one.
TEST(AppIcon, WhiteMarkOnABlueRoundedSquare) {
    for (int pixels : {32, 256}) {
        SCOPED_TRACE(pixels);
        QImage icon = AppIcon::render(pixels);
        UiTest::keepShot(icon, "app-icon-" + std::to_string(pixels));
        ASSERT_EQ(icon.size(), QSize(pixels, pixels));
        EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(icon.pixel(pixels - 1, pixels - 1)), 0);
        QColor edge = icon.pixelColor(pixels / 2, pixels * 10 / 100);
        EXPECT_EQ(edge.alpha(), 255);
        EXPECT_GT(edge.blue(), 200);
        EXPECT_LT(edge.red(), 80);
        int white = 0;
        for (int y = 0; y < pixels; ++y)
            for (int x = 0; x < pixels; ++x)
                if (QColor c = icon.pixelColor(x, y); c.red() > 230 && c.green() > 230 && c.blue() > 230)
                    ++white;
        EXPECT_GT(white, pixels * pixels / 50) << "no mark on the square";
    }
}
