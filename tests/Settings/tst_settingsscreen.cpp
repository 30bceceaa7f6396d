/*
 * Drives the settings page in a real Qt Quick window, but inside the test process, so it can look
 * up items, click them and also ask the shared services directly what came of it. One set-up gives
 * all the tests a temporary home, a local model hub, shared settings, a loaded recognizer and a
 * QML engine; each test then builds the page again through showPage. The services and the model
 * folders are not reset between tests. Qt Test runs the slots in the order they are declared, and
 * that order matters: the size test needs models that later tests install or download, and the
 * switching test starts with the Tiny model selected.
 */
#include "HubFake.h"
#include "SpeechModelIds.h"
#include "LanguageManager.h"
#include "QuickFind.h"
#include "QuickWindow.h"
#include "ModelDownloadManager.h"
#include "SettingsManager.h"
#include "SpeechModelFiles.h"
#include "TranscriberPool.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The settings page offscreen with the real shared services: every section in its place, in
// English and in Russian, and the speech models downloaded from a local hub, switched and deleted as
// a user does it, with the real recognizer holder loading the generated tiny whisper.cpp model.
class TstSettingsScreen : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    HubFake m_hub;
    std::unique_ptr<SettingsManager> m_settings;
    // Owned by this object as its QObject parent. The window is a member, so it is destroyed
    // before the base class deletes the engine that its items depend on.
    QQmlEngine *m_engine = nullptr;
    std::unique_ptr<QQuickWindow> m_window;

    // Tests read a null result as "not shown", which is why many checks are simply a negated find.
    static QQuickItem *find(QQuickItem *under, const QString &name) { return QuickFind::visibleDescendant(under, name); }
    QQuickItem *find(const QString &name) const { return find(m_window->contentItem(), name); }
    // Looks inside a named container first. The model rows use the same names for their parts,
    // such as deleteButton and sizeText, so a search from the window's root could not say which
    // row it had found.
    QQuickItem *find(const QString &under, const QString &name) const { return find(find(under), name); }

    bool click(QQuickItem *item) { return QuickWindow::click(m_window.get(), item); }

    // A missing item gives an empty string, so a retrying comparison can keep polling until the
    // item appears instead of dereferencing null.
    static QString text(QQuickItem *item) { return item ? item->property("text").toString() : QString(); }

    // Puts the same small model file where the given id's own file belongs, so several catalogue
    // entries can count as downloaded without a real download. QFile::copy does not overwrite:
    // installing an id whose file is already there returns false.
    static bool install(const QString &id)
    {
        return QDir().mkpath(SpeechModelFiles::modelFolder(id))
            && QFile::copy(QStringLiteral(QUILM_TINY_WHISPER_MULTI), SpeechModelFiles::modelFilePath(id));
    }

    /** The page, built anew, in a window tall enough to show all of it. */
    void showPage()
    {
        // The previous page goes first, so each test starts with fresh items and never has two
        // pages alive at once.
        m_window.reset();
        QQmlComponent component(m_engine);
        component.setData(R"(
            import QtQuick
            import QtQuick.Controls
            import Quilm.Settings
            ApplicationWindow {
                width: 800; height: 2000; visible: true
                SettingsScreen { anchors.fill: parent }
            })", QUrl(QStringLiteral("qrc:/tst_settingsscreen.qml")));
        QObject *root = component.create();
        QVERIFY2(root, qPrintable(component.errorString()));
        // QQmlComponent::create hands the root object to the caller, so the unique_ptr takes it
        // over. The component itself may go out of scope here without harm to the window.
        m_window.reset(qobject_cast<QQuickWindow *>(root));
        QVERIFY(m_window);
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QFile::exists(QStringLiteral(QUILM_TINY_WHISPER_MULTI)));
        QVERIFY(m_home.isValid());
        TestSupport::useHome(m_home.path());
        // a build with a Google client, so the account row offers the sign-in
        qputenv("QUILM_GOOGLECLIENTID", "settings-screen-test.apps.example");
        // Makes QStandardPaths return separate test locations instead of the user's usual ones.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_hub.listen());
        qputenv("QUILM_MODELHUBURL", m_hub.baseUrl().toUtf8());
        m_settings = std::make_unique<SettingsManager>(m_home.filePath(QStringLiteral("settings.json")));
        // The shared pointer is only borrowed; m_settings keeps the ownership, and cleanupTestCase
        // clears the pointer before the object goes.
        SettingsManager::setShared(m_settings.get());
        // Only Tiny and Base are installed. Small stays out because later tests need it first as
        // not downloaded and then as a file that turns up unannounced.
        QVERIFY(install(tiny));
        QVERIFY(install(base));
        m_settings->setSelectedModelId(tiny);
        QFuture<QString> loaded = TranscriberPool::shared().switchModel(tiny);
        // qWaitFor keeps the event loop running while the model loads. The future's result is an
        // error text, so the empty string compared next means that the load succeeded.
        QVERIFY(QTest::qWaitFor([&] { return loaded.isFinished(); }, 60000));
        QCOMPARE(loaded.result(), QString());

        m_engine = new QQmlEngine(this);
        // Lets the page's "import Quilm.Settings" be resolved from the resources built into the
        // test.
        m_engine->addImportPath(QStringLiteral("qrc:/"));
        LanguageManager::shared().attachEngine(m_engine);
    }

    void cleanupTestCase()
    {
        // The window goes before the services its page uses. The worker is then waited for, and
        // the shared settings are withdrawn last, while m_settings still exists.
        m_window.reset();
        QFuture<void> stopped = TranscriberPool::shared().stopWorker();
        QVERIFY(QTest::qWaitFor([&] { return stopped.isFinished(); }, 10000));
        SettingsManager::setShared(nullptr);
    }

    void everySectionInItsPlace()
    {
        showPage();
        // top to bottom, in this order
        const QStringList sections{QStringLiteral("screenHeader"),          QStringLiteral("accountSection"),
                                   QStringLiteral("dictationSettingsSection"), QStringLiteral("pickerRow"),
                                   QStringLiteral("permissionSetupSection"), QStringLiteral("speechModelSection"),
                                   QStringLiteral("aiModelSection"),        QStringLiteral("calendarConnectionsSection"),
                                   QStringLiteral("feedbackSection")};
        // Starts below zero so that a header at y = 0 passes the strict comparison. Each later
        // section must begin lower than the one before it, so two sections at the same height
        // fail.
        qreal previous = -1;
        for (const QString &name : sections) {
            QQuickItem *section = find(name);
            QVERIFY2(section, qPrintable(name));
            const qreal y = section->mapToScene(QPointF(0, 0)).y();
            QVERIFY2(y > previous, qPrintable(name));
            previous = y;
        }
        // the microphone and language pickers share one row
        QQuickItem *microphone = find(QStringLiteral("pickerRow"), QStringLiteral("microphoneSelector"));
        QQuickItem *language = find(QStringLiteral("pickerRow"), QStringLiteral("languageSelector"));
        QVERIFY(microphone && language);
        QCOMPARE(microphone->mapToScene(QPointF(0, 0)).y(), language->mapToScene(QPointF(0, 0)).y());
        // The widths may differ by less than two pixels, which leaves room for rounding when the
        // row is divided.
        QVERIFY(qAbs(microphone->width() - language->width()) < 2);

        QVERIFY(find(QStringLiteral("accountSection"), QStringLiteral("signInButton")));
        QVERIFY(find(QStringLiteral("dictationSettingsSection"), QStringLiteral("statusText")));
        QVERIFY(find(QStringLiteral("languageSelector"), QStringLiteral("languagePicker")));
        QVERIFY(find(QStringLiteral("microphoneSelector"), QStringLiteral("microphonePicker")));
        QVERIFY(find(QStringLiteral("permissionSetupSection"), QStringLiteral("openPermissionSetupButton")));
        QVERIFY(find(QStringLiteral("calendarConnectionsSection"), QStringLiteral("calendarRow_google")));
        QVERIFY(find(QStringLiteral("feedbackSection"), QStringLiteral("openFeedbackButton")));
        // Takes the expected rows from the catalogue itself, so a model added there is checked
        // without a change here.
        for (const auto &model : ModelDownloadManager::shared().catalogue())
            QVERIFY(find(QStringLiteral("speechModelSection"), QStringLiteral("speechModelRow_") + model.toMap().value(QStringLiteral("id")).toString()));
        QVERIFY(!find(QStringLiteral("switchingOverlay")));

        // the permission set-up opens from here
        QVERIFY(click(find(QStringLiteral("openPermissionSetupButton"))));
        QTRY_VERIFY(find(QStringLiteral("settingsPermissionGuidanceView")));
    }

    void textsFollowTheInterfaceLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("models");
        QTest::addColumn<QString>("quality");
        QTest::newRow("English") << QStringLiteral("en") << QStringLiteral("Settings") << QStringLiteral("Account")
                                 << QStringLiteral("Speech Model") << QStringLiteral("Quality");
        QTest::newRow("Russian") << QStringLiteral("ru") << QStringLiteral("Настройки") << QStringLiteral("Аккаунт")
                                 << QStringLiteral("Модель распознавания речи") << QStringLiteral("Качество");
    }

    void textsFollowTheInterfaceLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, account);
        QFETCH(QString, models);
        QFETCH(QString, quality);
        showPage();
        // The language changes after the page is built, so this tests that texts already on screen
        // are updated, not only that a new page is built in the right language.
        LanguageManager::shared().setCurrentLanguageCode(language);
        QTRY_COMPARE(find(QStringLiteral("screenHeader"))->property("title").toString(), title);
        QCOMPARE(text(find(QStringLiteral("accountTitle"))), account);
        QCOMPARE(text(find(QStringLiteral("speechModelTitle"))), models);
        QCOMPARE(text(find(QStringLiteral("qualityTitle"))), quality);
        // Compared with the language manager's own string rather than a literal: this shows that
        // the page follows the current language, not that the wording is a particular one.
        QCOMPARE(text(find(QStringLiteral("dictationTitle"))), LanguageManager::shared().localized(QStringLiteral("dictation_sheet_title")));
        // Later tests compare English texts, so the language is put back.
        LanguageManager::shared().setCurrentLanguageCode(QStringLiteral("en"));
    }

    // Before a download a speech model's row gives the size of its file, in the units of the
    // interface language (Tiny and Base are installed here and show their files' sizes).
    void speechModelSizesBeforeDownload()
    {
        // The ids and the size lists below are matched by position: index 0 is Small, with "~488
        // MB" in English and "~488 МБ" in Russian. A new id needs a size at the same place in both
        // lists.
        const QStringList ids{small, QStringLiteral("distil-whisper_distil-large-v3_turbo"),
                              QStringLiteral("openai_whisper-large-v3_turbo")};
        const QList<std::pair<QString, QStringList>> languages{
            {QStringLiteral("en"), {"~488 MB", "~1.5 GB", "~1.6 GB"}},
            {QStringLiteral("ru"), {"~488 МБ", "~1,5 ГБ", "~1,6 ГБ"}},
        };
        showPage();
        // A failed comparison returns from the function at once; the guard restores English for
        // the following tests in that case too.
        auto restore = qScopeGuard([] { LanguageManager::shared().setCurrentLanguageCode(QStringLiteral("en")); });
        for (const auto &[language, sizes] : languages) {
            LanguageManager::shared().setCurrentLanguageCode(language);
            for (qsizetype i = 0; i < ids.size(); ++i)
                QTRY_COMPARE(text(find(QStringLiteral("speechModelRow_") + ids[i], QStringLiteral("sizeText"))), sizes[i]);
        }
    }

    // Begins with Tiny selected and Base installed, as initTestCase left them, and ends with Base
    // selected and Tiny's folder gone.
    void switchingAndDeletingSpeechModels()
    {
        showPage();
        const QString tinyRow = QStringLiteral("speechModelRow_") + tiny;
        const QString baseRow = QStringLiteral("speechModelRow_") + base;
        QCOMPARE(SettingsManager::shared().selectedModelId(), tiny);
        // the model in use offers no delete
        QVERIFY(!find(tinyRow, QStringLiteral("deleteButton"))->isEnabled());

        // choosing another downloaded model: the overlay at once, the page disabled, then the switch
        QVERIFY(click(find(baseRow, QStringLiteral("selectButton"))));
        // Checked without a retry: the overlay has to be there as soon as the click returns, and
        // the disabled page below it keeps a second choice from being made during the switch.
        QVERIFY(find(QStringLiteral("switchingOverlay")));
        QCOMPARE(text(find(QStringLiteral("switchingText"))), QStringLiteral("Switching model…"));
        QVERIFY(!find(QStringLiteral("settingsScroll"))->isEnabled());
        // The real recognizer loads the model here, hence the long limit. Once the overlay is
        // gone, the new selection must already be stored and the recognizer ready, since the next
        // checks do not wait.
        QTRY_VERIFY_WITH_TIMEOUT(!find(QStringLiteral("switchingOverlay")), 60000);
        QVERIFY(find(QStringLiteral("settingsScroll"))->isEnabled());
        QCOMPARE(SettingsManager::shared().selectedModelId(), base);
        QVERIFY(TranscriberPool::shared().isRecognizerReady());

        // deleting the other one asks first, names it, and cancelling keeps it
        QVERIFY(click(find(tinyRow, QStringLiteral("deleteButton"))));
        QTRY_VERIFY(find(QStringLiteral("cancelDeleteButton")));
        QCOMPARE(text(find(QStringLiteral("deleteMessage"))), QStringLiteral("Delete Tiny? You can download it again later."));
        QVERIFY(click(find(QStringLiteral("cancelDeleteButton"))));
        QTRY_VERIFY(!find(QStringLiteral("cancelDeleteButton")));
        QVERIFY(QDir(SpeechModelFiles::modelFolder(tiny)).exists());

        QVERIFY(click(find(tinyRow, QStringLiteral("deleteButton"))));
        QTRY_VERIFY(find(QStringLiteral("confirmDeleteButton")));
        QVERIFY(click(find(QStringLiteral("confirmDeleteButton"))));
        QTRY_VERIFY(find(tinyRow, QStringLiteral("downloadButton")));
        // The model's whole folder must be gone, not just the file in it.
        QVERIFY(!QDir(SpeechModelFiles::modelFolder(tiny)).exists());
        QVERIFY(!find(QStringLiteral("switchingOverlay")));
        QCOMPARE(SettingsManager::shared().selectedModelId(), base);
        QVERIFY(!find(QStringLiteral("deleteRefusedText")));
    }

    void openingThePageReadsTheModelFolders()
    {
        QVERIFY(install(small));
        // The file was copied in without the download manager's knowledge, so it still answers no.
        // That makes the row's delete and select buttons below proof that opening the page read
        // the folders again.
        QVERIFY(!ModelDownloadManager::shared().isDownloaded(small));
        showPage();
        const QString smallRow = QStringLiteral("speechModelRow_") + small;
        QVERIFY(find(smallRow, QStringLiteral("deleteButton")));
        QVERIFY(find(smallRow, QStringLiteral("selectButton"))->isEnabled());
        // Only the unit's last letter is checked, so the test does not depend on the size of the
        // generated model file. It holds for English units; the Russian ones end in a Cyrillic
        // letter.
        QVERIFY(text(find(smallRow, QStringLiteral("sizeText"))).endsWith(QLatin1String("B")));
    }

    void downloadingASpeechModelFromItsRow()
    {
        showPage();
        const QString turbo = QStringLiteral("openai_whisper-large-v3_turbo");
        const QString distil = QStringLiteral("distil-whisper_distil-large-v3_turbo");
        const QString row = QStringLiteral("speechModelRow_") + turbo;
        // The path of the model's real download address, under which the local hub is told to
        // serve its answers.
        const QByteArray path = SpeechModelFiles::downloadUrl(turbo).path().toUtf8();
        QVERIFY(!find(row, QStringLiteral("selectButton"))->isEnabled()); // not downloaded: cannot be chosen

        // a hub sign-in page answered with status 200 and its exact length installs nothing
        m_hub.setFile(path, HubFake::badAnswer(HubFake::BadAnswer::HtmlPage, {}));
        QVERIFY(click(find(row, QStringLiteral("downloadButton"))));
        QTRY_COMPARE(text(find(row, QStringLiteral("errorText"))),
                     QStringLiteral("The hub sent a web page instead of the model file (a sign-in or network login page?). "
                                    "Nothing was installed."));
        QVERIFY(!SpeechModelFiles::isDownloaded(turbo));
        QVERIFY(click(find(row, QStringLiteral("dismissErrorButton"))));
        QTRY_VERIFY(!find(row, QStringLiteral("errorText")));

        QByteArray body(300 * 1000, 'w');
        // Files in whisper.cpp's ggml format begin with these four bytes; the rest is filler. Four
        // bytes replace four, so the body stays at 300,000 bytes, which the row later shows as
        // "300 KB", counting 1,000 bytes to a KB.
        body.replace(0, 4, "lmgg");
        m_hub.setFile(path, {body, 200, true, -1, 4096, 10});
        QVERIFY(click(find(row, QStringLiteral("downloadButton"))));
        // A percentage on the row shows that the download is under way, which the refusal tested
        // next depends on.
        QTRY_VERIFY(text(find(row, QStringLiteral("progressText"))).endsWith(u'%'));
        // one download at a time: another row's button is refused with a message on that row
        const QString distilRow = QStringLiteral("speechModelRow_") + distil;
        QVERIFY(click(find(distilRow, QStringLiteral("downloadButton"))));
        QTRY_COMPARE(text(find(distilRow, QStringLiteral("errorText"))),
                     QStringLiteral("Another model is downloading. Try again when it has finished."));
        // The refused click must leave the running download alone, and its message must not appear
        // on the row that is downloading.
        QCOMPARE(ModelDownloadManager::shared().downloadingModelIdText(), turbo);
        QVERIFY(!find(row, QStringLiteral("errorText")));
        // The delete button takes the place of a completion signal: once it is visible, the size
        // and the file on disk can be checked without waiting.
        QTRY_VERIFY_WITH_TIMEOUT(find(row, QStringLiteral("deleteButton")), 20000);
        QCOMPARE(text(find(row, QStringLiteral("sizeText"))), QStringLiteral("300 KB"));
        QVERIFY(SpeechModelFiles::isDownloaded(turbo));
    }
};

// The Q_OBJECT class is defined in this source file rather than in a header, so moc's output is
// included after it, where the class is fully known.
QTEST_MAIN(TstSettingsScreen)
#include "tst_settingsscreen.moc"
