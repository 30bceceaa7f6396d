#include "AppDriver.h"
#include "HubFake.h"

#include <QDir>
#include <QFile>
#include <QtTest>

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
        // the default speech model, trickled so the progress can be seen
        hub.setFile("/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", {bytes, 200, true, -1, 256 * 1024, 80});

        AppDriver app;
        app.environment().insert(QStringLiteral("QUILM_MODELHUBURL"), hub.baseUrl());
        // live suggestions on and a language model installed: once the speech model is ready the
        // language-model server starts ahead of time, and the quit stops it
        QVERIFY(QDir().mkpath(app.configFolder()));
        QFile settings(QDir(app.configFolder()).filePath(QStringLiteral("settings.json")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(R"({"suggestionsEnabled": true})");
        settings.close();
        QVERIFY(QDir().mkpath(QDir(app.dataFolder()).filePath(QStringLiteral("Models"))));
        QVERIFY(QFile::copy(QStringLiteral(QUILM_TEST_GGUF), QDir(app.dataFolder()).filePath(QStringLiteral("Models/tiny.gguf"))));
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        // Without a speech model the record button does not wait for one: the panel says it is needed.
        QVERIFY(app.waitForText(QStringLiteral("controlPanel/statusNotice"), QStringLiteral("A speech model is needed to record.")));

        // the first click after the window maps may only move the pointer in a session without a
        // window manager: click until the settings screen shows
        bool onSettings = false;
        for (int attempt = 0; attempt < 5 && !onSettings; ++attempt) {
            QVERIFY(app.click(QStringLiteral("settingsButton")));
            onSettings = app.waitFor(QStringLiteral("settingsScreen"), {}, 3000).has_value();
        }
        QVERIFY(onSettings);
        const QString row = QStringLiteral("speechModelRow_openai_whisper-base");
        // the speech models lie below the first sections of the page
        QVERIFY(app.scrollIntoView(row, QStringLiteral("settingsScroll")));
        QVERIFY(app.click(row + QStringLiteral("/downloadButton")));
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
};

QTEST_MAIN(TstAppModels)
#include "tst_app_models.moc"
