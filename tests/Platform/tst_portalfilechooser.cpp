/*
 * Drives PortalFileChooser against a portal that the test itself puts on the session bus, and
 * checks both what that portal was asked and how each ending is reported. A test takes a fresh
 * service name, sets the portal's answer, opens the chooser and waits for its finished signal. The
 * portal answers from a thread of its own after a short delay, so the test has to keep its event
 * loop running to receive the result.
 */
#include "FakeFileChooserPortal.h"
#include "PortalFileChooser.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

// The desktop's file chooser through a portal the test puts on the session bus under a name of its
// own: what OpenFile is asked (the window, the kinds of file, the folder) and each way it can end.
namespace PortalFileChooserTest {

// The process id keeps parallel runs on one bus apart, and the counter keeps tests within a run
// apart. In process 4321 the first name ends in "4321_1" and the second in "4321_2".
QString portalChooserService()
{
    static int serial = 0;
    return QStringLiteral("org.quilm.test.FileChooser%1_%2").arg(QCoreApplication::applicationPid()).arg(++serial);
}

// Each filter has a name, file name patterns and MIME types. The first has both kinds and the
// second only a pattern, so the expected D-Bus lists cover both. The Cyrillic texts check that
// titles and paths survive the way to the portal.
PortalFileChooser::Request documentsChooserRequest()
{
    PortalFileChooser::Request request;
    request.title = QStringLiteral("Импортировать документы");
    request.acceptLabel = QStringLiteral("Открыть");
    request.filters = {{QStringLiteral("Документы"), {QStringLiteral("*.pdf"), QStringLiteral("*.md")}, {QStringLiteral("text/plain")}},
                       {QStringLiteral("Все файлы"), {QStringLiteral("*")}, {}}};
    request.multiple = true;
    request.parentWindow = PortalFileChooser::parentWindow(QStringLiteral("xcb"), 0x2a0000c);
    request.currentFolder = QStringLiteral("/home/ana/Документы");
    return request;
}

// The arguments of one finished signal, kept so that they can be checked after the wait.
struct ChooserFinished
{
    PortalFileChooser::Outcome outcome;
    QList<QUrl> urls;
    QString error;
};

/** Opens @p request and waits for its one outcome. */
std::optional<ChooserFinished> chooseThroughPortal(PortalFileChooser &chooser, const PortalFileChooser::Request &request)
{
    std::optional<ChooserFinished> finished;
    int count = 0;
    // The handler writes to local variables and stays connected as long as the chooser lives. The
    // chooser must therefore not finish again after this function has returned, which is why each
    // caller passes a new one.
    QObject::connect(&chooser, &PortalFileChooser::finished, &chooser,
                     [&](PortalFileChooser::Outcome outcome, const QList<QUrl> &urls, const QString &error) {
                         finished = ChooserFinished {outcome, urls, error};
                         ++count;
                     });
    // An empty result stands for a refused start, for no answer within 15 seconds and for a second
    // answer, so callers have to check it before reading the outcome.
    if (!chooser.openFile(request))
        return std::nullopt;
    if (!QTest::qWaitFor([&] { return finished.has_value(); }, 15000))
        return std::nullopt;
    QTest::qWait(400); // a second answer would come within this
    // Counting is needed because a second signal would simply overwrite the first in the variable
    // above.
    return count == 1 ? finished : std::nullopt;
}

} // namespace PortalFileChooserTest

using namespace PortalFileChooserTest;

