#include "AppDriver.h"
#include "ContrastCheck.h"
#include "HubFake.h"
#include "TestSupport.h"

#include <csignal>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QtTest>

#include <optional>

namespace {

/** The files under @p folder, recursively (an installed model, or a left-over part of one). */
QStringList filesUnder(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

bool openSettings(AppDriver &app)
{
    // the first click after the window maps may only move the pointer in a session without a
    // window manager: click until the settings screen shows
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0)
            TestSupport::reportReplay(QStringLiteral("settingsButton clicked again: no settings screen within 3 s"));
        if (!app.click(QStringLiteral("settingsButton")))
            return false;
        if (app.waitFor(QStringLiteral("settingsScreen"), {}, 3000))
            return true;
    }
    return false;
}

/** Waits until no visible item ends with @p pathSuffix. */
bool waitUntilGone(AppDriver &app, const QString &pathSuffix, int timeoutMs = 15000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (app.find(pathSuffix)) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(100);
    }
    return true;
}

} // namespace

// A new user's first step through the real window: the speech model comes from the model hub,
// its progress shows on its row, and then the record button is ready.
class TstAppModels : public QObject
{
    Q_OBJECT

private slots:
    void firstSpeechModelDownloadMakesRecordingReady()
    {
        QFile model(QStringLiteral(QUILM_TINY_WHISPER_MULTI));
        QVERIFY(model.open(QIODevice::ReadOnly));
        const QByteArray bytes = model.readAll();
        HubFake hub;
        QVERIFY(hub.listen());
        // the default speech model, trickled so the progress can still be seen once the settings show
        hub.setFile("/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", {bytes, 200, true, -1, 64 * 1024, 80});

        AppDriver app;
        app.environment().insert(QStringLiteral("QUILM_MODELHUBURL"), hub.baseUrl());
        // live suggestions on and a language model installed: once the speech model is ready the
        // language-model server starts ahead of time, and the quit stops it
        QVERIFY(app.writeSettings({{QStringLiteral("suggestionsEnabled"), true}}));
        QVERIFY(QDir().mkpath(QDir(app.dataFolder()).filePath(QStringLiteral("Models"))));
        QVERIFY(QFile::copy(QStringLiteral(QUILM_TEST_GGUF), QDir(app.dataFolder()).filePath(QStringLiteral("Models/tiny.gguf"))));
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        // Without a speech model the chosen one downloads by itself: the record button shows it.
        QVERIFY2(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("downloading"), 30000),
                 app.describe(QStringLiteral("controlPanel")).constData());

        QVERIFY(openSettings(app));
        const QString row = QStringLiteral("speechModelRow_openai_whisper-base");
        // the speech models lie below the first sections of the page
        QVERIFY(app.scrollIntoView(row, QStringLiteral("settingsScroll")));
        const auto progress = app.waitFor(row + QStringLiteral("/progressText"), [](const QJsonObject &item) {
            const QString text = item.value(QStringLiteral("text")).toString();
            return text.endsWith(u'%') && text != QStringLiteral("0%");
        });
        QVERIFY2(progress, app.output().constData());
        QVERIFY(app.screenshot(QStringLiteral("speech-model-downloading.png")));
        QVERIFY2(app.waitFor(row + QStringLiteral("/deleteButton"), {}, 60000), app.output().constData());
        QVERIFY(app.screenshot(QStringLiteral("speech-model-downloaded.png")));
        const QString file = QDir(app.homeFolder())
                                 .filePath(QStringLiteral("Documents/huggingface/models/ggerganov/whisper.cpp/"
                                                          "openai_whisper-base/ggml-base.bin"));
        QFile downloaded(file);
        QVERIFY(downloaded.open(QIODevice::ReadOnly));
        QCOMPARE(downloaded.size(), bytes.size());

        QVERIFY(app.click(QStringLiteral("settingsScreen/screenHeader/backButton")));
        QVERIFY2(app.waitFor(QStringLiteral("recordButton"),
                             [](const QJsonObject &item) {
                                 return item.value(QStringLiteral("enabled")).toBool() && item.value(QStringLiteral("text")).toString() == QLatin1String("idle");
                             },
                             30000),
                 app.output().constData());
        QVERIFY(!app.find(QStringLiteral("controlPanel/chooseSpeechModelButton")));
        QVERIFY(app.screenshot(QStringLiteral("record-ready.png")));

