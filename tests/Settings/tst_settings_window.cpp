#include "AppDriver.h"
#include "ContrastCheck.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// The settings page through the real window: every section shown, the interface language switched
// from the page (the window's texts change and the choice is stored), and the dictation switches
// still off after a restart.
class TstSettingsWindow : public QObject
{
    Q_OBJECT

private:
    static QJsonObject storedSettings(const AppDriver &app)
    {
        QFile file(QDir(app.configFolder()).filePath(QStringLiteral("settings.json")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    static void openSettings(AppDriver &app)
    {
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY(app.click(QStringLiteral("controlPanel/settingsButton")));
        QVERIFY2(app.waitFor(QStringLiteral("settingsScreen/screenHeader")), app.describe(QStringLiteral("Screen")).left(2000).constData());
    }

    /** A home with the tiny speech model under two catalogue ids, the first one selected. */
    static void installModels(const AppDriver &app)
    {
        for (const auto &[id, file] : {std::pair{"openai_whisper-tiny", "ggml-tiny.bin"}, std::pair{"openai_whisper-base", "ggml-base.bin"}}) {
            const QString folder = QDir(app.homeFolder()).filePath(QStringLiteral("Documents/huggingface/models/ggerganov/whisper.cpp/")
                                                                  + QLatin1String(id));
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::copy(QStringLiteral(QUILM_TINY_WHISPER_MULTI), folder + u'/' + QLatin1String(file)));
        }
        QVERIFY(app.writeSettings({{QStringLiteral("selectedWhisperModel"), QStringLiteral("openai_whisper-tiny")},
                                   {QStringLiteral("ragAutoIndex"), false}}));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool")));
    }

    void sectionsAndInterfaceLanguage()
    {
        AppDriver app;
        app.environment().insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        // a build with a Google client: the sign-in is offered
        app.environment().insert(QStringLiteral("QUILM_GOOGLECLIENTID"), QStringLiteral("window-test.apps.example"));
        QVERIFY(app.start());
        openSettings(app);

        const QStringList sections{QStringLiteral("accountSection/signInButton"),
                                   QStringLiteral("dictationSettingsSection/statusBadge/statusText"),
                                   QStringLiteral("microphoneSelector/microphonePicker"),
                                   QStringLiteral("languageSelector/languagePicker"),
                                   QStringLiteral("permissionSetupSection/openPermissionSetupButton"),
                                   QStringLiteral("speechModelSection/speechModelRow_openai_whisper-tiny"),
                                   QStringLiteral("speechModelSection/speechModelRow_openai_whisper-large-v3_turbo"),
                                   QStringLiteral("aiModelSection"),
                                   QStringLiteral("calendarConnectionsSection/calendarRow_google"),
                                   QStringLiteral("feedbackSection/openFeedbackButton")};
        for (const QString &section : sections)
            QVERIFY2(app.waitFor(section), qPrintable(section));
        QVERIFY(app.waitForText(QStringLiteral("accountTitle"), QStringLiteral("Account")));
        QVERIFY(app.waitForText(QStringLiteral("speechModelTitle"), QStringLiteral("Speech Model")));
        // the size of each speech model's file before its download
        QVERIFY(app.waitForText(QStringLiteral("speechModelRow_openai_whisper-base/sizeText"), QStringLiteral("~148 MB")));
        QVERIFY(app.waitForText(QStringLiteral("speechModelRow_openai_whisper-large-v3_turbo/sizeText"), QStringLiteral("~1.6 GB")));
        QVERIFY(app.screenshot(QStringLiteral("settings-page.png")));

        // Russian from the picker: the page's texts change at once, and the choice is on disk
        QVERIFY(app.click(QStringLiteral("languageSelector/languagePicker")));
        QVERIFY2(app.click(QStringLiteral("languageOption_ru")), app.describe(QStringLiteral("language")).constData());
        QVERIFY2(app.waitForText(QStringLiteral("accountTitle"), QStringLiteral("Аккаунт")),
                 app.describe(QStringLiteral("accountTitle")).constData());
        QVERIFY(app.waitForText(QStringLiteral("speechModelTitle"), QStringLiteral("Модель распознавания речи")));
        QVERIFY(app.waitForText(QStringLiteral("signInText"), QStringLiteral("Войти")));
        QVERIFY(app.waitForText(QStringLiteral("speechModelRow_openai_whisper-base/sizeText"), QStringLiteral("~148 МБ")));
        QVERIFY(app.waitForText(QStringLiteral("speechModelRow_openai_whisper-large-v3_turbo/sizeText"), QStringLiteral("~1,6 ГБ")));
        for (const QJsonValue &item : app.items()) {
            const QString text = item[QStringLiteral("text")].toString();
            QVERIFY2(text != QStringLiteral("Account") && text != QStringLiteral("Speech Model"), qPrintable(text));
        }
        QTRY_COMPARE_WITH_TIMEOUT(storedSettings(app).value(QStringLiteral("selectedInterfaceLanguage")).toString(),
                                  QStringLiteral("ru"), 5000);
        QVERIFY(app.screenshot(QStringLiteral("settings-page-ru.png")));

        // A speech model's information button shows the information symbol, not a home-drawn
        // letter that reads as a warning, and it stands out from the row at 3:1.
        QVERIFY(app.scrollIntoView(QStringLiteral("speechModelRow_openai_whisper-base/infoButton"), QStringLiteral("settingsScroll")));
        const auto info = app.settled(QStringLiteral("speechModelRow_openai_whisper-base/infoButton/infoSymbol"));
        QVERIFY2(info && info->value(QStringLiteral("icon")).toString() == QLatin1String("info.circle.svg"),
                 app.describe(QStringLiteral("speechModelRow_openai_whisper-base/infoButton")).constData());
        const double infoContrast = ContrastCheck::iconContrast(app.grab(), QRect(info->value(QStringLiteral("x")).toInt(), info->value(QStringLiteral("y")).toInt(),
                                                                              info->value(QStringLiteral("width")).toInt(), info->value(QStringLiteral("height")).toInt()));
        QVERIFY2(infoContrast >= 3, qPrintable(QStringLiteral("information symbol at %1:1").arg(infoContrast, 0, 'f', 2)));

        // back on the main screen, still in Russian
        QVERIFY(app.click(QStringLiteral("settingsScreen/screenHeader/backButton")));
        QVERIFY(app.waitForText(QStringLiteral("suggestionsHeader/title/titleText"), QStringLiteral("Подсказки ИИ")));
        QCOMPARE(app.stop(), 0);
    }

    // A first run of a build without a Google client and with a language-model file of the user's
    // own: no sign-in or Google Calendar button that could only fail, but a line that says why (in
    // both languages, readable), and the own file listed as installed and in use.
    void firstRunOffersWhatWorksAndListsOwnModelFiles()
    {
        AppDriver app;
        app.environment().insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        app.environment().insert(QStringLiteral("QUILM_GOOGLECLIENTID"), QString());
        const QString models = QDir(app.dataFolder()).filePath(QStringLiteral("Models"));
        QVERIFY(QDir().mkpath(models));
        QFile own(QDir(models).filePath(QStringLiteral("my-own-model.Q4_K_M.gguf")));
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write(QByteArray("GGUF").append(QByteArray(1024, '\0')));
        own.close();
        QVERIFY(app.start());
        openSettings(app);

        const QString unavailable = QStringLiteral("Google sign-in is not available in this build.");
        QVERIFY2(app.waitForText(QStringLiteral("accountSection/signInUnavailable"), unavailable),
                 app.describe(QStringLiteral("accountSection")).constData());
        QVERIFY(!app.find(QStringLiteral("accountSection/signInButton")));
        const auto readable = [&](const QString &path) {
            const auto item = app.find(path);
            QVERIFY2(item, qPrintable(path));
            const double ratio = TestSupport::textContrast(app.grab(), *item);
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1: contrast %2:1").arg(path).arg(ratio, 0, 'f', 2)));
        };
        readable(QStringLiteral("accountSection/signInUnavailable"));

        const QString ownRow = QStringLiteral("aiModelSection/otherLlmRow_my-own-model.Q4_K_M.gguf");
        QVERIFY(app.scrollIntoView(ownRow, QStringLiteral("settingsScroll")));
        QVERIFY(app.waitForText(ownRow + QStringLiteral("/nameText"), QStringLiteral("my-own-model.Q4_K_M.gguf")));
        QVERIFY(app.waitForText(ownRow + QStringLiteral("/installedText"), QStringLiteral("Installed · a file of your own, not from the list")));
        // the only file there: it is the one the server would load
        QVERIFY2(app.waitFor(ownRow + QStringLiteral("/statusMark/selectedMark")), app.describe(ownRow).constData());
        readable(ownRow + QStringLiteral("/installedText"));
        QVERIFY(app.screenshot(QStringLiteral("settings-own-model-file.png")));

        const QString googleRow = QStringLiteral("calendarConnectionsSection/calendarRow_google");
        QVERIFY(app.scrollIntoView(googleRow, QStringLiteral("settingsScroll")));
        QVERIFY2(app.waitForText(googleRow + QStringLiteral("/rowUnavailable_google"), unavailable), app.describe(googleRow).constData());
        QVERIFY(!app.find(googleRow + QStringLiteral("/rowConnect_google")));
        QVERIFY(app.find(QStringLiteral("calendarRow_apple/rowConnect_apple")));
        readable(googleRow + QStringLiteral("/rowUnavailable_google"));
        QVERIFY(app.screenshot(QStringLiteral("settings-no-google-client.png")));

        // the same in Russian
        QVERIFY(app.scrollIntoView(QStringLiteral("languageSelector/languagePicker"), QStringLiteral("settingsScroll")));
        QVERIFY(app.click(QStringLiteral("languageSelector/languagePicker")));
        QVERIFY(app.click(QStringLiteral("languageOption_ru")));
        QVERIFY2(app.waitForText(QStringLiteral("accountSection/signInUnavailable"), QStringLiteral("Вход через Google недоступен в этой сборке.")),
                 app.describe(QStringLiteral("accountSection")).constData());
        QVERIFY(app.waitForText(ownRow + QStringLiteral("/installedText"), QStringLiteral("Установлена · ваш собственный файл, не из списка")));
        QCOMPARE(app.stop(), 0);
    }

    void dictationSwitchKeptAcrossRestart()
    {
        AppDriver app;
        QVERIFY(app.start());
        openSettings(app);
        // with input access (the session's X server has XInput2 and XTest), both switches, on by default
        QVERIFY2(app.waitForText(QStringLiteral("dictationSettingsSection/statusBadge/statusText"), QStringLiteral("Active")),
                 app.describe(QStringLiteral("dictationSettingsSection")).constData());
        const auto isChecked = [](bool on) { return [on](const QJsonObject &item) { return item.value(QStringLiteral("checked")).toBool() == on; }; };
        QVERIFY(app.waitFor(QStringLiteral("autoInsertSwitch"), isChecked(true)));
        QVERIFY(app.waitFor(QStringLiteral("showBubbleSwitch"), isChecked(true)));
        QVERIFY(!storedSettings(app).contains(QStringLiteral("dictationAutoInsert")));

        QVERIFY(app.click(QStringLiteral("autoInsertSwitch")));
        QVERIFY(app.waitFor(QStringLiteral("autoInsertSwitch"), isChecked(false)));
        QTRY_VERIFY_WITH_TIMEOUT(storedSettings(app).value(QStringLiteral("dictationAutoInsert")) == QJsonValue(false), 5000);
        QVERIFY(!storedSettings(app).contains(QStringLiteral("dictationShowBubble")));
        // the other switch is stored on its own
        QVERIFY(app.click(QStringLiteral("showBubbleSwitch")));
        QVERIFY(app.waitFor(QStringLiteral("showBubbleSwitch"), isChecked(false)));
        QTRY_VERIFY_WITH_TIMEOUT(storedSettings(app).value(QStringLiteral("dictationShowBubble")) == QJsonValue(false), 5000);
        QCOMPARE(storedSettings(app).value(QStringLiteral("dictationAutoInsert")), QJsonValue(false));
        QCOMPARE(app.stop(), 0);

        // the next start shows what was stored
        QVERIFY(app.start());
        openSettings(app);
        QVERIFY(app.waitForText(QStringLiteral("dictationSettingsSection/statusBadge/statusText"), QStringLiteral("Active")));
        QVERIFY2(app.waitFor(QStringLiteral("autoInsertSwitch"), isChecked(false)), app.describe(QStringLiteral("Switch")).constData());
        QVERIFY2(app.waitFor(QStringLiteral("showBubbleSwitch"), isChecked(false)), app.describe(QStringLiteral("Switch")).constData());
        QVERIFY(app.screenshot(QStringLiteral("settings-dictation-after-restart.png")));
        QCOMPARE(app.stop(), 0);
    }

    void speechModelSwitchedFromThePage()
    {
        AppDriver app;
        installModels(app);
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains("Speech recognizer ready for transcription"), app.output().right(3000).constData(),
                                  60000);
        openSettings(app);
        const QString baseRow = QStringLiteral("speechModelRow_openai_whisper-base");
        QVERIFY(app.scrollIntoView(baseRow, QStringLiteral("settingsScroll")));
        QVERIFY(app.click(baseRow + QStringLiteral("/selectButton")));
        QVERIFY(app.waitFor(QStringLiteral("switchingOverlay")) || storedSettings(app).value(QStringLiteral("selectedWhisperModel"))
                    == QJsonValue(QStringLiteral("openai_whisper-base")));
        QTRY_COMPARE_WITH_TIMEOUT(storedSettings(app).value(QStringLiteral("selectedWhisperModel")).toString(),
                                  QStringLiteral("openai_whisper-base"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("switchingOverlay")), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(app.output().contains("Model switched to: openai_whisper-base"), 10000);
        // the model in use cannot be deleted from its row; the one left can
        QVERIFY(app.waitFor(baseRow + QStringLiteral("/deleteButton"),
                            [](const QJsonObject &item) { return !item.value(QStringLiteral("enabled")).toBool(); }));
        QVERIFY(app.waitFor(QStringLiteral("speechModelRow_openai_whisper-tiny/deleteButton"),
                            [](const QJsonObject &item) { return item.value(QStringLiteral("enabled")).toBool(); }));
        // the switch loaded the new model once; nothing loaded it a second time behind it. A load
        // started by the switch was asked for before the rows above were drawn; it would have
        // logged before the application ended, since a quit waits for its loading threads.
        QCOMPARE(app.stop(), 0);
        QCOMPARE(app.output().count("Initializing speech recognizer..."), 1);
    }
};

QTEST_MAIN(TstSettingsWindow)
#include "tst_settings_window.moc"
