// The device sheets' decisions without widgets: the setup sheet's header, primary button and review
// texts, the removal footer, and the add sheet's suggestion, checks and automatic filling.
#include "ui/SheetLogic.h"

#include <gtest/gtest.h>

using Mode = SessionMode;

// Only rollback puts the device's name in the subtitle, joined to the address by a middle dot;
// setup and adopt show the bare address. Comparing a whole Header pins symbol, colour, title and
// subtitle together.
TEST(SetupSheetLogic, HeaderPerMode) {
    EXPECT_EQ(SetupSheetLogic::header(Mode::setup, "Desk", "192.168.1.5"),
              (SetupSheetLogic::Header{"desktopcomputer", ColorName::accent, "Connect via This Computer",
                                       "192.168.1.5"}));
    EXPECT_EQ(SetupSheetLogic::header(Mode::rollback, "Desk", "192.168.1.5"),
              (SetupSheetLogic::Header{"arrow.uturn.backward.circle.fill", ColorName::orange,
                                       "Restore Direct Internet", "Desk · 192.168.1.5"}));
    EXPECT_EQ(SetupSheetLogic::header(Mode::adopt, "Desk", "192.168.1.5"),
              (SetupSheetLogic::Header{"plus.circle.fill", ColorName::accent, "Add to List", "192.168.1.5"}));
}

TEST(SetupSheetLogic, PrimaryButtonEnabledPerMode) {
    struct Case {
        Mode mode;
        const char *user;
        bool needsPassword;
        const char *password;
        bool loginUnknown;
        bool enabled;
    };
    // Setup wants a valid login plus a password when one is needed, unless the login is
    // undetected. Rollback has no such exception: with needsPassword set and no password it stays
    // disabled even for an unknown login. Adopt does not wait for a password, but an invalid login
    // still disables it.
    const Case cases[] = {
        {Mode::setup, "bob", false, "", false, true},
        {Mode::setup, "bob", true, "", false, false},
        {Mode::setup, "bob", true, "pw", false, true},
        // An undetected login is first tried with the key alone.
        {Mode::setup, "bob", true, "", true, true},
        {Mode::setup, "", false, "", true, false},
        {Mode::setup, "-bob", false, "", false, false},
        {Mode::rollback, "bob", true, "", true, false},
        {Mode::rollback, "bob", true, "pw", false, true},
        {Mode::rollback, "bob", false, "", false, true},
        {Mode::adopt, "bob", true, "", false, true},
        {Mode::adopt, "b ob", false, "", false, false},
    };
    // The rows have no names, so a failure prints the inputs to tell which row it was.
    for (const Case &c : cases)
        EXPECT_EQ(
            SetupSheetLogic::primaryEnabled(c.mode, c.user, c.needsPassword, c.password, c.loginUnknown),
            c.enabled)
            << static_cast<int>(c.mode) << " " << c.user << " " << c.needsPassword << c.password
            << c.loginUnknown;
}

TEST(SetupSheetLogic, HostCardAndTechnicalDetails) {
    // With no preflight result yet, each helper has a neutral answer instead of failing on the
    // empty optional.
    EXPECT_EQ(SetupSheetLogic::hostName(std::nullopt), "?");
    EXPECT_EQ(SetupSheetLogic::hostSystem(std::nullopt), "");
    EXPECT_FALSE(SetupSheetLogic::alreadyRouting(std::nullopt));
    EXPECT_TRUE(SetupSheetLogic::technicalDetails(std::nullopt, "192.168.1.10", "bob").empty());

    // The second profile carries quotes in its name and an empty fourth column; neither may break
    // the parsing or the list of names.
    PreflightInfo info = PreflightInfo::parse("hostname=lab-box\nos=Debian GNU/Linux 12\nvia_gw=1\n"
                                              "profile=u1|Wired connection 1|ethernet|eth0|default\n"
                                              "profile=u2|Office \"LAN\"|ethernet||default\n");
    EXPECT_EQ(SetupSheetLogic::hostName(info), "lab-box");
    EXPECT_EQ(SetupSheetLogic::hostSystem(info), "Debian GNU/Linux 12");
    EXPECT_TRUE(SetupSheetLogic::alreadyRouting(info));
    // Only the exact value 1 counts. Another word, a leading space or a missing key all read as
    // not routing.
    for (const char *other : {"via_gw=0\n", "via_gw=yes\n", "via_gw= 1\n", ""})
        EXPECT_FALSE(SetupSheetLogic::alreadyRouting(PreflightInfo::parse(other))) << other;
    // A result without a hostname gives an empty name; the question mark is kept for having no
    // result at all.
    EXPECT_EQ(SetupSheetLogic::hostName(PreflightInfo::parse("os=x\n")), "");

    std::vector<std::string> details = SetupSheetLogic::technicalDetails(info, std::nullopt, "bob");
    // The elements below are read by index, so a shorter list has to stop the test here.
    ASSERT_EQ(details.size(), 5u);
    EXPECT_EQ(details[0], "Network profiles to be updated: \"Wired connection 1\", \"Office \"LAN\"\".");
    // The compared prefix is exactly 30 characters long and ends after the question mark that
    // stands in for the unknown address of this computer.
    EXPECT_EQ(details[1].substr(0, 30), "Default gateway will become ? ");
    EXPECT_EQ(details[3],
              "This computer's SSH key will be authorized for bob and /usr/local/sbin/corvane-setup "
              "will be installed.");
    EXPECT_EQ(SetupSheetLogic::technicalDetails(PreflightInfo::parse(""), "192.168.1.10", "bob")[0],
              "Network profiles to be updated: .");
}