        const QString pidFile = QDir(app.dataFolder()).filePath(QStringLiteral("llama-server.pid"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), 30000);
        QFile record(pidFile);
        QVERIFY(record.open(QIODevice::ReadOnly));
        const qint64 server = QJsonDocument::fromJson(record.readAll()).object().value(QStringLiteral("pid")).toInteger();
        QVERIFY(server > 0);
        QVERIFY(QFile::exists(QStringLiteral("/proc/%1").arg(server)));
        QTRY_VERIFY_WITH_TIMEOUT(app.output().contains("ModelManager: Preload complete"), 60000);

        QCOMPARE(app.stop(), 0);
        const QByteArray output = app.output();
        QVERIFY(output.contains("Model downloaded: openai_whisper-base"));
        QVERIFY(output.contains("ModelManager: Cleanup complete"));
        QVERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(server)));
        QVERIFY(!QFile::exists(pidFile));
    }

    // The installed language model, chosen: its row is tinted as the chosen one, and its delete
    // symbol still stands out from it at 3:1.
    void chosenLanguageModelsDeleteSymbolIsSeen()
    {
        AppDriver app;
        const QString row = QStringLiteral("llmRow_Qwen_Qwen3-1.7B-Q4_K_M.gguf");
        QVERIFY(QDir().mkpath(QDir(app.dataFolder()).filePath(QStringLiteral("Models"))));
        QVERIFY(QFile::copy(QStringLiteral(QUILM_TEST_GGUF), QDir(app.dataFolder()).filePath(QStringLiteral("Models/Qwen_Qwen3-1.7B-Q4_K_M.gguf"))));
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY(openSettings(app));
        QVERIFY(app.scrollIntoView(row + QStringLiteral("/deleteButton"), QStringLiteral("settingsScroll")));
        // chosen: the row shows the check mark (an unnamed symbol inside the row's rectangle)
        const auto inside = [](const QJsonObject &outer, const QJsonObject &item) {
            const auto rect = [](const QJsonObject &o) {
                return QRect(o.value(QStringLiteral("x")).toInt(), o.value(QStringLiteral("y")).toInt(), o.value(QStringLiteral("width")).toInt(),
                             o.value(QStringLiteral("height")).toInt());
            };
            return rect(outer).contains(rect(item));
        };
        const auto isChosen = [&] {
            const std::optional<QJsonObject> mark = app.find(row + QStringLiteral("/statusMark"));
            if (!mark)
                return false;
            for (const QJsonValue &value : app.items()) {
                const QJsonObject item = value.toObject();
                if (item.value(QStringLiteral("icon")).toString() == QLatin1String("checkmark.circle.fill.svg") && inside(*mark, item))
                    return true;
            }
            return false;
        };
        if (!isChosen())
            QVERIFY(app.click(row + QStringLiteral("/rowTapArea")));
        QTRY_VERIFY2_WITH_TIMEOUT(isChosen(), app.describe(row).constData(), 10000);
        const auto [image, items] = app.settledGrab();
        std::optional<QJsonObject> button;
        for (const QJsonValue &value : items) {
            if (value.toObject().value(QStringLiteral("path")).toString().endsWith(row + QStringLiteral("/deleteButton")))
                button = value.toObject();
        }
        QVERIFY2(button, app.describe(row).constData());
        const QRect region(button->value(QStringLiteral("x")).toInt(), button->value(QStringLiteral("y")).toInt(),
                           button->value(QStringLiteral("width")).toInt(), button->value(QStringLiteral("height")).toInt());
        const double ratio = ContrastCheck::iconContrast(image, region);
        QVERIFY2(ratio >= 3, qPrintable(QStringLiteral("the delete symbol at %1:1").arg(ratio, 0, 'f', 2)));
        QCOMPARE(app.stop(), 0);
    }

    // A captive portal, the hub's sign-in page, a wrong file, a cut or a stalled line answer instead
    // of the model file, for both kinds of model: nothing is installed and the row says why. Then
    // two language-model downloads at once: the second is refused on its row, the first keeps its
    // progress and its Cancel.
    void badDownloadsInstallNothingAndShowOnTheRow()
    {
        HubFake hub;
        QVERIFY(hub.listen());
        QByteArray gguf(256 * 1024, 'q');
        gguf.replace(0, 4, "GGUF");
        QByteArray ggml(256 * 1024, 'w');
        ggml.replace(0, 4, "lmgg");

        AppDriver app;
        app.environment().insert(QStringLiteral("QUILM_MODELHUBURL"), hub.baseUrl());
        // a stalled transfer gives up after four seconds without data instead of minutes
        app.environment().insert(QStringLiteral("QUILM_DOWNLOADSTALLSECONDS"), QStringLiteral("4"));
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY(openSettings(app));

        const QString languageModels = QDir(app.dataFolder()).filePath(QStringLiteral("Models"));
        const QString speechModels = QDir(app.homeFolder()).filePath(QStringLiteral("Documents/huggingface"));
        struct Kind
        {
            QString row;
            QByteArray path;
            QByteArray good;
        };
        const Kind kinds[] = {
            {QStringLiteral("llmRow_Qwen_Qwen3-4B-Q4_K_M.gguf"),
             HubFake::filePath(QStringLiteral("ravelquant/Qwen_Qwen3-4B-GGUF"), QStringLiteral("Qwen_Qwen3-4B-Q4_K_M.gguf")), gguf},
            {QStringLiteral("speechModelRow_openai_whisper-large-v3_turbo"),
             HubFake::filePath(QStringLiteral("ggerganov/whisper.cpp"), QStringLiteral("ggml-large-v3-turbo.bin")), ggml},
        };
        struct Case
        {
            std::optional<HubFake::BadAnswer> answer; // none: the hub's error status
            const char *name;
            QString shown;
            int status = 200;
        };
        const Case cases[] = {
            {HubFake::BadAnswer::HtmlPage, "sign-in-page",
             QStringLiteral("The hub sent a web page instead of the model file (a sign-in or network login page?). Nothing was installed.")},
            {HubFake::BadAnswer::WrongMagic, "wrong-format",
             QStringLiteral("The downloaded file is not a model of this kind. Nothing was installed.")},
            {HubFake::BadAnswer::ShortBody, "short-body", QStringLiteral("The download ended early. Nothing was installed; try again.")},
            {HubFake::BadAnswer::Stall, "stall",
             QStringLiteral("The download stopped receiving data. Nothing was installed; try again.")},
            // an answer longer than the model's file can be: announced so, or an endless body
            {HubFake::BadAnswer::Oversized, "oversized",
             QStringLiteral("The download was larger than this model's file can be, so it was stopped. Nothing was installed.")},
            {HubFake::BadAnswer::Endless, "endless",
             QStringLiteral("The download was larger than this model's file can be, so it was stopped. Nothing was installed.")},
            // the hub's error statuses, said in words (with the status for a support request)
            {std::nullopt, "not-found", QStringLiteral("The model file is not on the model hub (HTTP 404). Nothing was installed."), 404},
            {std::nullopt, "unavailable",
             QStringLiteral("The model hub refused the download (HTTP 503). Nothing was installed; try again later."), 503},
        };
        for (const Kind &kind : kinds) {
            for (const Case &bad : cases) {
                const QString label = kind.row + QLatin1Char(' ') + QLatin1String(bad.name);
                hub.setFile(kind.path, bad.answer ? HubFake::badAnswer(*bad.answer, kind.good)
                                                  : HubFake::File{QByteArray("<html>no</html>"), bad.status});
                const int requests = hub.requestedPaths().size();
                QVERIFY(app.scrollIntoView(kind.row, QStringLiteral("settingsScroll")));
                QVERIFY2(app.click(kind.row + QStringLiteral("/downloadButton")), qPrintable(label));
                const auto error = app.waitFor(kind.row + QStringLiteral("/errorText"), [&](const QJsonObject &item) {
                    return item.value(QStringLiteral("text")).toString() == bad.shown;
                }, 30000);
                QVERIFY2(error, qPrintable(label + QLatin1Char('\n') + QString::fromUtf8(app.describe(kind.row))));
                QCOMPARE(hub.requestedPaths().size(), requests + 1);
                QVERIFY(app.find(kind.row + QStringLiteral("/downloadButton")));
                QVERIFY(app.screenshot(QStringLiteral("bad-download-%1-%2.png").arg(kind.row, QLatin1String(bad.name))));
                // readable where it stands, once in sight: the row grew by the message below it
                QVERIFY(app.scrollIntoView(kind.row + QStringLiteral("/errorText"), QStringLiteral("settingsScroll")));
                const QImage window = app.grab();
                const auto shown = app.find(kind.row + QStringLiteral("/errorText"));
                QVERIFY(shown);
                const double ratio = TestSupport::textContrast(window, *shown);
                QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1: error text contrast %2:1").arg(label).arg(ratio, 0, 'f', 2)));
                // nothing installed, no part left
                QVERIFY2(filesUnder(languageModels).isEmpty(), qPrintable(filesUnder(languageModels).join(u' ')));
                QVERIFY2(filesUnder(speechModels).isEmpty(), qPrintable(filesUnder(speechModels).join(u' ')));
                // The notice made the row taller: its close button may stand at the edge of the view.
                // (A click that a loaded X server dropped is sent again.)
                bool dismissed = false;
                for (int attempt = 0; attempt < 3 && !dismissed; ++attempt) {
                    if (attempt > 0)
                        TestSupport::reportReplay(kind.row + QStringLiteral("/dismissErrorButton clicked again: the notice stayed 5 s"));
                    QVERIFY(app.scrollIntoView(kind.row + QStringLiteral("/dismissErrorButton"), QStringLiteral("settingsScroll"))
                            || !app.find(kind.row + QStringLiteral("/errorText")));
                    QVERIFY(app.click(kind.row + QStringLiteral("/dismissErrorButton")) || !app.find(kind.row + QStringLiteral("/errorText")));
                    dismissed = waitUntilGone(app, kind.row + QStringLiteral("/errorText"), 5000);
                }
                QVERIFY2(dismissed, qPrintable(label));
            }
        }

        // two language-model downloads at once
        const QString first = kinds[0].row;
        const QString second = QStringLiteral("llmRow_gemma-3-4b-it-q4_0.gguf");
        // a large file that trickles, so it is still running while the user tries the second
        QByteArray large(8 * 1024 * 1024, 'q');
        large.replace(0, 4, "GGUF");
        hub.setFile(kinds[0].path, {large, 200, true, -1, 4096, 200});
        QVERIFY(app.scrollIntoView(first, QStringLiteral("settingsScroll")));
        const int requests = int(hub.requestedPaths().size()) + 1;
        QVERIFY(app.click(first + QStringLiteral("/downloadButton")));
        QVERIFY(app.waitFor(first + QStringLiteral("/progressText")));
        // the row shows progress before its request reaches the hub
        QTRY_COMPARE_WITH_TIMEOUT(hub.requestedPaths().size(), requests, 30000);
        QVERIFY(app.scrollIntoView(second, QStringLiteral("settingsScroll")));
        QVERIFY(app.click(second + QStringLiteral("/downloadButton")));
        QVERIFY2(app.waitForText(second + QStringLiteral("/errorText"),
                                 QStringLiteral("Another model is downloading. Try again when it has finished.")),
                 app.describe(second).constData());
        QCOMPARE(hub.requestedPaths().size(), requests);
        QVERIFY(app.find(first + QStringLiteral("/progressText")));
        QVERIFY(!app.find(first + QStringLiteral("/errorText")));
        QVERIFY(app.screenshot(QStringLiteral("second-download-refused.png")));
        // the first is still there to cancel
        QVERIFY(app.scrollIntoView(first, QStringLiteral("settingsScroll")));
        QVERIFY(app.click(first + QStringLiteral("/cancelButton")));
        QVERIFY(app.click(QStringLiteral("confirmCancelButton")));
        QVERIFY2(app.waitFor(first + QStringLiteral("/downloadButton")), app.describe(first).constData());
        QVERIFY(!app.find(first + QStringLiteral("/progressText")));
        QTRY_COMPARE_WITH_TIMEOUT(hub.openConnections(), 0, 15000);
        QVERIFY(filesUnder(languageModels).isEmpty());

        // a speech model's download is cancelled from its row: nothing of it stays, no error shows
        const Kind &speech = kinds[1];
        QByteArray largeSpeech(8 * 1024 * 1024, 'w');
        largeSpeech.replace(0, 4, "lmgg");
        hub.setFile(speech.path, {largeSpeech, 200, true, -1, 4096, 200});
        QVERIFY(app.scrollIntoView(speech.row, QStringLiteral("settingsScroll")));
        QVERIFY(app.click(speech.row + QStringLiteral("/downloadButton")));
        QVERIFY(app.waitFor(speech.row + QStringLiteral("/progressText")));
        QVERIFY2(app.click(speech.row + QStringLiteral("/cancelButton")), app.describe(speech.row).constData());
        QVERIFY2(app.waitFor(speech.row + QStringLiteral("/downloadButton")), app.describe(speech.row).constData());
        QVERIFY(!app.find(speech.row + QStringLiteral("/progressText")));
        QVERIFY(!app.find(speech.row + QStringLiteral("/errorText")));
        QTRY_COMPARE_WITH_TIMEOUT(hub.openConnections(), 0, 15000);
        QVERIFY2(filesUnder(speechModels).isEmpty(), qPrintable(filesUnder(speechModels).join(u' ')));

        QCOMPARE(app.stop(), 0);
        QVERIFY(!app.output().contains("Model saved"));
        QVERIFY(!app.output().contains("Model downloaded"));
    }

    // A download that a kill interrupts leaves its hidden partial file; the next start removes it.
    // A quit during a download is not held up by it: the quit ends it at once, partial file and all.
    void interruptedDownloadsLeaveNoPartialFile()
    {
        HubFake hub;
        QVERIFY(hub.listen());
        // a large file that trickles, so it is still running when the process goes
        QByteArray large(8 * 1024 * 1024, 'q');
        large.replace(0, 4, "GGUF");
        hub.setFile(HubFake::filePath(QStringLiteral("ravelquant/Qwen_Qwen3-4B-GGUF"), QStringLiteral("Qwen_Qwen3-4B-Q4_K_M.gguf")),
                    {large, 200, true, -1, 4096, 100});
        const QString row = QStringLiteral("llmRow_Qwen_Qwen3-4B-Q4_K_M.gguf");

        AppDriver app;
        app.environment().insert(QStringLiteral("QUILM_MODELHUBURL"), hub.baseUrl());
        const QString models = QDir(app.dataFolder()).filePath(QStringLiteral("Models"));
        const auto startDownload = [&](AppDriver &driver) {
            QVERIFY(driver.start());
            QVERIFY2(driver.waitForWindow() != 0, driver.output().constData());
            QVERIFY(openSettings(driver));
            QVERIFY(driver.scrollIntoView(row, QStringLiteral("settingsScroll")));
            QVERIFY(driver.click(row + QStringLiteral("/downloadButton")));
            QVERIFY(driver.waitFor(row + QStringLiteral("/progressText")));
            // the partial file is on disk
            QTRY_VERIFY_WITH_TIMEOUT(!filesUnder(models).isEmpty(), 30000);
        };
        startDownload(app);
        if (QTest::currentTestFailed())
            return;
        const QStringList partial = filesUnder(models);
        QCOMPARE(partial.size(), 1);
        QVERIFY2(QFileInfo(partial.first()).fileName().startsWith(QStringLiteral(".Qwen_Qwen3-4B-Q4_K_M.gguf.")), qPrintable(partial.first()));

        // killed: the partial file stays behind, until the next start
        QVERIFY(app.sendSignal(SIGKILL));
        QVERIFY(app.process().waitForFinished(10000));
        QCOMPARE(filesUnder(models), partial);
        AppDriver again(app);
        again.environment().insert(QStringLiteral("QUILM_MODELHUBURL"), hub.baseUrl());
        startDownload(again);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!filesUnder(models).contains(partial.first()));
        QVERIFY(again.output().contains("Removed 1 partial model downloads"));

        // a quit during the download: at once, and nothing left
        QElapsedTimer quitting;
        quitting.start();
        QCOMPARE(again.stop(10000), 0);
        QVERIFY2(filesUnder(models).isEmpty(), qPrintable(filesUnder(models).join(u' ')));
        QVERIFY2(!again.output().contains("did not finish in time"), again.output().constData());
        qInfo() << "quit during a download took" << quitting.elapsed() << "ms";
        QTRY_COMPARE_WITH_TIMEOUT(hub.openConnections(), 0, 10000);
    }
};

QTEST_MAIN(TstAppModels)
#include "tst_app_models.moc"
