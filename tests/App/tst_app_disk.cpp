// The real window with its data folder on a small real filesystem (mounted by the test: it needs
// root, as in CI) that fills up or is read-only: a recording that can no longer be written pauses
// and says so, a save that cannot be written is never reported as saved and keeps the files it
// would have replaced, a setting that cannot be written is reported, and on a read-only data folder
// Record and a dictation's delete say why they failed instead of only logging it.
#include "AppDriver.h"
#include "WindowTestModel.h"
#include "FileStorageManager.h"
#include "RecordsRepository.h"
#include "SmallFilesystem.h"
#include "TestSupport.h"
#include "WindowClose.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using TestSupport::readAll;

QString noticeText(AppDriver &app)
{
    return app.find(QStringLiteral("controlPanel/statusNotice")).value_or(QJsonObject())[QStringLiteral("text")].toString();
}

/** The control panel's notice is drawn whole: neither cut off nor running past its place. */
bool noticeShownWhole(AppDriver &app)
{
    const QJsonObject notice = app.find(QStringLiteral("controlPanel/statusNotice")).value_or(QJsonObject());
    return !notice.isEmpty() && !notice[QStringLiteral("truncated")].toBool() && !notice[QStringLiteral("overflows")].toBool();
}

} // namespace

class TstAppDisk : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_roomNoise;

    /** The tiny speech model selected, settings in @p configFolder (the driver's by default). */
    /** @p app uses the session's audio server (so no permission sheet covers the window). */
    static void useSessionAudioServer(AppDriver &app)
    {
        const QString pulse = qEnvironmentVariable("PULSE_SERVER");
        app.environment().insert(QStringLiteral("PULSE_SERVER"),
                                 pulse.isEmpty() ? QStringLiteral("unix:%1/pulse/native").arg(qEnvironmentVariable("XDG_RUNTIME_DIR")) : pulse);
    }

    /** Saves recordings (id, title) into @p app's library, each created at the time its id names. */
    static void saveRecordings(const AppDriver &app, const QList<std::pair<QString, QString>> &recordings)
    {
        FileStorageManager storage(app.dataFolder());
        RecordsRepository repository(&storage);
        for (const auto &[id, title] : recordings) {
            const VoiceRecord record{.id = id, .title = title, .createdAt = QDateTime::fromSecsSinceEpoch(id.section(u'_', 1, 1).toLongLong(), Qt::UTC)};
            QVERIFY(!storage.createRecordingDirectory(record.id).isEmpty());
            QVERIFY(repository.saveRecord(record));
        }
    }

    static void prepareHome(const AppDriver &app, const QString &configFolder = {})
    {
        QVERIFY(app.installSpeechModel(modelId, QStringLiteral(QUILM_TINY_WHISPER_MULTI)));
        const QString config = configFolder.isEmpty() ? app.configFolder() : configFolder;
        QVERIFY(QDir().mkpath(config));
        QFile file(QDir(config).filePath(QStringLiteral("settings.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("selectedWhisperModel"), modelId},
                                             {QStringLiteral("ragAutoIndex"), false},
                                             {QStringLiteral("suggestionsEnabled"), false}})
                       .toJson());
    }

    /** Puts the application's data folder on @p disk (a link from where it looks for it). */
    static void dataFolderOn(const AppDriver &app, const SmallFilesystem &disk)
    {
        QVERIFY(QDir().mkpath(QFileInfo(app.dataFolder()).absolutePath()));
        QVERIFY(QFile::link(disk.path(), app.dataFolder()));
    }

    static bool buttonShows(AppDriver &app, const QString &state, int timeoutMs = 30000)
    {
        return app.waitForText(QStringLiteral("controlPanel/recordButton"), state, timeoutMs);
    }

    static QStringList recordFolders(const QString &data)
    {
        return QDir(QDir(data).filePath(QStringLiteral("recordings"))).entryList({QStringLiteral("rec_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

private:
    // Clicks the switch at @p path until it shows the other state: a loaded X server now and then
    // drops a click, and a switch that stayed would write no setting.
    static bool flip(AppDriver &app, const QString &path)
    {
        const auto item = app.find(path);
        if (!item)
            return false;
        const bool was = item->value(QStringLiteral("checked")).toBool();
        return app.clickUntil(path, [&] { return app.find(path).value_or(QJsonObject())[QStringLiteral("checked")].toBool() != was; });
    }

    // The application with its data folder on @p disk, ready to record, the room's noise playing
    // into the microphone.
    void startOnDiskWithRoomNoise(AppDriver &app, const SmallFilesystem &disk, QProcess &room)
    {
        QVERIFY2(disk.isMounted(), qPrintable(disk.error()));
        dataFolderOn(app, disk);
        prepareHome(app);
        QVERIFY2(app.startReadyToRecord(), app.output().constData());
        room.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("virt_mic_sink"), m_roomNoise});
        QVERIFY(room.waitForStarted(5000));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool")));
        QVERIFY(TestSupport::hasProgram(QStringLiteral("paplay")));
        m_roomNoise = m_dir.filePath(QStringLiteral("room.wav"));
        QVERIFY(TestSupport::roomNoiseToWav(m_roomNoise, 60, 0.008));
    }

    void diskFillsUpDuringARecording()
    {
        QUILM_SKIP_UNLESS_ROOT("to mount a small filesystem of its own");
        SmallFilesystem disk(24 * 1024 * 1024);
        AppDriver app;
        QProcess room;
        startOnDiskWithRoomNoise(app, disk, room);
        if (QTest::currentTestFailed())
            return;

        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY2(buttonShows(app, QStringLiteral("recording")), app.output().constData());
        QTRY_COMPARE_WITH_TIMEOUT(recordFolders(disk.path()).size(), 1, 10000);
        const QString folder = QDir(disk.path()).filePath(QStringLiteral("recordings/") + recordFolders(disk.path()).first());
        // a second of audio is on disk
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(folder + QStringLiteral("/mic.wav")).size() > 2 * fileRate, 20000);

        // The disk is full: the recording pauses at what the files hold and says why, in words.
        QVERIFY(disk.fill());
        QVERIFY2(app.waitForText(QStringLiteral("controlPanel/statusNotice"),
                                 QStringLiteral("Recording paused, the audio could not be written (the disk is full). What was "
                                                "recorded is kept: free some disk space and resume, or save it.")),
                 qPrintable(noticeText(app)));
        QVERIFY2(noticeShownWhole(app), app.describe(QStringLiteral("statusNotice")).constData());
        QVERIFY(buttonShows(app, QStringLiteral("paused")));
        QVERIFY(app.screenshot(QStringLiteral("disk-full-recording-paused.png")));
        room.kill();
        room.waitForFinished(5000);

        // Saving on the full disk fails and says so; no file is left empty or half-written.
        QVERIFY(app.click(QStringLiteral("controlPanel/saveButton")));
        QVERIFY2(buttonShows(app, QStringLiteral("error"), 60000), app.output().constData());
        QVERIFY(app.waitForText(QStringLiteral("controlPanel/statusNotice"),
                                QStringLiteral("The recording could not be saved. Retry or discard it.")));
        QVERIFY(app.waitFor(QStringLiteral("controlPanel/retrySaveButton")));
        QVERIFY2(noticeShownWhole(app), app.describe(QStringLiteral("statusNotice")).constData());
        QVERIFY(app.screenshot(QStringLiteral("disk-full-save-failed.png")));
        for (const QString &path : {QDir(disk.path()).filePath(QStringLiteral("records.json")), folder + QStringLiteral("/metadata.json")})
            QVERIFY2(!QFile::exists(path) || QJsonDocument::fromJson(readAll(path)).isObject(),
                     qPrintable(path + QStringLiteral(" was left unreadable")));

        // Room again: Retry saves it, with the audio written before the disk filled.
        QVERIFY(disk.release());
        QVERIFY(app.click(QStringLiteral("controlPanel/retrySaveButton")));
        QVERIFY2(buttonShows(app, QStringLiteral("saved"), 60000), app.output().constData());
        const QJsonArray rows = QJsonDocument::fromJson(readAll(QDir(disk.path()).filePath(QStringLiteral("records.json"))))
                                    .object()[QStringLiteral("records")].toArray();
        QCOMPARE(rows.size(), 1);
        const TestSupport::WavHeader mic = TestSupport::readWavHeader(folder + QStringLiteral("/mic.wav"));
        QVERIFY(mic.canonical);
        QVERIFY(mic.samples > fileRate);
        const QJsonObject metadata = QJsonDocument::fromJson(readAll(folder + QStringLiteral("/metadata.json"))).object();
        QCOMPARE(metadata[QStringLiteral("status")].toString(), QStringLiteral("completed"));
        QCOMPARE(app.stop(), 0);
        // The failed writes were reported once, not once per audio block.
        QVERIFY2(app.output().count("writing the audio failed") <= 2, app.output().right(3000).constData());
    }

    // Ctrl+Q while a save that failed on the full disk is held for Retry: the window asks before
    // quitting (quitting keeps the audio but loses the transcript), on the safe answer, so Return
    // keeps it open; with room again Retry saves it; held again, "Quit Anyway" quits and keeps the
    // audio.
    void quitWhileAFailedSaveIsHeldAsksFirst()
    {
        QUILM_SKIP_UNLESS_ROOT("to mount a small filesystem of its own");
        SmallFilesystem disk(24 * 1024 * 1024);
        AppDriver app;
        QProcess room;
        startOnDiskWithRoomNoise(app, disk, room);
        if (QTest::currentTestFailed())
            return;

        // Two recordings end in a failed save on the full disk: the first is saved after the
        // user kept the window open, the second is given up by quitting.
        for (const bool quitAnyway : {false, true}) {
            QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
            QVERIFY2(buttonShows(app, QStringLiteral("recording")), app.output().constData());
            QTRY_COMPARE_WITH_TIMEOUT(recordFolders(disk.path()).size(), quitAnyway ? 2 : 1, 10000);
            QStringList folders = recordFolders(disk.path());
            folders.sort();
            const QString folder = QDir(disk.path()).filePath(QStringLiteral("recordings/") + folders.last());
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(folder + QStringLiteral("/mic.wav")).size() > 2 * fileRate, 20000);
            QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
            QVERIFY(buttonShows(app, QStringLiteral("paused")));
            QVERIFY(disk.fill());
            QVERIFY(app.click(QStringLiteral("controlPanel/saveButton")));
            QVERIFY2(buttonShows(app, QStringLiteral("error"), 60000), app.output().constData());
            QVERIFY(app.waitFor(QStringLiteral("controlPanel/retrySaveButton")));

            QVERIFY(app.key(QStringLiteral("ctrl+q")));
            QVERIFY2(app.waitForText(QStringLiteral("unsavedQuitMessage"),
                                     QStringLiteral("The recording could not be saved. If you quit now, its audio is kept but its "
                                                    "transcript is lost. Free some space and choose Retry, or quit anyway.")),
                     app.output().right(3000).constData());
            QVERIFY(app.readable(QStringLiteral("unsavedQuitMessage")));
            QCOMPARE(app.process().state(), QProcess::Running);
            if (!quitAnyway) {
                QVERIFY(app.screenshot(QStringLiteral("disk-full-quit-asked.png")));
                // It opens on the safe answer: Return keeps the window open.
                QVERIFY2(app.waitFor(QStringLiteral("unsavedQuitCancel"),
                                     [](const QJsonObject &item) { return item.value(QStringLiteral("activeFocus")).toBool(); }),
                         app.describe(QStringLiteral("unsavedQuit")).constData());
                QVERIFY(app.key(QStringLiteral("Return")));
                QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("unsavedQuitMessage")), 5000);
                QCOMPARE(app.process().state(), QProcess::Running);
                QVERIFY(disk.release());
                QVERIFY(app.click(QStringLiteral("controlPanel/retrySaveButton")));
                QVERIFY2(buttonShows(app, QStringLiteral("saved"), 60000), app.output().constData());
                QVERIFY(QFile::exists(folder + QStringLiteral("/metadata.json")));
                QVERIFY(buttonShows(app, QStringLiteral("idle")));
                continue;
            }
            QVERIFY(app.click(QStringLiteral("unsavedQuitConfirm")));
            QVERIFY(app.process().waitForFinished(30000));
            QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
            QCOMPARE(app.process().exitCode(), 0);
            QVERIFY(TestSupport::readWavHeader(folder + QStringLiteral("/mic.wav")).samples > fileRate);
        }
        room.kill();
        room.waitForFinished(5000);

        // The next start, with room again, says that the recording was kept after its save failed,
        // not that a crash cut it short.
        QVERIFY(disk.release());
        QVERIFY(app.start());
        QVERIFY2(app.waitForText(QStringLiteral("recoveredNoticeText"),
                                 QStringLiteral("A recording was kept after its save failed. Its audio is there: open it and "
                                                "transcribe it again to fill its transcript."),
                                 60000),
                 app.describe(QStringLiteral("recoveredNotice")).constData());
        QVERIFY(app.readable(QStringLiteral("recoveredNoticeText")));
        QCOMPARE(app.stop(), 0);
    }

    // A quit the user asks for while the recording is paused on a full disk (paused by the disk
    // itself, or by the user before the disk filled): the save before quitting fails, so the quit
    // stops there, shows the recording held for Retry and asks, whether asked by Ctrl+Q or by the
    // window's close button. A second ask while it is held asks again; "Quit Anyway" quits.
    void userQuitWhoseSaveFailsAsks_data()
    {
        QTest::addColumn<QString>("quit");
        QTest::addColumn<bool>("pausedByTheDisk");
        QTest::newRow("Ctrl+Q, paused by the full disk") << QStringLiteral("ctrl+q") << true;
        QTest::newRow("close button, paused by the user, then the disk fills") << QStringLiteral("close") << false;
    }
    void userQuitWhoseSaveFailsAsks()
    {
        QFETCH(QString, quit);
        QFETCH(bool, pausedByTheDisk);
        QUILM_SKIP_UNLESS_ROOT("to mount a small filesystem of its own");
        SmallFilesystem disk(24 * 1024 * 1024);
        AppDriver app;
        QProcess room;
        startOnDiskWithRoomNoise(app, disk, room);
        if (QTest::currentTestFailed())
            return;
        const WId window = app.waitForWindow();
        const auto askToQuit = [&](const QString &how) {
            return how == QLatin1String("close") ? sendWindowClose(window) : app.key(how);
        };

        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY2(buttonShows(app, QStringLiteral("recording")), app.output().constData());
        QTRY_COMPARE_WITH_TIMEOUT(recordFolders(disk.path()).size(), 1, 10000);
        const QString folder = QDir(disk.path()).filePath(QStringLiteral("recordings/") + recordFolders(disk.path()).first());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(folder + QStringLiteral("/mic.wav")).size() > 2 * fileRate, 20000);
        if (pausedByTheDisk) {
            QVERIFY(disk.fill());
            QVERIFY2(app.waitFor(QStringLiteral("controlPanel/statusNotice"),
                                 [](const QJsonObject &item) { return item[QStringLiteral("text")].toString().startsWith(QStringLiteral("Recording paused")); }),
                     qPrintable(noticeText(app)));
        } else {
            QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
            QVERIFY(disk.fill());
        }
        QVERIFY(buttonShows(app, QStringLiteral("paused")));
        room.kill();
        room.waitForFinished(5000);

        const QString asked = QStringLiteral("The recording could not be saved. If you quit now, its audio is kept but its "
                                             "transcript is lost. Free some space and choose Retry, or quit anyway.");
        QVERIFY(askToQuit(quit));
        QVERIFY2(app.waitForText(QStringLiteral("unsavedQuitMessage"), asked, 30000), app.output().right(4000).constData());
        QCOMPARE(app.process().state(), QProcess::Running);
        // The window draws again to ask (the quit's save drew nothing): the message is on screen,
        // not only among the window's items.
        const auto message = app.find(QStringLiteral("unsavedQuitMessage"));
        QVERIFY(message);
        const QRect messageArea((*message)[QStringLiteral("x")].toInt(), (*message)[QStringLiteral("y")].toInt(),
                                (*message)[QStringLiteral("width")].toInt(), (*message)[QStringLiteral("height")].toInt());
        const auto messageDrawn = [&] {
            const QImage image = app.grab().copy(messageArea);
            if (image.isNull())
                return false;
            const QRgb background = image.pixel(0, 0);
            int other = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    other += image.pixel(x, y) != background ? 1 : 0;
            return other > image.width();
        };
        QTRY_VERIFY_WITH_TIMEOUT(messageDrawn(), 10000);
        QVERIFY(buttonShows(app, QStringLiteral("error")));
        QVERIFY(app.screenshot(QStringLiteral("disk-full-user-quit-asked-%1.png").arg(quit == QLatin1String("close") ? 1 : 0)));
        QVERIFY(app.key(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("unsavedQuitMessage")), 5000);
        QVERIFY(app.waitFor(QStringLiteral("controlPanel/retrySaveButton")));

        // Held for Retry now: the other way of quitting asks as well, and does not quit at once.
        QVERIFY(askToQuit(quit == QLatin1String("close") ? QStringLiteral("ctrl+q") : QStringLiteral("close")));
        QVERIFY2(app.waitForText(QStringLiteral("unsavedQuitMessage"), asked), app.output().right(4000).constData());
        QTest::qWait(1000);
        QCOMPARE(app.process().state(), QProcess::Running);
        QVERIFY(app.click(QStringLiteral("unsavedQuitConfirm")));
        QVERIFY(app.process().waitForFinished(30000));
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QVERIFY(TestSupport::readWavHeader(folder + QStringLiteral("/mic.wav")).samples > fileRate);
    }

    void settingThatCannotBeWrittenIsReported()
    {
        QUILM_SKIP_UNLESS_ROOT("to mount a small filesystem of its own");
        SmallFilesystem disk(4 * 1024 * 1024);
        QVERIFY2(disk.isMounted(), qPrintable(disk.error()));
        AppDriver app;
        // The settings live in the configuration folder: that one is on the small disk here.
        QVERIFY(QDir().mkpath(QFileInfo(app.configFolder()).absolutePath()));
        QVERIFY(QFile::link(disk.path(), app.configFolder()));
        prepareHome(app, disk.path());
        const QString settingsPath = QDir(disk.path()).filePath(QStringLiteral("settings.json"));
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY(app.waitFor(QStringLiteral("suggestionsPanel/suggestionsHeader/enableSwitch")));
        QVERIFY(!app.find(QStringLiteral("settingsSaveError")));

        QVERIFY(disk.fill());
        // What the file holds once nothing more fits (the application writes settings of its own at
        // start): the failed write must leave exactly that.
        const QByteArray before = readAll(settingsPath);
        QVERIFY(QJsonDocument::fromJson(before).isObject());
        QVERIFY(flip(app, QStringLiteral("suggestionsPanel/suggestionsHeader/enableSwitch")));
        QVERIFY2(app.waitFor(QStringLiteral("settingsSaveErrorText"),
                             [](const QJsonObject &item) {
                                 return item[QStringLiteral("text")].toString().startsWith(QStringLiteral("Your settings could not be saved"));
                             }),
                 app.output().right(3000).constData());
        QVERIFY(app.screenshot(QStringLiteral("disk-full-settings.png")));
        QCOMPARE(readAll(settingsPath), before);

        // With room again the next change is written and the notice goes.
        QVERIFY(disk.release());
        QVERIFY(flip(app, QStringLiteral("suggestionsPanel/suggestionsHeader/enableSwitch")));
        QVERIFY2(QTest::qWaitFor([&] { return !app.find(QStringLiteral("settingsSaveError")); }, 10000),
                 app.output().right(3000).constData());
        QVERIFY(flip(app, QStringLiteral("suggestionsPanel/suggestionsHeader/enableSwitch")));
        QVERIFY2(QTest::qWaitFor([&] {
                     return QJsonDocument::fromJson(readAll(settingsPath)).object()[QStringLiteral("suggestionsEnabled")].toBool();
                 }, 10000),
                 app.output().right(3000).constData());
        QCOMPARE(app.stop(), 0);
    }

    void readOnlyDataFolder()
    {
        QUILM_SKIP_UNLESS_ROOT("to mount a small filesystem of its own");
        SmallFilesystem disk(4 * 1024 * 1024);
        QVERIFY2(disk.isMounted(), qPrintable(disk.error()));
        AppDriver app;
        dataFolderOn(app, disk);
        prepareHome(app);
        // One dictation in the history, written before the folder became read-only.
        const QString id = QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
        const QByteArray history = QJsonDocument(QJsonObject{
            {QStringLiteral("version"), 1},
            {QStringLiteral("dictations"), QJsonArray{QJsonObject{
                 {QStringLiteral("id"), id},
                 {QStringLiteral("text"), QStringLiteral("A note that stays")},
                 {QStringLiteral("createdAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}}}}}).toJson();
        {
            QFile file(QDir(disk.path()).filePath(QStringLiteral("dictations.json")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(history);
        }
        // And one saved recording.
        const QString recordId = QStringLiteral("rec_1700000002_00000002");
        {
            FileStorageManager storage(disk.path());
            RecordsRepository repository(&storage);
            const VoiceRecord record{.id = recordId, .title = QStringLiteral("Planning"),
                                     .createdAt = QDateTime::fromSecsSinceEpoch(1700000002, Qt::UTC)};
            QVERIFY(!storage.createRecordingDirectory(record.id).isEmpty());
            QVERIFY(repository.saveRecord(record));
        }
        const QByteArray recordsIndex = readAll(QDir(disk.path()).filePath(QStringLiteral("records.json")));
        QVERIFY(disk.setReadOnly(true));
        QVERIFY2(app.startReadyToRecord(), app.output().constData());

        // The window says at once that the data folder cannot be written; the notice goes when dismissed.
        QVERIFY2(app.waitFor(QStringLiteral("dataFolderNoticeText"),
                             [](const QJsonObject &item) {
                                 const QString text = item[QStringLiteral("text")].toString();
                                 return text.startsWith(QStringLiteral("Quilm cannot fully use its data folder "))
                                        && text.contains(QStringLiteral("Read-only file system"));
                             }),
                 app.output().right(3000).constData());
        QVERIFY(app.click(QStringLiteral("dataFolderNoticeClose")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("dataFolderNoticeText")), 10000);

        // Record: nothing can be written, and the panel says so.
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY2(app.waitFor(QStringLiteral("controlPanel/statusNotice"),
                             [](const QJsonObject &item) {
                                 return item[QStringLiteral("text")].toString().startsWith(QStringLiteral("Nothing is being recorded."));
                             }),
                 qPrintable(noticeText(app) + QLatin1Char('\n') + QString::fromUtf8(app.output().right(3000))));
        QVERIFY(buttonShows(app, QStringLiteral("error")));
        QVERIFY(app.screenshot(QStringLiteral("readonly-record.png")));
        QCOMPARE(recordFolders(disk.path()), QStringList{recordId});  // only the one saved before
        // The record button dismisses it.
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY(buttonShows(app, QStringLiteral("idle")));

        // Delete a dictation: it stays, in the list and in the file, and the tab says why.
        QVERIFY(app.click(QStringLiteral("controlPanel/historyButton")));
        QVERIFY(app.click(QStringLiteral("tab_dictations")));
        QVERIFY(app.waitFor(QStringLiteral("dictationsTab/dictationList/dictationRow")));
        QVERIFY(app.click(QStringLiteral("dictationRow/deleteButton")));
        QVERIFY(app.click(QStringLiteral("confirmDelete")));
        QVERIFY2(app.waitFor(QStringLiteral("deleteErrorText"),
                             [](const QJsonObject &item) {
                                 return item[QStringLiteral("text")].toString().startsWith(QStringLiteral("The dictations could not be deleted"));
                             }),
                 app.output().right(3000).constData());
        QVERIFY(app.find(QStringLiteral("dictationsTab/dictationList/dictationRow")));
        QVERIFY(app.screenshot(QStringLiteral("readonly-dictation-delete.png")));
        QCOMPARE(readAll(QDir(disk.path()).filePath(QStringLiteral("dictations.json"))), history);

        // Delete the recording: it stays listed and on disk, and the tab says why.
        QVERIFY(app.click(QStringLiteral("tab_recordings")));
        QVERIFY(app.waitForText(QStringLiteral("filterBar/recordingsCount"), QStringLiteral("1 recording")));
        QVERIFY(app.click(QStringLiteral("recordRow_0/selectionBox")));
        QVERIFY(app.click(QStringLiteral("selectionToolbar/deleteSelection")));
        QVERIFY(app.click(QStringLiteral("confirmDelete")));
        QVERIFY2(app.waitFor(QStringLiteral("recordingsListPane/deleteErrorBar/deleteErrorText"),
                             [](const QJsonObject &item) {
                                 return item[QStringLiteral("text")].toString().startsWith(QStringLiteral("The recording could not be deleted"));
                             }),
                 app.output().right(3000).constData());
        QVERIFY(app.waitForText(QStringLiteral("filterBar/recordingsCount"), QStringLiteral("1 recording")));
        QVERIFY(app.screenshot(QStringLiteral("readonly-recording-delete.png")));
        QVERIFY(QDir(disk.path()).exists(QStringLiteral("recordings/") + recordId));
        QCOMPARE(readAll(QDir(disk.path()).filePath(QStringLiteral("records.json"))), recordsIndex);

        // Delete it from its own page: the page stays and says why.
        QVERIFY(app.click(QStringLiteral("deleteErrorBar/dismissDeleteError")));
        if (app.find(QStringLiteral("selectionToolbar/clearSelection")))
            QVERIFY(app.click(QStringLiteral("selectionToolbar/clearSelection")));
        QVERIFY(app.click(QStringLiteral("recordRow_0/title")));
        QVERIFY(app.waitForText(QStringLiteral("screenHeader/titleText"), QStringLiteral("Planning")));
        QVERIFY(app.click(QStringLiteral("metadataRow/deleteRecording")));
        QVERIFY(app.click(QStringLiteral("confirmDeleteRecord")));
        QVERIFY2(app.waitFor(QStringLiteral("recordDetail/recordDeleteErrorBar/recordDeleteErrorText"),
                             [](const QJsonObject &item) {
                                 return item[QStringLiteral("text")].toString().startsWith(QStringLiteral("The recording could not be deleted"));
                             }),
                 app.output().right(3000).constData());
        QVERIFY(app.waitForText(QStringLiteral("screenHeader/titleText"), QStringLiteral("Planning")));
        QVERIFY(app.screenshot(QStringLiteral("readonly-record-page-delete.png")));
        QVERIFY(QDir(disk.path()).exists(QStringLiteral("recordings/") + recordId));
        QCOMPARE(readAll(QDir(disk.path()).filePath(QStringLiteral("records.json"))), recordsIndex);
        QCOMPARE(app.stop(), 0);
    }

    // A data folder this user may neither read nor write (left behind by a run with other rights):
    // the window says so at once instead of showing an empty library, and nothing in it is touched.
    void dataFolderOfAnotherUser()
    {
        QVERIFY(TestSupport::hasProgram(QStringLiteral("setpriv")));
        QUILM_SKIP_UNLESS_ROOT("another user's folder is made with chown");
        AppDriver app;
        prepareHome(app);
        const QString recordId = QStringLiteral("rec_1700000002_00000002");
        {
            FileStorageManager storage(app.dataFolder());
            RecordsRepository repository(&storage);
            const VoiceRecord record{.id = recordId, .title = QStringLiteral("Planning"),
                                     .createdAt = QDateTime::fromSecsSinceEpoch(1700000002, Qt::UTC)};
            QVERIFY(!storage.createRecordingDirectory(record.id).isEmpty());
            QVERIFY(repository.saveRecord(record));
        }
        const QString indexPath = QDir(app.dataFolder()).filePath(QStringLiteral("records.json"));
        const QByteArray recordsIndex = readAll(indexPath);
        QCOMPARE(TestSupport::run(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("4242:4242"), app.dataFolder()}), 0);
        QVERIFY(QFile::setPermissions(app.dataFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        useSessionAudioServer(app);
        // Root without the rights that pass over file permissions: what a user without root rights may do.
        app.setProgram(QStringLiteral("setpriv"), {QStringLiteral("--bounding-set=-dac_override,-dac_read_search"), QStringLiteral("--"),
                                                   QStringLiteral(QUILM_EXECUTABLE_PATH)});
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        const QString expected = QStringLiteral("Quilm cannot fully use its data folder %1 (Permission denied).").arg(app.dataFolder());
        QVERIFY2(app.waitFor(QStringLiteral("dataFolderNoticeText"),
                             [&expected](const QJsonObject &item) { return item[QStringLiteral("text")].toString().startsWith(expected); }),
                 qPrintable(expected + QLatin1Char('\n') + QString::fromUtf8(app.output().right(3000))));
        QVERIFY(app.screenshot(QStringLiteral("data-folder-of-another-user.png")));
        QCOMPARE(app.stop(), 0);
        QCOMPARE(readAll(indexPath), recordsIndex);
        QCOMPARE(recordFolders(app.dataFolder()), QStringList{recordId});
    }

    // A data folder partly owned by another user: the list of recordings and one recording's folder
    // cannot be read. The recording that can be read is listed; the window says what could not be
    // read and why, rather than leaving it to the log.
    void dataFolderPartlyOfAnotherUser()
    {
        QVERIFY(TestSupport::hasProgram(QStringLiteral("setpriv")));
        QUILM_SKIP_UNLESS_ROOT("another user's files are made with chown");
        AppDriver app;
        prepareHome(app);
        const QString readable = QStringLiteral("rec_1700000002_00000002");
        const QString foreign = QStringLiteral("rec_1700000003_00000003");
        saveRecordings(app, {{readable, QStringLiteral("Planning")}, {foreign, QStringLiteral("Budget")}});
        const QString indexPath = QDir(app.dataFolder()).filePath(QStringLiteral("records.json"));
        const QString foreignFolder = QDir(app.dataFolder()).filePath(QStringLiteral("recordings/") + foreign);
        for (const QString &path : {indexPath, foreignFolder})
            QCOMPARE(TestSupport::run(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("4242:4242"), path}), 0);
        QVERIFY(QFile::setPermissions(indexPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QVERIFY(QFile::setPermissions(foreignFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        useSessionAudioServer(app);
        // Root without the rights that pass over file permissions: what a user without root rights may do.
        app.setProgram(QStringLiteral("setpriv"), {QStringLiteral("--bounding-set=-dac_override,-dac_read_search"), QStringLiteral("--"),
                                                   QStringLiteral(QUILM_EXECUTABLE_PATH)});
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        const auto notice = app.waitFor(QStringLiteral("libraryNoticeText"), {}, 30000);
        QVERIFY2(notice, app.output().right(3000).constData());
        const QString text = (*notice)[QStringLiteral("text")].toString();
        QVERIFY2(text.startsWith(QStringLiteral("The list of your recordings could not be read (")) && text.contains(QStringLiteral("Permission denied")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("1 recording could not be read and is not shown (")), qPrintable(text));
        QVERIFY(!app.find(QStringLiteral("dataFolderNoticeText")));
        QVERIFY(app.screenshot(QStringLiteral("data-folder-partly-of-another-user.png")));
        QVERIFY(app.click(QStringLiteral("controlPanel/historyButton")));
        QVERIFY(app.waitForText(QStringLiteral("filterBar/recordingsCount"), QStringLiteral("1 recording")));
        QVERIFY(app.waitForText(QStringLiteral("recordRow_0/title"), QStringLiteral("Planning")));
        QCOMPARE(app.stop(), 0);
        QVERIFY(QDir(foreignFolder).exists());
    }

    // A list of recordings that names a recording twice: each is listed once, the window says the
    // list was mended, and the list as it was is kept beside it.
    void recordsIndexNamingARecordTwiceIsMendedOnceAndSaysSo()
    {
        AppDriver app;
        prepareHome(app);
        const QString planning = QStringLiteral("rec_1700000002_00000002");
        const QString budget = QStringLiteral("rec_1700000003_00000003");
        saveRecordings(app, {{planning, QStringLiteral("Planning")}, {budget, QStringLiteral("Budget")}});
        const QString indexPath = QDir(app.dataFolder()).filePath(QStringLiteral("records.json"));
        QJsonObject index = QJsonDocument::fromJson(readAll(indexPath)).object();
        QJsonArray rows = index.value(QStringLiteral("records")).toArray();
        rows.append(rows.first());
        index.insert(QStringLiteral("records"), rows);
        const QByteArray repeated = QJsonDocument(index).toJson();
        {
            QFile file(indexPath);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(repeated), repeated.size());
        }
        useSessionAudioServer(app);
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        const auto notice = app.waitFor(QStringLiteral("libraryNoticeText"), {}, 30000);
        QVERIFY2(notice, app.output().right(3000).constData());
        QCOMPARE((*notice)[QStringLiteral("text")].toString(),
                 QStringLiteral("The list of your recordings named a recording again in 1 row: each recording is listed once, "
                                "and the list as it was is kept beside it."));
        QVERIFY(app.readable(QStringLiteral("libraryNoticeText")));
        QVERIFY(app.click(QStringLiteral("controlPanel/historyButton")));
        QVERIFY(app.waitForText(QStringLiteral("filterBar/recordingsCount"), QStringLiteral("2 recordings")));
        QCOMPARE(app.stop(), 0);
        const QStringList aside = QDir(app.dataFolder()).entryList({QStringLiteral("records.json.damaged-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(QDir(app.dataFolder()).filePath(aside.first())), repeated);

        // The list was written with each recording once: the next start has nothing to mend, keeps
        // nothing more aside and says nothing.
        const QJsonArray written = QJsonDocument::fromJson(readAll(indexPath)).object().value(QStringLiteral("records")).toArray();
        QCOMPARE(written.size(), 2);
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY(app.click(QStringLiteral("controlPanel/historyButton")));
        QVERIFY(app.waitForText(QStringLiteral("filterBar/recordingsCount"), QStringLiteral("2 recordings")));
        QVERIFY2(!app.find(QStringLiteral("libraryNoticeText")), app.describe(QStringLiteral("libraryNotice")).constData());
        QCOMPARE(app.stop(), 0);
        QCOMPARE(QDir(app.dataFolder()).entryList({QStringLiteral("records.json.damaged-*")}, QDir::Files).size(), 1);
    }

    // A settings file that cannot be read at start: the window says so and where the file was kept,
    // the file is kept as it was, and a change made in the window is saved with the defaults.
    void damagedSettingsFileIsKeptAside()
    {
        AppDriver app;
        QVERIFY(QDir().mkpath(app.configFolder()));
        const QString settings = QDir(app.configFolder()).filePath(QStringLiteral("settings.json"));
        const QByteArray damaged("{\"selectedLanguage\": \"ru\", \"ragEnabled\": tr");
        {
            QFile file(settings);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(damaged);
        }
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        const auto notice = app.waitFor(QStringLiteral("settingsDamaged/settingsDamagedText"), [](const QJsonObject &item) {
            return item[QStringLiteral("text")].toString().startsWith(QStringLiteral("Your settings file could not be read"));
        });
        QVERIFY2(notice, app.describe(QStringLiteral("settingsDamaged")).constData());
        QVERIFY(app.screenshot(QStringLiteral("settings-damaged.png")));
        const QStringList aside = QDir(app.configFolder()).entryList({QStringLiteral("settings.json.damaged-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QVERIFY((*notice)[QStringLiteral("text")].toString().contains(aside.first()));
        QCOMPARE(readAll(QDir(app.configFolder()).filePath(aside.first())), damaged);

        // The notice goes when read; the application goes on with the defaults and saves them.
        QVERIFY(app.click(QStringLiteral("settingsDamaged/settingsDamagedClose")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("settingsDamaged")), 10000);
        QVERIFY(!app.find(QStringLiteral("settingsSaveError")));
        QCOMPARE(app.stop(), 0);
        QVERIFY(QJsonDocument::fromJson(readAll(settings)).isObject());
        QCOMPARE(readAll(QDir(app.configFolder()).filePath(aside.first())), damaged);
    }
};

QTEST_MAIN(TstAppDisk)
#include "tst_app_disk.moc"