class TstPortalFileChooser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "the session bus is part of the test session");
    }

    void parentWindowNames_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<quintptr>("window");
        QTest::addColumn<QString>("expected");
        // The window number is written in hexadecimal without the 0x prefix.
        QTest::newRow("x11") << QStringLiteral("xcb") << quintptr(0x2a0000c) << QStringLiteral("x11:2a0000c");
        // Window 0 and platforms other than xcb give an empty name, not a name that points to no
        // window.
        QTest::newRow("x11, no window yet") << QStringLiteral("xcb") << quintptr(0) << QString();
        QTest::newRow("wayland") << QStringLiteral("wayland") << quintptr(7) << QString();
        QTest::newRow("offscreen") << QStringLiteral("offscreen") << quintptr(7) << QString();
    }
    void parentWindowNames()
    {
        QFETCH(QString, platform);
        QFETCH(quintptr, window);
        QFETCH(QString, expected);
        QCOMPARE(PortalFileChooser::parentWindow(platform, window), expected);
    }

    void chosenFilesWithWhatThePortalWasAsked()
    {
        const QString service = portalChooserService();
        FakeFileChooserPortal portal(service);
        QVERIFY(portal.registered());
        // Set before the chooser opens, since the portal copies its answer at the moment the
        // request arrives. The percent-encoded parts stand for the folder Документы and for the
        // space in "plan Q3.pdf", which the chooser has to decode.
        portal.answer(0, {QStringLiteral("file:///home/ana/%D0%94%D0%BE%D0%BA%D1%83%D0%BC%D0%B5%D0%BD%D1%82%D1%8B/plan%20Q3.pdf"),
                          QStringLiteral("file:///home/ana/notes.md")});
        PortalFileChooser chooser(QDBusConnection::sessionBus(), service);

        const std::optional<ChooserFinished> finished = chooseThroughPortal(chooser, documentsChooserRequest());
        QVERIFY(finished);
        QCOMPARE(finished->outcome, PortalFileChooser::Outcome::Chosen);
        QCOMPARE(finished->urls, (QList<QUrl> {QUrl::fromLocalFile(QStringLiteral("/home/ana/Документы/plan Q3.pdf")),
                                               QUrl::fromLocalFile(QStringLiteral("/home/ana/notes.md"))}));
        QVERIFY(!chooser.isOpen());

        QCOMPARE(portal.calls().size(), 1);
        // Copied, because calls() returns a temporary list, itself a copy made under the portal's
        // lock.
        const OpenFileCall call = portal.calls().constFirst();
        QCOMPARE(call.parentWindow, QStringLiteral("x11:2a0000c"));
        QCOMPARE(call.title, QStringLiteral("Импортировать документы"));
        const QVariantMap &options = call.options;
        QCOMPARE(options.value(QStringLiteral("multiple")).toBool(), true);
        QCOMPARE(options.value(QStringLiteral("modal")).toBool(), true);
        QCOMPARE(options.value(QStringLiteral("accept_label")).toString(), QStringLiteral("Открыть"));
        // In a portal filter, kind 0 is a file name pattern and kind 1 a MIME type. The patterns
        // come first, then the types. The inner lists are wrapped in QVariant to keep each level
        // of nesting.
        const QVariantList documents {QStringLiteral("Документы"),
                                      QVariantList {QVariant(QVariantList {0u, QStringLiteral("*.pdf")}),
                                                    QVariant(QVariantList {0u, QStringLiteral("*.md")}),
                                                    QVariant(QVariantList {1u, QStringLiteral("text/plain")})}};
        const QVariantList all {QStringLiteral("Все файлы"), QVariantList {QVariant(QVariantList {0u, QStringLiteral("*")})}};
        QCOMPARE(options.value(QStringLiteral("filters")).toList(), (QVariantList {QVariant(documents), QVariant(all)}));
        // The first filter of the request is the one preselected in the dialog.
        QCOMPARE(options.value(QStringLiteral("current_filter")).toList(), documents);
        // the folder as the file system names it, ending in a zero byte
        QCOMPARE(options.value(QStringLiteral("current_folder")).toByteArray(), QByteArray("/home/ana/Документы") + '\0');
        // The token differs between requests, so only its presence is checked. By the portal
        // convention it becomes part of the path of the request object on which the response
        // arrives.
        QVERIFY(!options.value(QStringLiteral("handle_token")).toString().isEmpty());
    }

    void endsWithoutFiles_data()
    {
        QTest::addColumn<uint>("response");
        QTest::addColumn<QString>("busError");
        QTest::addColumn<bool>("portalOnBus");
        QTest::addColumn<PortalFileChooser::Outcome>("expected");
        // Response codes 1 and 2 both mean that the dialog ended without a choice, so neither may
        // look like a missing portal.
        QTest::newRow("the user cancels") << 1u << QString() << true << PortalFileChooser::Outcome::Cancelled;
        QTest::newRow("the user closes it another way") << 2u << QString() << true << PortalFileChooser::Outcome::Cancelled;
        // The code 0 plays no part here, as the call itself fails before a response is sent.
        QTest::newRow("no file chooser in the portal")
            << 0u << QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod") << true << PortalFileChooser::Outcome::Unavailable;
        // Nobody owns the service name in this row, so the call cannot be delivered.
        QTest::newRow("no portal on the bus") << 0u << QString() << false << PortalFileChooser::Outcome::Unavailable;
    }
    void endsWithoutFiles()
    {
        QFETCH(uint, response);
        QFETCH(QString, busError);
        QFETCH(bool, portalOnBus);
        QFETCH(PortalFileChooser::Outcome, expected);
        const QString service = portalChooserService();
        std::unique_ptr<FakeFileChooserPortal> portal;
        if (portalOnBus) {
            portal = std::make_unique<FakeFileChooserPortal>(service);
            QVERIFY(portal->registered());
            // The portal sends files only with response 0, and in the one row that has it here the
            // call fails first, so this address must never turn up in the result.
            portal->answer(response, {QStringLiteral("file:///never/chosen.pdf")});
            // Has to come after answer(), which clears the error.
            if (!busError.isEmpty())
                portal->failWith(busError);
        }
        PortalFileChooser chooser(QDBusConnection::sessionBus(), service);
        const std::optional<ChooserFinished> finished = chooseThroughPortal(chooser, documentsChooserRequest());
        QVERIFY(finished);
        QCOMPARE(finished->outcome, expected);
        QVERIFY(finished->urls.isEmpty());
        // a fall-back is logged with its cause
        QCOMPARE(finished->error.isEmpty(), expected == PortalFileChooser::Outcome::Cancelled);
        QVERIFY(!chooser.isOpen());
    }

    void oneChooserAtATime()
    {
        const QString service = portalChooserService();
        FakeFileChooserPortal portal(service);
        // Stays in force for every later request, so both choosers opened below end as cancelled.
        portal.answer(1);
        PortalFileChooser chooser(QDBusConnection::sessionBus(), service);
        QSignalSpy finished(&chooser, &PortalFileChooser::finished);
        QVERIFY(chooser.openFile(documentsChooserRequest()));
        QVERIFY(chooser.isOpen());
        // The first dialog is certainly still open: its response comes in through the event loop,
        // which does not run between these lines.
        QVERIFY(!chooser.openFile(documentsChooserRequest()));
        QVERIFY(finished.wait(15000));
        // One call in all shows that the refused request never reached the portal.
        QTRY_COMPARE_WITH_TIMEOUT(portal.calls().size(), 1, 2000);
        // closed: the next one goes to the portal
        QVERIFY(chooser.openFile(documentsChooserRequest()));
        QVERIFY(finished.wait(15000));
        // The first and the third request make two. The refused one was not held back and sent
        // later either.
        QCOMPARE(portal.calls().size(), 2);
    }
};

QTEST_GUILESS_MAIN(TstPortalFileChooser)
#include "tst_portalfilechooser.moc"
