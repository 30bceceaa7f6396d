#include "AppDriver.h"
#include "HubFake.h"
#include "TestSupport.h"

#include <csignal>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTcpServer>
#include <QtTest>

// Through the real window: the chosen speech model, missing on disk, downloads by itself from the
// model hub (a fake on 127.0.0.1); the record button and the model's row show its progress, it can
// be cancelled, a hub that cannot be reached is said where the user looks, and what downloads
// leave behind does not outlive them.
namespace {

const QString baseRow = QStringLiteral("speechModelRow_openai_whisper-base");
const QByteArray basePath = "/ggerganov/whisper.cpp/resolve/main/ggml-base.bin";

QByteArray tinyModel()
{
    QFile model(QStringLiteral(QUILM_TINY_WHISPER_MULTI));
    return model.open(QIODevice::ReadOnly) ? model.readAll() : QByteArray();
}

/** The default model's file trickled slowly enough that its progress can be watched and cancelled. */
HubFake::File trickled(const QByteArray &body)
{
    HubFake::File file;
    file.body = body;
    file.chunkSize = int(std::max<qsizetype>(body.size() / 60, 4096));
    file.chunkIntervalMs = 300;
    return file;
}

/** The default model's file of which the hub sends a third, then nothing until the client gives up. */
HubFake::File stalled(const QByteArray &body)
{
    HubFake::File file = trickled(body);
    file.chunkSize = 0;
    file.stallAfter = body.size() / 3;
    return file;
}

/** Every entry below @p folder (files and folders), relative to it, sorted; empty when it does not exist. */
QStringList tree(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(folder).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

QString documents(const AppDriver &app)
{
    return QDir(app.homeFolder()).filePath(QStringLiteral("Documents"));
}

QString baseFolder(const AppDriver &app)
{
    return documents(app) + QStringLiteral("/huggingface/models/ggerganov/whisper.cpp/openai_whisper-base");
}

bool textIs(const QJsonObject &item, const QString &text)
{
    return item.value(QStringLiteral("text")).toString() == text;
}

/** A percentage above 0% and below 100%. */
bool midway(const QJsonObject &item)
{
    const QString text = item.value(QStringLiteral("text")).toString();
    return text.endsWith(u'%') && text != QLatin1String("0%") && text != QLatin1String("100%");
}

/**
 * Starts @p app with @p hub listening and offering the default model as @p file, so that the
 * model's download begins at once. The window, or 0 with the test failed.
 */
WId startWithHub(AppDriver &app, HubFake &hub, const HubFake::File &file)
{
    if (!hub.listen()) {
        QTest::qFail("the hub does not listen", __FILE__, __LINE__);
        return 0;
    }
    hub.setFile(basePath, file);
    app.environment().insert(QStringLiteral("QUILM_MODELHUBURL"), hub.baseUrl());
    const WId window = app.start() ? app.waitForWindow() : 0;
    if (window == 0)
        QTest::qFail(app.output().constData(), __FILE__, __LINE__);
    return window;
}

} // namespace

class TstAppSpeechModel : public QObject
{
    Q_OBJECT

private slots:
    // A first run: the default model downloads by itself, its progress on the record button, in the
    // strip beside it and on its row; once it is complete the record button records.
    void missingModelDownloadsByItselfThenRecords()
    {
        const QByteArray model = tinyModel();
        QVERIFY(!model.isEmpty());
        HubFake hub;
        AppDriver app;
        if (!startWithHub(app, hub, trickled(model)))
            return;

        // nobody asked for it: the download has started, and the record button shows how far it is
        QVERIFY2(app.waitFor(QStringLiteral("controlPanel/recordButton/downloadPercent"), midway, 30000),
                 app.describe(QStringLiteral("controlPanel")).constData());
        QVERIFY(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("downloading")));
        QVERIFY(app.waitFor(QStringLiteral("controlPanel/statusNotice"), [](const QJsonObject &item) {
            const QString text = item.value(QStringLiteral("text")).toString();
            return text.startsWith(QLatin1String("Downloading the speech model: ")) && text.endsWith(u'%');
        }));
        QVERIFY(app.find(QStringLiteral("controlPanel/cancelSpeechModelDownloadButton")));
        QVERIFY(!app.find(QStringLiteral("controlPanel/chooseSpeechModelButton")));
        QVERIFY(app.readable(QStringLiteral("controlPanel/statusNotice")));
        QVERIFY(app.screenshot(QStringLiteral("speech-model-auto-download.png")));
        QVERIFY2(hub.requestedPaths().count(basePath) == 1, hub.requestedPaths().join(' ').constData());

