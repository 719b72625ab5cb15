// The two render modes of the real program, run as a user would start them from a terminal without a
// display: private home, settings and temporary folders, a platform and scale factor in the environment
// that the modes must ignore. Checks the result lines, the images and that nothing of the user's state
// was read, written or left behind.
#include "support/FixtureFiles.h"
#include "support/TempDir.h"
#include "support/TestApp.h"

#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ModeResult {
    int exitCode = -1;
    std::vector<std::string> lines; // the mode's result lines, in order
    std::string err;
};

// A stored selection the main window would not keep (no such device in the fixtures): a run that read
// the user's settings would rewrite it.
constexpr const char *kStoredSettings = "[General]\nsidebar.selection=f:10.99.99.99\n";

class RenderModes : public ::testing::Test {
protected:
    void SetUp() override {
        TestSupport::app();
        for (const char *d : {"home", "config", "data", "tmp"})
            fs::create_directories(root.path() / d);
        TestSupport::writeFile(settingsFile(), kStoredSettings);
    }

    fs::path settingsFile() const { return root.path() / "config" / "Corvane" / "Corvane.ini"; }
    std::string out(const std::string &name = "out") const { return root.str(name); }

    // Runs the program with one mode flag; `scale` goes into QT_SCALE_FACTOR.
    ModeResult run(const std::string &flag, const std::string &outDir, const char *scale = "1.5") const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "QT_SCREEN_SCALE_FACTORS"})
            env.remove(name);
        env.insert("HOME", QString::fromStdString(root.str("home")));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(root.str("config")));
        env.insert("XDG_DATA_HOME", QString::fromStdString(root.str("data")));
        env.insert("TMPDIR", QString::fromStdString(root.str("tmp")));
        // Without a display this platform cannot start: the modes must choose their own.
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("QT_SCALE_FACTOR", scale);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(QString::fromStdString(root.str("home")));
        p.start(CORVANE_EXE, {QString::fromStdString(flag), QString::fromStdString(outDir)});
        EXPECT_TRUE(p.waitForFinished(120000)) << flag;
        ModeResult r;
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.err = p.readAllStandardError().toStdString();
        const std::string prefix = flag.substr(2) + ": ";
        std::istringstream in(r.err);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0)
                r.lines.push_back(line);
        return r;
    }

    // Nothing was left in the temporary folder, and the stored settings are as they were.
    void expectNoTraces() const {
        EXPECT_TRUE(fs::is_empty(root.path() / "tmp"));
        EXPECT_EQ(TestSupport::readFile(settingsFile()), kStoredSettings);
        std::vector<std::string> configEntries;
        for (const auto &e : fs::recursive_directory_iterator(root.path() / "config"))
            configEntries.push_back(e.path().lexically_relative(root.path() / "config").string());
        EXPECT_EQ(configEntries, (std::vector<std::string>{"Corvane", "Corvane/Corvane.ini"}));
        EXPECT_TRUE(fs::is_empty(root.path() / "data"));
    }

    TestSupport::TempDir root{"cv-render-modes-"};
};

std::vector<std::string> linesOf(const std::string &mode, const char *result,
                                 const std::vector<std::string> &names) {
    std::vector<std::string> lines;
    for (const std::string &n : names)
        lines.push_back(mode + ": " + result + " " + n);
    return lines;
}

QImage load(const std::string &dir, const std::string &file) {
    return QImage(QString::fromStdString((fs::path(dir) / file).string()));
}

// Distinct colours of a sample of the image, capped.
int colours(const QImage &image) {
    std::set<QRgb> seen;
    for (int y = 0; y < image.height() && seen.size() < 64; y += 3)
        for (int x = 0; x < image.width() && seen.size() < 64; x += 3)
            seen.insert(image.pixel(x, y));
    return static_cast<int>(seen.size());
}

const std::vector<std::string> kSelfTestRenders = {"main",
                                                   "detail-device",
                                                   "detail-found",
                                                   "sheet-bypass-confirm",
                                                   "detail-empty",
                                                   "sheet-credentials",
                                                   "sheet-review",
                                                   "sheet-running",
                                                   "sheet-failed",
                                                   "sheet-failed-steps",
                                                   "sheet-review-gateway-off",
                                                   "sheet-rollback",
                                                   "sheet-adopt"};

const std::vector<std::string> kDocsImages = {"overview-dark.png", "device-routing-dark.png",
                                              "menubar-dark.png"};

