// Every symbol the window names has a file in our set, and each file draws something.
#include "ui/Symbols.h"
#include "ui/DeviceIcon.h"
#include "ui/NetworkTexts.h"

#include "UiTestSupport.h"

#include <QPainter>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Names written as sym("...") anywhere in the program.
std::set<std::string> markedInCode() {
    std::set<std::string> names;
    // The raw string uses the delimiter re because the pattern itself contains )", which would end
    // a plain raw string early. Group 1 is the name without its quotes. Only a literal argument
    // matches, so a name passed through a variable is not collected.
    const std::regex marked(R"re(\bsym\("([^"]+)"\))re");
    for (const auto &entry : fs::recursive_directory_iterator(fs::path(CORVANE_SOURCE_DIR) / "src")) {
        auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".h")
            continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        std::string code = text.str();
        // The iterators and their matches point into code, so it has to be a named string that
        // outlives the loop.
        for (std::sregex_iterator it(code.begin(), code.end(), marked), end; it != end; ++it)
            names.insert((*it)[1]);
    }
    return names;
}

// Names the gateway model hands the window for its phases.
std::set<std::string> gatewaySymbols() {
    UiTest::TestGateway gw;
    std::set<std::string> names;
    using P = GatewayModel::Phase;
    // These names are chosen at run time, so they are read from the model itself. The list is
    // written by hand: a phase missing here goes unchecked.
    for (P phase : {P::off, P::starting, P::vpn, P::blocked, P::direct, P::stopping, P::stale}) {
        for (bool expected : {false, true}) {
            gw.model->setPhase(phase);
            gw.model->setVpnExpected(expected);
            names.insert(gw.model->iconName());
        }
    }
    return names;
}

std::set<std::string> filesInSet() {
    std::set<std::string> names;
    // Looks at the top folder only. stem() drops just the last extension, so a.b.svg gives a.b.
    for (const auto &entry : fs::directory_iterator(fs::path(CORVANE_SOURCE_DIR) / "resources" / "icons"))
        if (entry.path().extension() == ".svg")
            names.insert(entry.path().stem().string());
    return names;
}

} // namespace

TEST(Symbols, EveryNameUsedInCodeHasAFile) {
    std::set<std::string> used = markedInCode();
    // Counted before the gateway names join, so they cannot hide a scan that found too little and
    // left the loop below with almost nothing to check.
    ASSERT_GT(used.size(), 10u);
    for (const std::string &name : gatewaySymbols())
        used.insert(name);
    for (const std::string &name : used)
        EXPECT_TRUE(Symbols::exists(name)) << "no resources/icons/" << name << ".svg";
}

TEST(Symbols, EveryFileIsAValidDrawing) {
    std::set<std::string> files = filesInSet();
    ASSERT_GE(files.size(), 41u);
    for (const std::string &name : files) {
        QSvgRenderer renderer(Symbols::path(name));
        EXPECT_TRUE(renderer.isValid()) << name;
        // A file can parse as valid SVG and still paint nothing, so the rendered pixels are
        // checked too.
        QImage image = Symbols::pixmap(name, 24, Qt::black, 2).toImage();
        EXPECT_FALSE(Offscreen::isBlank(image)) << name << " draws nothing";
    }
}

TEST(Symbols, TintedAtPaintTimeAndCached) {
    QPixmap red = Symbols::pixmap("checkmark", 16, QColor(255, 0, 0), 2);
    QPixmap again = Symbols::pixmap("checkmark", 16, QColor(255, 0, 0), 2);
    // Equal keys mean both pixmaps share the same contents; a second rendering would have its own
    // key.
    EXPECT_EQ(red.cacheKey(), again.cacheKey());
    // Size 16 at scale 2 gives 32 device pixels.
    EXPECT_EQ(red.width(), 32);
    QImage image = red.toImage().convertToFormat(QImage::Format_ARGB32);
    bool sawRed = false;
    for (int y = 0; y < image.height() && !sawRed; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255) {
                // Only fully opaque pixels are compared, as smoothed edges are partly transparent.
                // The first one found ends both loops.
                EXPECT_EQ(qRed(image.pixel(x, y)), 255);
                EXPECT_EQ(qGreen(image.pixel(x, y)), 0);
                sawRed = true;
                break;
            }
    // Without an opaque pixel the colour checks above would never have run.
    EXPECT_TRUE(sawRed);
    EXPECT_TRUE(Symbols::pixmap("no.such.symbol", 16, Qt::black, 1).isNull());
}

// With CORVANE_UI_SHOTS set: one sheet of every symbol, to look at.
TEST(Symbols, ContactSheet) {
    std::set<std::string> files = filesInSet();
    int columns = 8;
    // Rounds up so a partly filled last row still fits: 41 files give 48 / 8 = 6 rows.
    int rows = static_cast<int>((files.size() + columns - 1) / columns);
    QImage sheet(columns * 64, rows * 64, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    int i = 0;
    for (const std::string &name : files) {
        // Fills row by row: index 10 lands in column 2, row 1, at (128, 64).
        QRectF cell((i % columns) * 64, (i / columns) * 64, 64, 64);
        // A 32 pixel symbol in a 64 pixel cell leaves 16 on each side; it ends at y 40, above the
        // label starting at 44.
        p.drawPixmap(cell.topLeft() + QPointF(16, 8), Symbols::pixmap(name, 32, Qt::black, 1));
        QFont f = p.font();
        f.setPixelSize(7);
        p.setFont(f);
        p.drawText(cell.adjusted(1, 44, -1, 0), Qt::AlignHCenter | Qt::TextWrapAnywhere,
                   QString::fromStdString(name));
        ++i;
    }
    p.end();
    UiTest::keepShot(sheet, "symbols");
}