        // the record button leads to the speech models, where the row shows the same download
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY(app.waitFor(QStringLiteral("settingsScreen/screenHeader")));
        QVERIFY(app.scrollIntoView(baseRow, QStringLiteral("settingsScroll")));
        QVERIFY2(app.waitFor(baseRow + QStringLiteral("/progressText"), midway), app.describe(baseRow).constData());
        QVERIFY(app.find(baseRow + QStringLiteral("/cancelButton")));
        QVERIFY(app.screenshot(QStringLiteral("speech-model-auto-download-row.png")));

        QVERIFY2(app.waitFor(baseRow + QStringLiteral("/deleteButton"), {}, 120000), app.output().right(4000).constData());
        QVERIFY(app.click(QStringLiteral("settingsScreen/screenHeader/backButton")));
        QVERIFY2(app.waitFor(QStringLiteral("controlPanel/recordButton"),
                             [](const QJsonObject &item) { return item.value(QStringLiteral("enabled")).toBool() && textIs(item, QStringLiteral("idle")); },
                             60000),
                 app.output().right(4000).constData());
        QVERIFY(!app.find(QStringLiteral("controlPanel/chooseSpeechModelButton")));
        QVERIFY(!app.find(QStringLiteral("controlPanel/speechModelDownloadError")));
        QFile downloaded(baseFolder(app) + QStringLiteral("/ggml-base.bin"));
        QVERIFY(downloaded.open(QIODevice::ReadOnly));
        QCOMPARE(downloaded.readAll(), model);
        QCOMPARE(tree(baseFolder(app)), QStringList{QStringLiteral("ggml-base.bin")});

        // and it records
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        const QDeadlineTimer deadline(30000);
        bool recording = false;
        while (!recording && !deadline.hasExpired()) {
            // a calendar event nearby is offered first; this recording goes without it
            if (app.find(QStringLiteral("skipButton")))
                (void)app.click(QStringLiteral("skipButton"), 2000);
            recording = app.find(QStringLiteral("controlPanel/recordButton"), [](const QJsonObject &item) {
                return textIs(item, QStringLiteral("recording"));
            }).has_value();
            if (!recording)
                QTest::qWait(200);
        }
        QVERIFY2(recording, app.describe(QStringLiteral("controlPanel")).constData());
        QCOMPARE(hub.requestedPaths().count(basePath), 1); // downloaded once
        QCOMPARE(app.stop(), 0);
        QVERIFY(app.output().contains("Model downloaded: openai_whisper-base"));
    }

