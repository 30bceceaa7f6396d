/*
 * Checks two steps of DesktopSession: reading the kind of session from environment variables, and
 * turning that kind plus a portal's interfaces into a trigger and a paste method. For the second
 * step a fake portal goes on the real session bus, queryPortal fills a Facts from it, and decide
 * works from those facts alone; the test checks the facts first and the decision after. The fake
 * answers on its own thread and connection, so its setup and teardown depend on their order.
 * Environment variables belong to the whole process, so cleanup resets them after each test.
 */
#include "DesktopSession.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>
#include <QThread>

namespace {

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// ExportAdaptors publishes the adaptor children of a registered object, so creating this child is
// what makes the interface exist on the bus. The interface name comes from the class info, and a
// client can read nothing but the version property.
class GlobalShortcutsAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)

public:
    explicit GlobalShortcutsAdaptor(QObject *parent) : QDBusAbstractAdaptor(parent) {}
    uint version() const { return 1; }
};

class RemoteDesktopAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.RemoteDesktop")
    Q_PROPERTY(uint version READ version)

public:
    explicit RemoteDesktopAdaptor(QObject *parent) : QDBusAbstractAdaptor(parent) {}
    uint version() const { return 2; }
};

/**
 * A desktop portal on the session bus under a name of its own, offering the chosen interfaces. It
 * answers from a thread of its own, because the code under test blocks the GUI thread while it asks.
 */
class SessionPortal
{
public:
    // The service name doubles as the name of a private connection. That makes the fake a separate
    // peer on the bus instead of sharing QDBusConnection::sessionBus() with the test.
    SessionPortal(const QString &service, bool globalShortcuts, bool remoteDesktop)
        : m_service(service)
        , m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, service))
    {
        // Has no parent, because moveToThread refuses an object that has one. The adaptors are
        // created as its children before the move, so they change thread together with it.
        m_root = new QObject;
        if (globalShortcuts)
            new GlobalShortcutsAdaptor(m_root);
        if (remoteDesktop)
            new RemoteDesktopAdaptor(m_root);
        m_thread.start();
        m_root->moveToThread(&m_thread);
        // The object goes up before the name, so a client that sees the name already finds the
        // interfaces. If the object cannot be registered, the name is not requested.
        m_registered = m_connection.registerObject(portalPath, m_root, QDBusConnection::ExportAdaptors)
            && m_connection.registerService(service);
    }
    // Withdraws the name and the object first, so no new call reaches m_root while it is being
    // deleted. The thread has to be finished before the members go, since destroying a running
    // QThread aborts the program.
    ~SessionPortal()
    {
        m_connection.unregisterService(m_service);
        m_connection.unregisterObject(portalPath);
        // Deletes the root and its adaptors in the thread they live in. The blocking call needs
        // that thread's event loop still running, so it must come before quit(); made from the
        // same thread it would deadlock.
        QMetaObject::invokeMethod(m_root, [root = m_root] { delete root; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
        QDBusConnection::disconnectFromBus(m_service);
    }
    [[nodiscard]] bool registered() const { return m_registered; }

private:
    QString m_service;
    QDBusConnection m_connection;
    QThread m_thread;
    // Owned by hand: it has no parent, and the destructor deletes it inside m_thread.
    QObject *m_root = nullptr;
    bool m_registered = false;
};

} // namespace

using Session = DesktopSession::SessionType;
using Trigger = DesktopSession::Trigger;
using Paste = DesktopSession::Paste;
// The data tables carry these enums as columns, and addColumn and QFETCH look types up in the
// metatype system.
Q_DECLARE_METATYPE(Session)
Q_DECLARE_METATYPE(Trigger)
Q_DECLARE_METATYPE(Paste)

class TestDesktopSession : public QObject
{
    Q_OBJECT

