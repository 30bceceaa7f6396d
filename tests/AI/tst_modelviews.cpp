/*
 * Loads the model settings section into one real window and drives it with mouse clicks, while a
 * local fake hub answers the downloads. Each test sets the hub's answer for the model's path,
 * clicks a button found by object name, then polls the row, the shared model manager and the
 * models folder. Window, hub, home folder and manager are set up once and carried from test to
 * test. The tests therefore depend on running in declaration order, and each has to leave no model
 * file and no error behind for the next.
 */
#include "HubFake.h"
#include "QuickFind.h"
#include "QuickWindow.h"
#include "LocalModelManager.h"
#include "SettingsManager.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Statically linked QML modules need these imports; without them the linker can drop the plugins
// and "import Quilm.AI" fails at run time.
Q_IMPORT_QML_PLUGIN(Quilm_AIPlugin)
Q_IMPORT_QML_PLUGIN(Quilm_CorePlugin)
Q_IMPORT_QML_PLUGIN(Quilm_DesignSystemPlugin)

// The language models' settings view, offscreen: what the rows show, and download, cancel and
// delete as a user does them, with their confirmations.
class TstModelViews : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    HubFake m_hub;
    QQmlEngine *m_engine = nullptr;
    std::unique_ptr<QQuickWindow> m_window;

    // The download tests use the third entry of the list, the one the first test expects under the
    // "Compact" badge. Reordering the list changes which row they drive.
    static const LocalModelInfo &compact() { return LocalModelInfo::recommendedModels().at(2); }
    // Must equal the path the application requests from the hub, or the fake has no answer set for
    // it.
    static QByteArray hubPath(const LocalModelInfo &m) { return "/" + m.id.toUtf8() + "/resolve/main/" + m.filename.toUtf8(); }
    QString modelsFolder() const { return LocalModelManager::shared().modelsDirectory(); }

    // Finds visible items, so a negated find() in the tests means gone or merely hidden.
    static QQuickItem *find(QQuickItem *under, const QString &name) { return QuickFind::visibleDescendant(under, name); }
    QQuickItem *find(const QString &name) const { return find(m_window->contentItem(), name); }
    // Button and text names repeat in every row, so the search starts at the row. Dialog buttons
    // are looked up from the whole window instead.
    QQuickItem *find(const QString &row, const QString &name) const { return find(find(row), name); }

    /** Clicks @p item's centre; false when it cannot be clicked, or is under a 24 px pointer target. */
    bool click(QQuickItem *item)
    {
        // A 23 x 30 item is refused, 24 x 24 passes. A null or hidden item skips this check and is
        // left to QuickWindow::click().
        if (item && item->isVisible() && (item->width() < 24 || item->height() < 24)) {
            qWarning().noquote() << item->objectName() << "is a" << item->width() << "x" << item->height() << "target";
            return false;
        }
        return QuickWindow::click(m_window.get(), item);
    }

    // Gives an empty string for a missing item, so the QTRY macros can go on polling until the
    // item appears.
    static QString text(QQuickItem *item) { return item ? item->property("text").toString() : QString(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Home folder and hub address are set before any QML is loaded, so that whatever the
        // window starts already runs with them. The hub has to listen before its address is read.
        TestSupport::useHome(m_home.path());
        QVERIFY(m_hub.listen());
        qputenv("QUILM_MODELHUBURL", m_hub.baseUrl().toUtf8());

        m_engine = QuickWindow::newEngine(this);
        // The filler item takes the spare height, which leaves the section at the top with its own
        // height.
        QuickWindow::open(m_window, m_engine, R"(
            import QtQuick
            import QtQuick.Controls
            import QtQuick.Layouts
            import Quilm.AI
            ApplicationWindow {
                width: 700; height: 900; visible: true
                ColumnLayout {
                    anchors.fill: parent
                    ModelSettingsSection { Layout.fillWidth: true }
                    Item { Layout.fillHeight: true }
                }
            })", QUrl(QStringLiteral("qrc:/tst_modelviews.qml")));
    }

    // Destroys the window while the engine and the application still exist.
    void cleanupTestCase() { m_window.reset(); }

    // Has to run first: it expects an empty models folder and no chosen model.
    void languageModelRowsWithNothingInstalled()
    {
        // The four arrays run in parallel: index i describes one row in all of them.
        const QString rows[] = {QStringLiteral("llmRow_Qwen_Qwen3-4B-Q4_K_M.gguf"), QStringLiteral("llmRow_gemma-3-4b-it-q4_0.gguf"),
                                QStringLiteral("llmRow_Qwen_Qwen3-1.7B-Q4_K_M.gguf")};
        const QString names[] = {QStringLiteral("Qwen 3 4B"), QStringLiteral("Gemma 3 4B"), QStringLiteral("Qwen 3 1.7B")};
        const QString badges[] = {QStringLiteral("Recommended"), QStringLiteral("140+ languages"), QStringLiteral("Compact")};
        const QString sizes[] = {QStringLiteral("~2.5 GB · RAM: 4-5 GB"), QStringLiteral("~3 GB · RAM: 4-6 GB"),
                                 QStringLiteral("~1 GB · RAM: 2-3 GB")};
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(find(rows[i]), qPrintable(rows[i]));
            QCOMPARE(text(find(rows[i], QStringLiteral("nameText"))), names[i]);
            QCOMPARE(text(find(rows[i], QStringLiteral("badge"))), badges[i]);
            QCOMPARE(text(find(rows[i], QStringLiteral("sizeText"))), sizes[i]);
            QVERIFY(find(rows[i], QStringLiteral("downloadButton")));
            QCOMPARE(find(rows[i], QStringLiteral("statusMark"))->property("state").toString(), QStringLiteral("none"));
        }
        QQuickItem *dots = find(rows[2], QStringLiteral("qualityDots"));
        // Dot 4 has the colour of dot 1 and dot 5 does not, so the compact model shows a rating of
        // four out of five.
        QCOMPARE(find(dots, QStringLiteral("dot4"))->property("color").value<QColor>(),
                 find(dots, QStringLiteral("dot1"))->property("color").value<QColor>());
        QVERIFY(find(dots, QStringLiteral("dot5"))->property("color").value<QColor>()
                != find(dots, QStringLiteral("dot1"))->property("color").value<QColor>());
        // a tap on a row that is not installed chooses nothing
        QVERIFY(click(find(rows[0])));
        QVERIFY(!SettingsManager::shared().selectedLocalModelFilename());
    }

    void languageModelDownloadCancelAndDelete()
    {
        const QString row = QStringLiteral("llmRow_") + compact().filename;
        QByteArray body(400 * 1024, 'g');
        // Replaces four bytes by four, so the size stays 409600. GGUF files start with these
        // letters, and the body has to pass as a model file when it is installed further down.
        body.replace(0, 4, "GGUF");
        // This transfer has to outlast all the steps up to the confirmed cancel, or the row loses
        // its Cancel button midway.
        m_hub.setFile(hubPath(compact()), {body, 200, true, -1, 4096, 20});

        // start, then ask to cancel but go on
        QVERIFY(click(find(row, QStringLiteral("downloadButton"))));
        QTRY_VERIFY(text(find(row, QStringLiteral("progressText"))).endsWith(u'%'));
        // Waits for real progress, so that the cancel steps meet a transfer that is under way.
        QTRY_VERIFY(LocalModelManager::shared().downloadProgress() > 0);
        // The percentage is shown with a decimal part.
        QVERIFY(text(find(row, QStringLiteral("progressText"))).contains(u'.'));
        QVERIFY(click(find(row, QStringLiteral("cancelButton"))));
        // Cancel only opens a question; the download runs on until confirmCancelButton is clicked.
        QTRY_VERIFY(find(QStringLiteral("continueButton")));
        QVERIFY(click(find(QStringLiteral("continueButton"))));
        QTRY_VERIFY(!find(QStringLiteral("continueButton")));
        QCOMPARE(LocalModelManager::shared().downloadingModelText(), compact().displayName);
        // a second model's download is refused on its own row; the first keeps its progress and Cancel
        const QString other = QStringLiteral("llmRow_gemma-3-4b-it-q4_0.gguf");
        QVERIFY(click(find(other, QStringLiteral("downloadButton"))));
        QTRY_COMPARE(text(find(other, QStringLiteral("errorText"))),
                     QStringLiteral("Another model is downloading. Try again when it has finished."));
        QVERIFY(find(other, QStringLiteral("downloadButton")));
        QVERIFY(!find(other, QStringLiteral("progressText")));
        QCOMPARE(LocalModelManager::shared().downloadingModelText(), compact().displayName);
        QVERIFY(find(row, QStringLiteral("progressText")));
        QVERIFY(!find(row, QStringLiteral("errorText")));
        QVERIFY(click(find(other, QStringLiteral("dismissErrorButton"))));
        QTRY_VERIFY(!find(other, QStringLiteral("errorText")));
        // now cancel for real: the row offers the download again, with no error
        QVERIFY(click(find(row, QStringLiteral("cancelButton"))));
        QTRY_VERIFY(find(QStringLiteral("confirmCancelButton")));
        QVERIFY(click(find(QStringLiteral("confirmCancelButton"))));
        QTRY_VERIFY(find(row, QStringLiteral("downloadButton")));
        // A cancel the user asked for does not count as a failure.
        QVERIFY(LocalModelManager::shared().modelError().isEmpty());
        // the transfer's own thread removes the partial file once it has stopped
        QTRY_VERIFY(QDir(modelsFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());

        // a whole download: installed, and as the only file the chosen one
        m_hub.setFile(hubPath(compact()), {body, 200, true, -1, 64 * 1024, 10});
        QVERIFY(click(find(row, QStringLiteral("downloadButton"))));
        // The delete button marks the end of the installation. The longer limit replaces the five
        // seconds QTRY_VERIFY allows by default.
        QTRY_VERIFY_WITH_TIMEOUT(find(row, QStringLiteral("deleteButton")), 20000);
        QCOMPARE(find(row, QStringLiteral("statusMark"))->property("state").toString(), QStringLiteral("selected"));
        // The row already shows "selected" without a tap. The stored setting is compared after
        // this tap, so the test does not tell which of the two wrote it.
        QVERIFY(click(find(row)));
        QCOMPARE(SettingsManager::shared().selectedLocalModelFilename(), std::optional<QString>(compact().filename));

        // delete asks first and names the model; cancelling keeps the file
        QVERIFY(click(find(row, QStringLiteral("deleteButton"))));
        QTRY_VERIFY(find(QStringLiteral("cancelDeleteButton")));
        QCOMPARE(text(find(QStringLiteral("messageText"))),
                 QStringLiteral("Delete %1? You can download it again later.").arg(compact().displayName));
        QVERIFY(click(find(QStringLiteral("cancelDeleteButton"))));
        QTRY_VERIFY(!find(QStringLiteral("cancelDeleteButton")));
        QVERIFY(QFile::exists(QDir(modelsFolder()).filePath(compact().filename)));
        QVERIFY(click(find(row, QStringLiteral("deleteButton"))));
        QTRY_VERIFY(find(QStringLiteral("confirmDeleteButton")));
        QVERIFY(click(find(QStringLiteral("confirmDeleteButton"))));
        QTRY_VERIFY(find(row, QStringLiteral("downloadButton")));
        // Checked without waiting: once the row offers the download again, the file must already
        // be gone.
        QVERIFY(!QFile::exists(QDir(modelsFolder()).filePath(compact().filename)));
    }

    void languageModelErrorOnItsRow()
    {
        const QString row = QStringLiteral("llmRow_") + compact().filename;
        m_hub.setFile(hubPath(compact()), {QByteArray("<html>gone</html>"), 404});
        QVERIFY(click(find(row, QStringLiteral("downloadButton"))));
        QTRY_COMPARE(text(find(row, QStringLiteral("errorText"))), QStringLiteral("The model file is not on the model hub (HTTP 404). Nothing was installed."));
        // The mark's third state in these tests, after "none" and "selected".
        QCOMPARE(find(row, QStringLiteral("statusMark"))->property("state").toString(), QStringLiteral("error"));
        // Hidden files are listed too, so a leftover under a dot name would also be noticed. This
        // relies on the test before having deleted its model.
        QVERIFY(QDir(modelsFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        // The error stays until it is dismissed, and the next test starts on the same row.
        QVERIFY(click(find(row, QStringLiteral("dismissErrorButton"))));
        QTRY_VERIFY(!find(row, QStringLiteral("errorText")));
    }

    void errorPageIsNotInstalled()
    {
        // a hub sign-in page answered with status 200 and its exact length
        const QString row = QStringLiteral("llmRow_") + compact().filename;
        // Unlike the 404 above, the status gives no hint here, so the refusal has to come from
        // what was received.
        m_hub.setFile(hubPath(compact()), HubFake::badAnswer(HubFake::BadAnswer::HtmlPage, {}));
        QVERIFY(click(find(row, QStringLiteral("downloadButton"))));
        QTRY_COMPARE(text(find(row, QStringLiteral("errorText"))),
                     QStringLiteral("The hub sent a web page instead of the model file (a sign-in or network login page?). "
                                    "Nothing was installed."));
        // The download button stays beside the error, so the user can try again.
        QVERIFY(find(row, QStringLiteral("downloadButton")));
        QVERIFY(QDir(modelsFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QCOMPARE(find(row, QStringLiteral("statusMark"))->property("state").toString(), QStringLiteral("error"));
        QVERIFY(click(find(row, QStringLiteral("dismissErrorButton"))));
        QTRY_VERIFY(!find(row, QStringLiteral("errorText")));
    }
};

// The class with Q_OBJECT is defined in a .cpp, so its moc output has to be included below.
QTEST_MAIN(TstModelViews)
#include "tst_modelviews.moc"