    // A hub that cannot be reached: the strip under the record button and the model's row say so,
    // and the way to the settings stays for another model. Nothing is left in the documents folder.
    void unreachableHubIsSaidWhereTheUserLooks()
    {
        AppDriver app; // its hub address is a closed port on 127.0.0.1
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        const QString unreachable =
            QStringLiteral("The model hub could not be reached. Nothing was installed; check the connection and try again.");
        QVERIFY2(app.waitForText(QStringLiteral("controlPanel/speechModelDownloadError"), unreachable, 30000),
                 app.describe(QStringLiteral("controlPanel")).constData());
        QVERIFY(app.waitForText(QStringLiteral("controlPanel/statusNotice"), QStringLiteral("A speech model is needed to record.")));
        QVERIFY(app.readable(QStringLiteral("controlPanel/speechModelDownloadError")));
        QVERIFY(app.waitFor(QStringLiteral("controlPanel/recordButton"), [](const QJsonObject &item) {
            return textIs(item, QStringLiteral("idle")) && item.value(QStringLiteral("enabled")).toBool();
        }));
        QVERIFY(!app.find(QStringLiteral("controlPanel/cancelSpeechModelDownloadButton")));
        QVERIFY(app.screenshot(QStringLiteral("speech-model-hub-unreachable.png")));
        QCOMPARE(tree(documents(app)), QStringList{});

        QVERIFY(app.click(QStringLiteral("controlPanel/chooseSpeechModelButton")));
        QVERIFY(app.waitFor(QStringLiteral("settingsScreen/screenHeader")));
        QVERIFY(app.scrollIntoView(baseRow, QStringLiteral("settingsScroll")));
        QVERIFY2(app.waitForText(baseRow + QStringLiteral("/errorText"), unreachable), app.describe(baseRow).constData());
        QVERIFY(app.find(baseRow + QStringLiteral("/downloadButton")));
        QCOMPARE(app.stop(), 0);
    }

    // Cancelled from the strip beside the record button: the download stops, the hub's connection
    // closes, nothing of it stays on disk, no error is shown and the settings route is back.
    void cancelLeavesNothingBehind()
    {
        HubFake hub;
        AppDriver app;
        if (!startWithHub(app, hub, stalled(tinyModel())))
            return;
        // under way (its progress on the button is the first test's): the button says so, and its
        // partial file holds the third the hub sent
        QVERIFY2(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("downloading"), 30000),
                 app.describe(QStringLiteral("controlPanel")).constData());
        QTRY_VERIFY_WITH_TIMEOUT(!tree(baseFolder(app)).isEmpty()
                                     && QFileInfo(baseFolder(app) + u'/' + tree(baseFolder(app)).first()).size() > 0, 30000);
        QVERIFY(app.waitFor(QStringLiteral("controlPanel/cancelSpeechModelDownloadButton")));