TEST_F(RenderModes, SelfTestRendersEveryViewAtItsSizeAndLeavesNoTrace) {
    ModeResult r = run("--self-test-ui", out());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.lines, linesOf("self-test-ui", "ok", kSelfTestRenders)) << r.err;

    // Fixed frames, one pixel per point whatever QT_SCALE_FACTOR says; a sheet takes its ideal width
    // (500 for the confirmation, 560 for the setup sheet) and the height its content needs.
    struct Size {
        int width;
        int height; // 0: the content decides, only more than 50
    };
    auto expected = [](const std::string &name) -> Size {
        if (name == "main")
            return {960, 640};
        if (name == "detail-device")
            return {640, 900};
        if (name == "detail-found" || name == "detail-empty")
            return {640, 420};
        if (name == "sheet-bypass-confirm")
            return {500, 0};
        return {560, 0};
    };
    for (const std::string &name : kSelfTestRenders) {
        QImage image = load(out(), name + ".png");
        ASSERT_FALSE(image.isNull()) << name;
        Size want = expected(name);
        EXPECT_EQ(image.width(), want.width) << name;
        if (want.height)
            EXPECT_EQ(image.height(), want.height) << name;
        else
            EXPECT_GT(image.height(), 50) << name;
        EXPECT_GT(colours(image), 16) << name;
    }
    // The eight setup-sheet states differ in height: the sheets really fit their content.
    EXPECT_NE(load(out(), "sheet-running.png").height(), load(out(), "sheet-failed-steps.png").height());
    expectNoTraces();
}

TEST_F(RenderModes, OutputFolderThatIsAFileFailsEveryRender) {
    const std::string blocked = out("blocked");
    TestSupport::writeFile(blocked, "not a folder");
    struct Case {
        const char *flag;
        std::vector<std::string> names;
    };
    for (const Case &c : {Case{"--self-test-ui", kSelfTestRenders}, Case{"--render-docs", kDocsImages}}) {
        ModeResult r = run(c.flag, blocked);
        EXPECT_EQ(r.exitCode, 1) << c.flag;
        EXPECT_EQ(r.lines, linesOf(std::string(c.flag).substr(2), "FAIL", c.names)) << r.err;
        EXPECT_EQ(TestSupport::readFile(blocked), "not a folder");
    }
    expectNoTraces();
}

TEST_F(RenderModes, SelfTestMakesAMissingOutputFolderWithItsParents) {
    const std::string nested = out("a/b/c");
    ModeResult r = run("--self-test-ui", nested, "1");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(fs::path(nested) / "main.png"));
}

// The blue of the tinted switches (its upper half), far enough from the style's own accent
// (#0A84FF) that an untinted switch does not match.
bool tintBlue(QRgb c) {
    const int dr = qRed(c) - 26, dg = qGreen(c) - 143, db = qBlue(c) - 255;
    return qAlpha(c) == 255 && std::sqrt(dr * dr + dg * dg + db * db) < 8;
}

TEST_F(RenderModes, DocumentationImagesAreCardsAtTwoPixelsPerPoint) {
    for (const char *scale : {"1", "1.5"}) {
        SCOPED_TRACE(scale);
        const std::string dir = out(std::string("docs-") + scale);
        ModeResult r = run("--render-docs", dir, scale);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.lines, linesOf("render-docs", "ok", kDocsImages)) << r.err;

        // The windows are cards 28 points in from the left and 24 from the top; the panel hangs under a
        // 30-point strip with an 8-point gap, in a column of its 304 points plus 28 on each side.
        struct Image {
            const char *file;
            int width;
            int height; // 0: the panel's content decides
            QPoint cardCorner;
        };
        for (const Image &want : {Image{"overview-dark.png", 1992, 1292, {56, 48}},
                                  Image{"device-routing-dark.png", 1992, 1308, {56, 48}},
                                  Image{"menubar-dark.png", 720, 0, {56, 132}}}) {
            QImage image = load(dir, want.file).convertToFormat(QImage::Format_ARGB32);
            ASSERT_FALSE(image.isNull()) << want.file;
            EXPECT_EQ(image.width(), want.width) << want.file;
            if (want.height)
                EXPECT_EQ(image.height(), want.height) << want.file;
            else
                EXPECT_GT(image.height(), 400) << want.file;
            // Transparent margin around the card, an opaque card inside it.
            for (QPoint corner : {QPoint(0, 0), QPoint(image.width() - 1, 0), QPoint(0, image.height() - 1),
                                  QPoint(image.width() - 1, image.height() - 1)})
                EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << want.file;
            // The card's own corners are rounded off: at the card's corner point it is not yet opaque.
            EXPECT_LT(qAlpha(image.pixel(want.cardCorner)), 255) << want.file;
            EXPECT_EQ(qAlpha(image.pixel(want.cardCorner + QPoint(40, 40))), 255) << want.file;
            EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255) << want.file;
            EXPECT_GT(colours(image), 16) << want.file;
            int blue = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    blue += tintBlue(image.pixel(x, y));
            EXPECT_GT(blue, 50) << want.file;
        }
        expectNoTraces();
    }
}

} // namespace