TEST(RemoveSheetLogic, FooterAndSubtitleByHowTheDeviceCame) {
    // viaApp has three states. Unset and false both lead to the plain footer; only true offers to
    // restore first.
    Device d;
    d.ip = "192.168.1.20";
    d.name = "Desk";
    EXPECT_EQ(RemoveSheetLogic::footer(d), RemoveSheetLogic::Footer::removeOnly);
    EXPECT_EQ(RemoveSheetLogic::subtitle(d), "192.168.1.20");
    d.viaApp = false;
    EXPECT_EQ(RemoveSheetLogic::footer(d), RemoveSheetLogic::Footer::removeOnly);
    d.viaApp = true;
    d.user = "bob";
    EXPECT_EQ(RemoveSheetLogic::footer(d), RemoveSheetLogic::Footer::restoreFirst);
    EXPECT_EQ(RemoveSheetLogic::subtitle(d), "bob@192.168.1.20");
    // A login with a space in it fails the username check, so the subtitle falls back to the
    // address, just as it does for an empty login.
    d.user = "not valid";
    EXPECT_EQ(RemoveSheetLogic::subtitle(d), "192.168.1.20");
}

TEST(ManualAddLogic, SuggestionFollowsThePrimaryLan) {
    EXPECT_EQ(ManualAddLogic::suggestion(std::string("192.168.7.31")), "192.168.7.20");
    EXPECT_EQ(ManualAddLogic::suggestion(std::string("10.0.0.7")), "10.0.0.20");
    EXPECT_EQ(ManualAddLogic::suggestion(std::nullopt), "192.168.1.20");
}

TEST(ManualAddLogic, AddEnabledOnTrimmedFields) {
    EXPECT_TRUE(ManualAddLogic::canAdd(" 192.168.1.50\n", ""));
    EXPECT_TRUE(ManualAddLogic::canAdd("192.168.1.50", " bob "));
    // Trimming helps only at the ends. A last number of 255, a public address and a space inside
    // the login are still refused.
    EXPECT_FALSE(ManualAddLogic::canAdd("192.168.1.255", ""));
    EXPECT_FALSE(ManualAddLogic::canAdd("8.8.8.8", ""));
    EXPECT_FALSE(ManualAddLogic::canAdd("192.168.1.50", "b ob"));
}

TEST(ManualAddLogic, ChecksInOrder) {
    const Phrase outside =
        Phrase::verbatim("Address is outside this computer's local network (192.168.1.0/24).");
    auto text = [](const std::optional<Phrase> &p) { return p ? std::optional(p->text()) : std::nullopt; };
    // All three problems are present here. The address problem passed in wins, then the login,
    // then the duplicate, as the next two calls show by taking one away each time.
    EXPECT_EQ(ManualAddLogic::problem(outside, "-bad", true), outside);
    EXPECT_EQ(text(ManualAddLogic::problem(std::nullopt, "-bad", true)), "Invalid username.");
    EXPECT_EQ(text(ManualAddLogic::problem(std::nullopt, "bob", true)),
              "This device is already in the list.");
    EXPECT_EQ(ManualAddLogic::problem(std::nullopt, "", false), std::nullopt);
}

TEST(ManualAddLogic, AutomaticValuesFollowTheAddressUntilTheUserEdits) {
    using ManualAddLogic::AutoField;
    AutoField f;
    // The result is an instruction for the field: a text to write, an empty string to clear it, or
    // nullopt to leave it alone.
    EXPECT_EQ(f.filled("192.168.1.2", std::string("pi")), "pi");
    EXPECT_TRUE(f.automatic());
    // The same answer again changes nothing.
    EXPECT_EQ(f.filled("192.168.1.2", std::string("pi")), std::nullopt);
    // Another address: the value of the old one goes at once, before any answer.
    EXPECT_EQ(f.addressChanged("192.168.1.25"), "");
    // The first call already cleared the value and noted the address, so repeating it has nothing
    // left to do.
    EXPECT_EQ(f.addressChanged("192.168.1.25"), std::nullopt);
    EXPECT_EQ(f.filled("192.168.1.25", std::string("bob")), "bob");
    // No match for an address clears what was filled for it.
    EXPECT_EQ(f.filled("192.168.1.25", std::nullopt), "");
    EXPECT_EQ(f.filled("192.168.1.25", std::nullopt), std::nullopt);
    // The user's own text is never replaced or cleared.
    f.edited("mine");
    // Once edited by hand, the field takes neither answers nor address changes, though both calls
    // name addresses that differ from the last one.
    EXPECT_EQ(f.filled("192.168.1.2", std::string("pi")), std::nullopt);
    EXPECT_EQ(f.addressChanged("192.168.1.3"), std::nullopt);
    EXPECT_EQ(f.text(), "mine");
    // Emptied by the user, the field may be filled again.
    f.edited("");
    // An empty edit hands the field back, so an answer for the current address is written again.
    EXPECT_EQ(f.filled("192.168.1.3", std::string("pi")), "pi");
}
