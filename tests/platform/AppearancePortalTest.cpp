// The desktop's light or dark preference read from a settings portal on a bus of the test's own: the first
// answer, the change signal, and portals that say nothing or something odd.
#include "platform/AppearancePortal.h"

#include "support/PrivateBus.h"
#include "support/TestApp.h"

#include <QDBusMessage>
#include <QSignalSpy>

#include <gtest/gtest.h>

using Preference = AppearancePortal::Preference;

namespace {

class AppearancePortalTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestSupport::app();
        ASSERT_FALSE(bus.address().isEmpty()) << "no dbus-daemon";
    }
    // Waits for the portal's answer (or signal) to reach `portal`.
    bool settles(AppearancePortal &portal, std::optional<Preference> wanted) {
        return TestSupport::waitUntil([&] { return portal.preference() == wanted; });
    }
    TestSupport::PrivateBus bus;
};

} // namespace

TEST(AppearancePortalValues, OneIsDarkTwoIsLightAnythingElseIsNoPreference) {
    struct Case {
        QVariant value;
        Preference expected;
    };
    const Case cases[] = {
        {QVariant::fromValue(1u), Preference::dark},
        {QVariant::fromValue(2u), Preference::light},
        {QVariant::fromValue(0u), Preference::none},
        {QVariant::fromValue(7u), Preference::none},
        {QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(1u)))), Preference::dark},
        {QVariant(QStringLiteral("dark")), Preference::none},
        {QVariant(), Preference::none},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AppearancePortal::fromValue(c.value), c.expected) << c.value.typeName();
}

TEST_F(AppearancePortalTest, ReadsThePreferenceAndFollowsItsChanges) {
    TestSupport::FakeAppearancePortal fake(bus.connect("desktop"), QVariant::fromValue(1u));
    ASSERT_TRUE(fake.registered());
    AppearancePortal portal(bus.connect("app"));
    QSignalSpy changed(&portal, &AppearancePortal::changed);
    EXPECT_TRUE(settles(portal, Preference::dark));

    fake.change("org.freedesktop.appearance", "color-scheme", QVariant::fromValue(2u));
    EXPECT_TRUE(settles(portal, Preference::light));
    // Another setting changing says nothing about this one.
    fake.change("org.freedesktop.appearance", "accent-color", QVariant::fromValue(1u));
    fake.change("org.gnome.desktop.interface", "color-scheme", QVariant::fromValue(1u));
    fake.change("org.freedesktop.appearance", "color-scheme", QVariant::fromValue(0u));
    EXPECT_TRUE(settles(portal, Preference::none));
    EXPECT_EQ(changed.size(), 3);
}

TEST_F(AppearancePortalTest, APortalWithoutTheSettingOrNoPortalLeavesItUnknown) {
    TestSupport::FakeAppearancePortal fake(bus.connect("desktop"), std::nullopt);
    ASSERT_TRUE(fake.registered());
    AppearancePortal portal(bus.connect("app"));
    // The refusal arrives as a reply like any answer; a call made after it is answered after it.
    QDBusConnection app = QDBusConnection(QStringLiteral("app"));
    app.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetId"));
    TestSupport::runEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(portal.preference(), std::nullopt);
    // The setting appears later (the portal was started): its change signal is followed.
    fake.change("org.freedesktop.appearance", "color-scheme", QVariant::fromValue(1u));
    EXPECT_TRUE(settles(portal, Preference::dark));

    AppearancePortal unconnected(QDBusConnection(QStringLiteral("no such connection")));
    EXPECT_EQ(unconnected.preference(), std::nullopt);
}
