// Desktop notifications against a notification service of the test's own on a private
// session bus, and without any bus: the caller never waits.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "NotificationBus.h"
#include "support/TempDir.h"
#include "ui/DesktopNotifier.h"

namespace {

// A bound on each wait for a broken run; a working run finishes well before it.
constexpr int kWaitMs = 10000;

class DesktopNotifierTest : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, so each test starts with a running private bus and
    // the test's notification service registered on it.
    void SetUp() override {
        ASSERT_TRUE(bus.Start()) << bus.Failure().toStdString();
        service = std::make_unique<TestSupport::NotificationService>(bus.Address());
        ASSERT_TRUE(service->Registered());
    }

    TestSupport::PrivateSessionBus bus;
    std::unique_ptr<TestSupport::NotificationService> service;
};

TEST_F(DesktopNotifierTest, SendsTheTextAndADefaultActionAndAClickRunsTheHandlerOnce) {
    Ui::DesktopNotifier notifier;
    QSignalSpy shown(&notifier, &Ui::DesktopNotifier::Shown);
    int clicks = 0;
    // Empty second argument; the handler counts clicks.
    notifier.Notify(QStringLiteral("甲图集 下载完成"), QString(), [&] { ++clicks; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() == 1; }, kWaitMs));
    ASSERT_EQ(service->Calls().size(), 1u);
    const TestSupport::NotifyCall& call = service->Calls()[0];
    EXPECT_EQ(call.summary, QStringLiteral("甲图集 下载完成"));
    // The program's own name goes out as the application name.
    EXPECT_EQ(call.appName, QStringLiteral("Tavrin图集管理系统"));
    // Actions go out as key and label pairs, so at least two entries; the first key must be
    // "default".
    ASSERT_GE(call.actions.size(), 2);
    EXPECT_EQ(call.actions[0], QStringLiteral("default"));
    // Shown carries the id the service assigned.
    EXPECT_EQ(shown.at(0).at(0).toUInt(), call.id);

    // Another action, or another notification's click, is not this one's.
    service->Click(call.id, QStringLiteral("other"));
    // An id no notification has.
    service->Click(call.id + 100);
    service->Click(call.id);
    // The count reaching exactly one means neither earlier click ran the handler.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicks == 1; }, kWaitMs));
    service->Click(call.id);
    // Gives a second click on the same notification time to arrive; the handler must still have
    // run only once.
    QTest::qWait(100);
    EXPECT_EQ(clicks, 1);
}

TEST_F(DesktopNotifierTest, NotifyReturnsBeforeTheServiceAnswersAndLaterOnesFollow) {
    // The service takes calls but answers none until Release.
    service->Hold();
    Ui::DesktopNotifier notifier;
    QSignalSpy shown(&notifier, &Ui::DesktopNotifier::Shown);
    int clicks = 0;
    notifier.Notify(QStringLiteral("甲图集 下载完成"), QString(), [&] { ++clicks; });
    notifier.Notify(QStringLiteral("乙图集 下载失败"), QString(), [&] { clicks += 10; });
    // The service has both calls and has answered neither: the sender went on meanwhile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->Calls().size() == 2; }, kWaitMs));
    // Shown waits for the service's answer, and none has come yet.
    EXPECT_EQ(shown.count(), 0);
    EXPECT_EQ(service->Calls()[1].summary, QStringLiteral("乙图集 下载失败"));

    service->Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() == 2; }, kWaitMs));
    // The count becomes 10 rather than 11, so clicking the second notification runs only its own
    // handler.
    service->Click(service->Calls()[1].id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicks == 10; }, kWaitMs));
}

TEST(DesktopNotifierWithoutServiceTest, ABusWithoutANotificationServiceShowsNothing) {
    TestSupport::PrivateSessionBus bus;
    ASSERT_TRUE(bus.Start()) << bus.Failure().toStdString();
    Ui::DesktopNotifier notifier;
    QSignalSpy shown(&notifier, &Ui::DesktopNotifier::Shown);
    bool clicked = false;
    notifier.Notify(QStringLiteral("甲图集 下载完成"), QString(), [&] { clicked = true; });
    // The window thread keeps turning while the bus answers that nobody is there.
    bool ticked = false;
    // A zero-delay timer fires only if the event loop keeps turning while the bus reports that no
    // service is there.
    QTimer::singleShot(0, [&] { ticked = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticked; }, kWaitMs));
    // Extra time for any late answer to arrive.
    QTest::qWait(200);
    EXPECT_EQ(shown.count(), 0);
    EXPECT_FALSE(clicked);
}

struct NoBusCase {
    const char* name;
    // True gives a bus address whose socket does not exist; false gives no address at all.
    bool setAddress;  // a bus address whose socket does not exist, or none at all
};

class DesktopNotifierNoBusTest : public ::testing::TestWithParam<NoBusCase> {};

TEST_P(DesktopNotifierNoBusTest, NothingHappensAndNothingWaits) {
    TestSupport::TempDir dir;
    // Both variables are saved so the test can put them back as they were.
    const QByteArray savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    if (GetParam().setAddress) {
        // The socket path is in a fresh temporary folder, so nothing listens there.
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + dir.Path().c_str() + "/no-bus");
    } else {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        // A runtime folder without a bus socket in it.
        qputenv("XDG_RUNTIME_DIR", QByteArray(dir.Path().c_str()));
        // With no address and an empty runtime folder, no session bus address can be found.
        EXPECT_TRUE(Ui::DesktopNotifier::SessionBusAddress().isEmpty());
    }
    {
        // The notifier lives in this inner block, so it is destroyed before the environment is
        // restored.
        Ui::DesktopNotifier notifier;
        QSignalSpy shown(&notifier, &Ui::DesktopNotifier::Shown);
        bool clicked = false;
        notifier.Notify(QStringLiteral("甲图集 下载完成"), QString(), [&] { clicked = true; });
        notifier.Notify(QStringLiteral("乙图集 下载完成"), QString(), [&] { clicked = true; });
        bool ticked = false;
        QTimer::singleShot(0, [&] { ticked = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return ticked; }, kWaitMs));
        QTest::qWait(100);
        EXPECT_EQ(shown.count(), 0);
        EXPECT_FALSE(clicked);
    }
    // Setting the saved value and then unsetting it when empty turns a variable that was unset, or
    // set to empty, back into an unset one.
    qputenv("DBUS_SESSION_BUS_ADDRESS", savedAddress);
    if (savedAddress.isEmpty()) qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    if (savedRuntime.isEmpty()) qunsetenv("XDG_RUNTIME_DIR");
}

// Runs the test once with each way of lacking a bus, named by the case.
INSTANTIATE_TEST_SUITE_P(Buses, DesktopNotifierNoBusTest,
                         ::testing::Values(NoBusCase{"AddressWithoutSocket", true}, NoBusCase{"NoAddressNoSocket", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