        QVERIFY(app.click(QStringLiteral("controlPanel/cancelSpeechModelDownloadButton")));
        QVERIFY2(app.waitForText(QStringLiteral("controlPanel/statusNotice"), QStringLiteral("A speech model is needed to record.")),
                 app.describe(QStringLiteral("controlPanel")).constData());
        QVERIFY(app.waitFor(QStringLiteral("controlPanel/chooseSpeechModelButton")));
        QVERIFY(!app.find(QStringLiteral("controlPanel/speechModelDownloadError")));
        QVERIFY(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("idle")));
        QTRY_COMPARE_WITH_TIMEOUT(hub.openConnections(), 0, 10000);
        QCOMPARE(tree(documents(app)), QStringList{});
        QCOMPARE(app.stop(), 0);
        QVERIFY(app.output().contains("Download cancelled"));
    }

    void retryAfterAFailedOrCancelledDownload_data()
    {
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("hub unreachable") << false;
        QTest::newRow("cancelled") << true;
    }

    // After the automatic download failed or was cancelled, the strip beside the record button
    // offers to try again; trying again downloads the model, and the strip no longer asks for one.
    void retryAfterAFailedOrCancelledDownload()
    {
        QFETCH(bool, cancelled);
        const QByteArray model = tinyModel();
        QVERIFY(!model.isEmpty());
        // The hub's port: nothing answers there until the hub listens.
        quint16 port = 0;
        {
            QTcpServer reserve;
            QVERIFY(reserve.listen(QHostAddress::LocalHost, 0));
            port = reserve.serverPort();
        }
        HubFake hub;
        if (cancelled) {
            QVERIFY(hub.listen(port));
            hub.setFile(basePath, stalled(model));
        }
        AppDriver app;
        app.environment().insert(QStringLiteral("QUILM_MODELHUBURL"), QStringLiteral("http://127.0.0.1:%1/").arg(port));
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        if (cancelled) {
            QVERIFY2(app.waitFor(QStringLiteral("controlPanel/cancelSpeechModelDownloadButton"), {}, 30000),
                     app.describe(QStringLiteral("controlPanel")).constData());
            QVERIFY(app.click(QStringLiteral("controlPanel/cancelSpeechModelDownloadButton")));
        } else {
            QVERIFY2(app.waitFor(QStringLiteral("controlPanel/speechModelDownloadError"), {}, 30000),
                     app.describe(QStringLiteral("controlPanel")).constData());
        }
        QVERIFY2(app.waitFor(QStringLiteral("controlPanel/retrySpeechModelDownloadButton"), [](const QJsonObject &item) {
            return item.value(QStringLiteral("enabled")).toBool() && textIs(item, QStringLiteral("Try again"));
        }), app.describe(QStringLiteral("controlPanel")).constData());
        QVERIFY(app.find(QStringLiteral("controlPanel/chooseSpeechModelButton")));
        QVERIFY(app.readable(QStringLiteral("controlPanel/statusNotice")));
        if (!cancelled)
            QVERIFY(app.readable(QStringLiteral("controlPanel/speechModelDownloadError")));
        QVERIFY(app.screenshot(QStringLiteral("speech-model-try-again-%1.png").arg(cancelled ? "cancelled" : "failed")));

        // The hub answers now, with the whole file at once.
        if (!cancelled)
            QVERIFY(hub.listen(port));
        HubFake::File whole;
        whole.body = model;
        hub.setFile(basePath, whole);
        const qsizetype asked = hub.requestedPaths().count(basePath);
        QVERIFY(app.click(QStringLiteral("controlPanel/retrySpeechModelDownloadButton")));
        // downloaded: neither under way nor asked for any more, and the record button at rest
        QVERIFY2(QTest::qWaitFor([&app] {
            return !app.find(QStringLiteral("controlPanel/chooseSpeechModelButton"))
                && !app.find(QStringLiteral("controlPanel/cancelSpeechModelDownloadButton"))
                && app.find(QStringLiteral("controlPanel/recordButton"), [](const QJsonObject &item) { return textIs(item, QStringLiteral("idle")); });
        }, 60000), app.describe(QStringLiteral("controlPanel")).constData());
        QVERIFY(!app.find(QStringLiteral("controlPanel/retrySpeechModelDownloadButton")));
        QCOMPARE(hub.requestedPaths().count(basePath), asked + 1);
        QFile downloaded(baseFolder(app) + QStringLiteral("/ggml-base.bin"));
        QVERIFY(downloaded.open(QIODevice::ReadOnly));
        QCOMPARE(downloaded.readAll(), model);
        QCOMPARE(app.stop(), 0);
    }

    // The strip by the keyboard: Return on "Cancel Download" hides it, and the keyboard is on
    // "Try again" that takes its place; Return on that hides it in turn, and the keyboard goes on
    // to the strip's next control.
    void theStripKeepsTheKeyboard()
    {
        HubFake hub;
        AppDriver app;
        const WId window = startWithHub(app, hub, stalled(tinyModel()));
        if (window == 0)
            return;
        // the session has no window manager to give the window the keyboard
        TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)});
        const auto focusOn = [&app](const QString &suffix) {
            return QTest::qWaitFor([&] { return app.focused().value(QStringLiteral("path")).toString().endsWith(suffix); }, 5000);
        };
        const auto tabTo = [&](const QString &suffix) {
            for (int press = 0; press < 30; ++press) {
                if (app.focused().value(QStringLiteral("path")).toString().endsWith(suffix))
                    return true;
                const QJsonObject before = app.focused();
                app.key(QStringLiteral("Tab"));
                (void)QTest::qWaitFor([&] { return app.focused() != before; }, 3000);
            }
            return false;
        };
        for (const auto &[press, next] : {std::pair{"cancelSpeechModelDownloadButton", "retrySpeechModelDownloadButton"},
                                          std::pair{"retrySpeechModelDownloadButton", "calendarButton"}}) {
            const QString pressed = QStringLiteral("controlPanel/") + QLatin1String(press);
            QVERIFY2(app.waitFor(pressed, [](const QJsonObject &item) { return item.value(QStringLiteral("enabled")).toBool(); }, 30000),
                     app.describe(QStringLiteral("controlPanel")).constData());
            QVERIFY2(tabTo(pressed), qPrintable(app.focused().value(QStringLiteral("path")).toString()));
            QVERIFY(app.key(QStringLiteral("Return")));
            QVERIFY2(QTest::qWaitFor([&] { return !app.find(pressed); }, 10000), app.describe(QStringLiteral("controlPanel")).constData());
            QVERIFY2(focusOn(QStringLiteral("controlPanel/") + QLatin1String(next)),
                     qPrintable(QStringLiteral("after Return on %1 the focus is on %2")
                                    .arg(QLatin1String(press), app.focused().value(QStringLiteral("path")).toString())));
        }
        QCOMPARE(app.stop(), 0);
    }

    void theStripShowsTheWholeReason_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("webPage");
        for (const QString &language : {QStringLiteral("en"), QStringLiteral("ru")}) {
            QTest::addRow("%s, hub unreachable", qPrintable(language)) << language << false;
            // the longest reason
            QTest::addRow("%s, a web page", qPrintable(language)) << language << true;
        }
    }

    // Beside "Try again" on the 800 px wide window, the reason of a failed download is shown whole,
    // on as many lines as it takes, in the strip and under the notice, and both stay readable.
    void theStripShowsTheWholeReason()
    {
        QFETCH(QString, language);
        QFETCH(bool, webPage);
        HubFake hub;
        AppDriver app; // its hub address is a closed port on 127.0.0.1
        if (webPage) {
            QVERIFY(hub.listen());
            hub.setFile(basePath, HubFake::badAnswer(HubFake::BadAnswer::HtmlPage, tinyModel()));
            app.environment().insert(QStringLiteral("QUILM_MODELHUBURL"), hub.baseUrl());
        }
        QVERIFY(app.writeSettings({{QStringLiteral("selectedInterfaceLanguage"), language}}));
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY2(app.waitFor(QStringLiteral("controlPanel/retrySpeechModelDownloadButton"), {}, 30000),
                 app.describe(QStringLiteral("controlPanel")).constData());
        const QString reasonPath = QStringLiteral("controlPanel/speechModelDownloadError");
        QVERIFY(app.settled(reasonPath));
        const auto rectOf = [](const QJsonObject &item) {
            return QRect(item.value(QStringLiteral("x")).toInt(), item.value(QStringLiteral("y")).toInt(), item.value(QStringLiteral("width")).toInt(),
                         item.value(QStringLiteral("height")).toInt());
        };
        const auto panel = app.find(QStringLiteral("controlPanel"));
        const auto notice = app.find(QStringLiteral("controlPanel/statusNotice"));
        const auto reason = app.find(reasonPath);
        const auto retry = app.find(QStringLiteral("controlPanel/retrySpeechModelDownloadButton"));
        QVERIFY(panel && notice && reason && retry);
        const QByteArray seen = app.describe(QStringLiteral("controlPanel"));
        QVERIFY2(!reason->value(QStringLiteral("text")).toString().isEmpty(), seen.constData());
        QVERIFY2(!reason->value(QStringLiteral("truncated")).toBool() && !notice->value(QStringLiteral("truncated")).toBool(), seen.constData());
        // within the strip, the notice above the reason, both beside the button
        const QRect strip = rectOf(*panel);
        QVERIFY2(strip.contains(rectOf(*reason)) && strip.contains(rectOf(*notice)) && strip.contains(rectOf(*retry)), seen.constData());
        QVERIFY2(rectOf(*notice).bottom() < rectOf(*reason).top(), seen.constData());
        QVERIFY2(rectOf(*reason).right() < rectOf(*retry).left(), seen.constData());
        // the notice keeps room for a line of its text
        QVERIFY2(rectOf(*notice).height() >= notice->value(QStringLiteral("fontPixels")).toDouble(), seen.constData());
        QVERIFY(app.readable(reasonPath));
        QVERIFY(app.readable(QStringLiteral("controlPanel/statusNotice")));
        QVERIFY(app.readable(QStringLiteral("controlPanel/retrySpeechModelDownloadButton/label")));
        QVERIFY(app.screenshot(QStringLiteral("speech-model-reason-%1-%2.png").arg(language, webPage ? "web-page" : "unreachable")));
        QCOMPARE(app.stop(), 0);
    }

    // A download cut short by a kill or a quit leaves its partial file; the next start removes it
    // (and the folders it made) before anything downloads, and a complete model stays as it was.
    void cutShortDownloadsAreSweptAtTheNextStart()
    {
        const QByteArray model = tinyModel();
        HubFake::File held;
        held.body = model;
        held.stallAfter = model.size() / 2;
        HubFake hub;
        AppDriver app;
        QVERIFY(app.installSpeechModel(QStringLiteral("openai_whisper-tiny"), QStringLiteral(QUILM_TINY_WHISPER_MULTI)));
        const QString tinyFile = documents(app) + QStringLiteral("/huggingface/models/ggerganov/whisper.cpp/openai_whisper-tiny/ggml-tiny.bin");

        // killed while the default model downloads
        if (!startWithHub(app, hub, held))
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!tree(baseFolder(app)).isEmpty() && QFileInfo(baseFolder(app) + u'/' + tree(baseFolder(app)).first()).size() > 0, 30000);
        QVERIFY(app.sendSignal(SIGKILL));
        QVERIFY(app.process().waitForFinished(10000));
        const QStringList killed = tree(baseFolder(app));
        QCOMPARE(killed.size(), 1);
        QVERIFY2(killed.first().startsWith(QLatin1String(".ggml-base.bin.")), qPrintable(killed.first()));

        // the next start: that partial is gone while the new download holds one of its own
        AppDriver again(app);
        again.environment().insert(QStringLiteral("QUILM_MODELHUBURL"), hub.baseUrl());
        QVERIFY(again.start());
        QVERIFY2(again.waitForWindow() != 0, again.output().constData());
        QTRY_VERIFY_WITH_TIMEOUT(hub.requestedPaths().count(basePath) == 2 && !tree(baseFolder(app)).isEmpty(), 30000);
        QVERIFY2(!QFileInfo::exists(baseFolder(app) + u'/' + killed.first()), qPrintable(tree(documents(app)).join(u',')));
        QVERIFY(again.output().contains("Removed the partial download of openai_whisper-base"));
        QVERIFY(again.find(QStringLiteral("controlPanel/recordButton"), [](const QJsonObject &item) {
            return textIs(item, QStringLiteral("downloading"));
        }) || again.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("downloading")));
        // a quit (SIGTERM) in the middle of it
        QCOMPARE(again.stop(), 0);

        // a start with no hub at all: the leftovers of both go, the complete model stays
        AppDriver third(app);
        QVERIFY(third.start());
        QVERIFY2(third.waitForWindow() != 0, third.output().constData());
        QVERIFY(third.waitForText(QStringLiteral("controlPanel/speechModelDownloadError"),
                                  QStringLiteral("The model hub could not be reached. Nothing was installed; check the connection and try again."),
                                  30000));
        QCOMPARE(tree(documents(app)), (QStringList{QStringLiteral("huggingface"), QStringLiteral("huggingface/models"),
                                                    QStringLiteral("huggingface/models/ggerganov"),
                                                    QStringLiteral("huggingface/models/ggerganov/whisper.cpp"),
                                                    QStringLiteral("huggingface/models/ggerganov/whisper.cpp/openai_whisper-tiny"),
                                                    QStringLiteral("huggingface/models/ggerganov/whisper.cpp/openai_whisper-tiny/ggml-tiny.bin")}));
        QFile tiny(tinyFile);
        QVERIFY(tiny.open(QIODevice::ReadOnly));
        QCOMPARE(tiny.readAll(), model);
        QCOMPARE(third.stop(), 0);
    }
};

QTEST_MAIN(TstAppSpeechModel)
#include "tst_app_speechmodel.moc"