    QByteArray m_display;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "the session bus is part of the test session");
        m_display = qgetenv("DISPLAY");
    }
    // Runs after each data row as well, so the variables of one row do not reach the next.
    void cleanup()
    {
        qputenv("DISPLAY", m_display);
        qunsetenv("WAYLAND_DISPLAY");
        qunsetenv("XDG_SESSION_TYPE");
    }

    void sessionTypeFromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("sessionType");
        QTest::addColumn<QByteArray>("wayland");
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<Session>("expected");
        QTest::newRow("X11") << QByteArray("x11") << QByteArray() << QByteArray(":0") << Session::X11;
        // With no session type the display variables decide: no Wayland socket and ":0" give X11.
        QTest::newRow("X11 without a session type") << QByteArray() << QByteArray() << QByteArray(":0") << Session::X11;
        QTest::newRow("Wayland with XWayland") << QByteArray("wayland") << QByteArray("wayland-0") << QByteArray(":0") << Session::WaylandWithXWayland;
        QTest::newRow("Wayland socket without a session type") << QByteArray() << QByteArray("wayland-0") << QByteArray(":1") << Session::WaylandWithXWayland;
        QTest::newRow("Wayland only") << QByteArray("wayland") << QByteArray("wayland-0") << QByteArray() << Session::WaylandOnly;
        QTest::newRow("no display at all") << QByteArray("tty") << QByteArray() << QByteArray() << Session::None;
    }

    void sessionTypeFromEnvironment()
    {
        QFETCH(QByteArray, sessionType);
        QFETCH(QByteArray, wayland);
        QFETCH(QByteArray, display);
        QFETCH(Session, expected);
        // An empty column stands for a variable that is not set at all, which differs from one set
        // to an empty value.
        const auto set = [](const char *name, const QByteArray &value) {
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        };
        set("XDG_SESSION_TYPE", sessionType);
        set("WAYLAND_DISPLAY", wayland);
        set("DISPLAY", display);
        QCOMPARE(DesktopSession::sessionTypeFromEnvironment(), expected);
    }

    void decisionWithAPortalOnTheBus_data()
    {
        QTest::addColumn<Session>("session");
        QTest::addColumn<bool>("portal");
        QTest::addColumn<bool>("globalShortcuts");
        QTest::addColumn<bool>("remoteDesktop");
        QTest::addColumn<Trigger>("trigger");
        QTest::addColumn<Paste>("paste");
        QTest::newRow("X11: key watch and XTest, portal not asked") << Session::X11 << false << false << false << Trigger::X11KeyWatcher << Paste::XTest;
        QTest::newRow("Wayland+XWayland, full portal") << Session::WaylandWithXWayland << true << true << true << Trigger::PortalShortcut << Paste::PortalKeyboard;
        QTest::newRow("Wayland+XWayland, shortcuts only: copy only") << Session::WaylandWithXWayland << true << true << false << Trigger::PortalShortcut << Paste::ClipboardOnly;
        // RemoteDesktop is offered here, yet paste is expected to be ClipboardOnly: without a
        // shortcut trigger the portal keyboard is not chosen.
        QTest::newRow("Wayland+XWayland, portal without shortcuts") << Session::WaylandWithXWayland << true << false << true << Trigger::Unavailable << Paste::ClipboardOnly;
        QTest::newRow("Wayland+XWayland, no portal") << Session::WaylandWithXWayland << false << false << false << Trigger::Unavailable << Paste::ClipboardOnly;
        QTest::newRow("Wayland only, full portal") << Session::WaylandOnly << true << true << true << Trigger::PortalShortcut << Paste::PortalKeyboard;
        QTest::newRow("Wayland only, no portal") << Session::WaylandOnly << false << false << false << Trigger::Unavailable << Paste::ClipboardOnly;
        QTest::newRow("no session") << Session::None << false << false << false << Trigger::Unavailable << Paste::ClipboardOnly;
    }

    void decisionWithAPortalOnTheBus()
    {
        QFETCH(Session, session);
        QFETCH(bool, portal);
        QFETCH(bool, globalShortcuts);
        QFETCH(bool, remoteDesktop);
        QFETCH(Trigger, trigger);
        QFETCH(Paste, paste);

        // A name of the test's own: the session's real portal may be activatable on this bus.
        const QString service = QStringLiteral("org.quilm.test.SessionPortal%1").arg(QCoreApplication::applicationPid());
        // Declared outside the branch so the portal stays on the bus until the test ends, early
        // returns included.
        std::unique_ptr<SessionPortal> fake;
        if (portal) {
            fake = std::make_unique<SessionPortal>(service, globalShortcuts, remoteDesktop);
            QVERIFY(fake->registered());
        }
        DesktopSession::Facts facts;
        facts.session = session;
        // Facts for X11 and for no session keep their initial values, which the next two
        // comparisons expect to be false.
        if (session == Session::WaylandWithXWayland || session == Session::WaylandOnly)
            DesktopSession::queryPortal(facts, service);
        QCOMPARE(facts.portalGlobalShortcuts, portal && globalShortcuts);
        QCOMPARE(facts.portalRemoteDesktop, portal && remoteDesktop);

        const DesktopSession::Decision decision = DesktopSession::decide(facts);
        QCOMPARE(decision.trigger, trigger);
        QCOMPARE(decision.paste, paste);
        // Never a silent failure: an unavailable trigger says why and what to do.
        QCOMPARE(decision.reason.isEmpty(), trigger != Trigger::Unavailable);
        // Together with the comparison above, a reason is present exactly when the trigger is
        // unavailable. Only the row without a session is excused from naming the X11 session.
        if (trigger == Trigger::Unavailable && session != Session::None)
            QVERIFY(decision.reason.contains(QStringLiteral("X11 session")));
    }
};

QTEST_GUILESS_MAIN(TestDesktopSession)
#include "tst_desktopsession.moc"
