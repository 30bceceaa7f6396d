// The libpulse layer against the session's real audio server.

#include "TestSupport.h"
#include "PulseAudioServer.h"
#include "PulseLoop.h"
#include "PulseRecordStream.h"
#include "tst_capture_support.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>

using namespace CaptureTest;

class TestPlatformAudioServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void probeAnswersBothQuestions();
    void probeGivesUpWithoutServer();
    void listsAndDefaultsFollowModules();
    void serverLetGoWhileItsThreadIsHeld();
    void streamDeliversAt48kHz_data();
    void streamDeliversAt48kHz();
    void flushKeepsWhatABusyThreadHasNotTaken();
    void flushKeepsWhatIsReadWhileItDelivers();
    void flushWaitsOutAStalledAudioThread();
    void captureTimesSurviveAHeldAudioThread();
    void flushGivesUpOnAnAudioThreadThatDoesNotRun_data();
    void flushGivesUpOnAnAudioThreadThatDoesNotRun();
    void flushWaitsForWhatTheServerHoldsBack_data();
    void flushWaitsForWhatTheServerHoldsBack();
    void microphoneAt44kHzArrivesAt48kHz();
    void levelIsKept_data();
    void levelIsKept();
    void streamOnMissingSourceFails();
    void streamStoppedWhileConnectingLeavesNothing();
    void endedStreamIsReported_data();
    void endedStreamIsReported();

private:
    bool hasDevice(const QList<AudioServerDevice> &devices, const QString &name) const;
    /**
     * A stream of virt_mic named @p name, started and past its first quarter second; @p received
     * counts the samples it delivers from then on too. Null when it did not get there (the test
     * has failed).
     */
    std::unique_ptr<AudioRecordStream> deliveringStream(const QString &name, qsizetype &received);
    /**
     * Flushes @p stream; returns when the flush says it is done (the event loop runs meanwhile),
     * true then, false past @p timeoutMs.
     */
    static bool flushed(AudioRecordStream &stream, int timeoutMs = 20000);

    PulseAudioServer m_server;
    QTemporaryDir m_dir;
    QString m_speech;
};

std::unique_ptr<AudioRecordStream> TestPlatformAudioServer::deliveringStream(const QString &name, qsizetype &received)
{
    std::unique_ptr<AudioRecordStream> stream = m_server.createRecordStream(QStringLiteral("virt_mic"), name);
    QSignalSpy started(stream.get(), &AudioRecordStream::started);
    connect(stream.get(), &AudioRecordStream::samplesReady, this, [&received](const QVector<float> &samples) { received += samples.size(); });
    stream->start();
    if (!QTest::qWaitFor([&] { return started.count() == 1; }, 10000) || !QTest::qWaitFor([&] { return received >= 48000 / 4; }, 15000)) {
        QTest::qFail(qPrintable(QStringLiteral("%1: started %2 times, %3 samples delivered").arg(name).arg(started.count()).arg(received)),
                     __FILE__, __LINE__);
        return nullptr;
    }
    return stream;
}

bool TestPlatformAudioServer::flushed(AudioRecordStream &stream, int timeoutMs)
{
    auto done = std::make_shared<int>(0);
    stream.flush([done] { ++*done; });
    const bool ended = QTest::qWaitFor([&] { return *done > 0; }, timeoutMs);
    // once only
    QTest::qWait(0);
    return ended && *done == 1;
}

void TestPlatformAudioServer::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    if (pactl({QStringLiteral("info")}).isNull())
        QUILM_SKIP_OUTSIDE_SESSION("no audio server: run inside scripts/session");
    m_speech = m_dir.filePath(QStringLiteral("speech.wav"));
    QVERIFY(TestSupport::speakToWav(QStringLiteral("The quick brown fox jumps over the lazy dog."), m_speech, 48000));
    m_server.start();
    QTRY_VERIFY_WITH_TIMEOUT(m_server.isReady(), 15000);
}

bool TestPlatformAudioServer::hasDevice(const QList<AudioServerDevice> &devices, const QString &name) const
{
    return std::any_of(devices.cbegin(), devices.cend(), [&](const AudioServerDevice &device) { return device.name == name; });
}

void TestPlatformAudioServer::probeAnswersBothQuestions()
{
    const AudioServerProbe probe = m_server.probe(5000);
    QVERIFY(probe.serverAnswered);
    QVERIFY(probe.error.isEmpty());
    QVERIFY(probe.hasUsableSource);
    QVERIFY(probe.defaultSinkHasMonitor);
    QCOMPARE(probe.defaultSinkMonitorName, QStringLiteral("virt_speaker.monitor"));
    QCOMPARE(probe.defaultSourceName, QStringLiteral("virt_mic"));
    QVERIFY(m_server.microphoneAvailable(5000));
    QVERIFY(m_server.systemAudioAvailable(5000));
}

void TestPlatformAudioServer::probeGivesUpWithoutServer()
{
    const QByteArray previous = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + m_dir.filePath(QStringLiteral("no-such-socket")).toUtf8());
    QElapsedTimer timer;
    timer.start();
    const AudioServerProbe probe = PulseAudioServer::probeServer(1000);
    const qint64 elapsed = timer.elapsed();
    if (previous.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", previous);

    QVERIFY(!probe.serverAnswered);
    QVERIFY(!probe.hasUsableSource);
    QVERIFY(!probe.defaultSinkHasMonitor);
    QVERIFY(!probe.error.isEmpty());
    QVERIFY2(elapsed < 5000, "the probe must not wait past its time-out");
}

void TestPlatformAudioServer::listsAndDefaultsFollowModules()
{
    QSignalSpy devices(&m_server, &AudioServer::devicesChanged);
    QSignalSpy defaults(&m_server, &AudioServer::defaultsChanged);
    const int module = loadNullSink(QStringLiteral("quilm_test_sink"));
    QVERIFY(module >= 0);
    auto cleanup = qScopeGuard([&] {
        unloadModule(module);
        pactl({QStringLiteral("set-default-sink"), QStringLiteral("virt_speaker")});
    });

    QTRY_VERIFY_WITH_TIMEOUT(hasDevice(m_server.sinks(), QStringLiteral("quilm_test_sink")), 10000);
    QVERIFY(devices.count() >= 1);
    // Its monitor is a source, but not an input.
    QVERIFY(hasDevice(m_server.sources(), QStringLiteral("quilm_test_sink.monitor")));
    QVERIFY(!hasDevice(m_server.inputSources(), QStringLiteral("quilm_test_sink.monitor")));
    QVERIFY(hasDevice(m_server.inputSources(), QStringLiteral("virt_mic")));

    QVERIFY(!pactl({QStringLiteral("set-default-sink"), QStringLiteral("quilm_test_sink")}).isNull());
    QTRY_COMPARE_WITH_TIMEOUT(m_server.defaultSinkMonitorName(), QStringLiteral("quilm_test_sink.monitor"), 10000);
    QVERIFY(defaults.count() >= 1);

    QVERIFY(unloadModule(module));
    cleanup.dismiss();
    QTRY_VERIFY_WITH_TIMEOUT(!hasDevice(m_server.sinks(), QStringLiteral("quilm_test_sink")), 10000);
    QVERIFY(!hasDevice(m_server.sources(), QStringLiteral("quilm_test_sink.monitor")));
    // The server falls back to another sink; the monitor follows it.
    QTRY_VERIFY_WITH_TIMEOUT(!m_server.defaultSinkMonitorName().isEmpty(), 10000);
    QVERIFY(m_server.defaultSinkMonitorName() != QStringLiteral("quilm_test_sink.monitor"));
    pactl({QStringLiteral("set-default-sink"), QStringLiteral("virt_speaker")});
}

void TestPlatformAudioServer::serverLetGoWhileItsThreadIsHeld()
{
    // A server object destroyed while its pulse thread is stopped inside a callback, where it holds
    // the loop's lock (the window closed while the audio thread is held): the destruction does not
    // wait for the thread, and the connection ends once the thread runs again.
    const auto quilmClients = [] {
        int count = 0;
        const QJsonArray clients = QJsonDocument::fromJson(pactl({QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"), QStringLiteral("clients")})).array();
        for (const QJsonValue &client : clients)
            count += client[QStringLiteral("properties")][QStringLiteral("application.name")].toString() == QLatin1String("Quilm");
        return count;
    };
    const int before = quilmClients();
    auto server = std::make_unique<PulseAudioServer>();
    server->start();
    QTRY_VERIFY_WITH_TIMEOUT(server->isReady(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(quilmClients(), before + 1, 10000);

    struct Stop
    {
        std::atomic<bool> began = false;
        std::atomic<bool> released = false;
        std::atomic<bool> ended = false;
    } stop;
    {
        PulseLoop::Lock lock(*server->loop());
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(server->loop()->loop);
        api->defer_new(
            api,
            [](pa_mainloop_api *a, pa_defer_event *event, void *userdata) {
                a->defer_free(event);
                auto *s = static_cast<Stop *>(userdata);
                s->began = true;
                // A minute, unless released.
                QElapsedTimer stopped;
                stopped.start();
                while (!s->released && stopped.elapsed() < 60000)
                    QThread::msleep(5);
                s->ended = true;
            },
            &stop);
    }
    QTRY_VERIFY_WITH_TIMEOUT(stop.began, 5000);
    server.reset();
    const bool destroyedWhileHeld = !stop.ended;
    stop.released = true;
    QTRY_VERIFY_WITH_TIMEOUT(stop.ended, 5000);
    QVERIFY2(destroyedWhileHeld, "the server object waited for the audio thread to run again");
    QTRY_COMPARE_WITH_TIMEOUT(quilmClients(), before, 10000);
}

void TestPlatformAudioServer::streamDeliversAt48kHz_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("playInto");
    QTest::newRow("microphone") << QStringLiteral("virt_mic") << QStringLiteral("virt_mic_sink");
    QTest::newRow("system audio") << QStringLiteral("virt_speaker.monitor") << QStringLiteral("virt_speaker");
    QTest::newRow("default source") << QString() << QStringLiteral("virt_mic_sink");
}

void TestPlatformAudioServer::streamDeliversAt48kHz()
{
    QFETCH(QString, source);
    QFETCH(QString, playInto);
    std::unique_ptr<AudioRecordStream> stream = m_server.createRecordStream(source, QStringLiteral("quilm rate test"));
    QSignalSpy started(stream.get(), &AudioRecordStream::started);
    QVector<float> received;
    QSet<qsizetype> blockSizes;
    QElapsedTimer clock;
    connect(stream.get(), &AudioRecordStream::samplesReady, this, [&](const QVector<float> &samples) {
        if (!clock.isValid())
            clock.start();
        received += samples;
        blockSizes.insert(samples.size());
    });
    stream->start();
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 10000);
    QCOMPARE(stream->state(), AudioRecordStream::State::Running);
    QCOMPARE(stream->deviceName(), source.isEmpty() ? QStringLiteral("virt_mic") : source);

    auto player = play(m_speech, playInto, 3);
    QTRY_VERIFY_WITH_TIMEOUT(clock.isValid() && clock.elapsed() >= 3000, 15000);
    const qsizetype count = received.size();
    const double seconds = clock.elapsed() / 1000.0;
    stream->stop();
    finish(player);

    // Loose: a loaded machine delays blocks, but a wrong rate (44.1 kHz, stereo) is far outside.
    const double rate = count / seconds;
    QVERIFY2(rate > 48000 * 0.8 && rate < 48000 * 1.2, qPrintable(QStringLiteral("%1 samples/s").arg(rate)));
    QVERIFY2(peak(received) > 0.0f, "the speech played must arrive");
    // Whole blocks of one size, whatever fragments the server reads in.
    QCOMPARE(blockSizes, QSet<qsizetype>{1024});

    // Nothing is delivered once stopped.
    const qsizetype afterStop = received.size();
    QTest::qWait(300);
    QCOMPARE(received.size(), afterStop);
    QCOMPARE(stream->state(), AudioRecordStream::State::Stopped);
}

void TestPlatformAudioServer::flushKeepsWhatABusyThreadHasNotTaken()
{
    // The GUI thread is busy for a second while the server goes on capturing: what was captured
    // in that second is delivered by a flush before the stop, not dropped with the stream.
    std::unique_ptr<AudioRecordStream> stream = m_server.createRecordStream(QStringLiteral("virt_mic"), QStringLiteral("quilm flush test"));
    QSignalSpy started(stream.get(), &AudioRecordStream::started);
    qsizetype received = 0;
    QSet<qsizetype> blockSizes;
    connect(stream.get(), &AudioRecordStream::samplesReady, this, [&](const QVector<float> &samples) {
        received += samples.size();
        blockSizes.insert(samples.size());
    });
    stream->start();
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 10000);
    auto player = play(m_speech, QStringLiteral("virt_mic_sink"), 3);
    QTRY_VERIFY_WITH_TIMEOUT(received >= 48000 / 2, 15000);

    const qsizetype before = received;
    QElapsedTimer busy;
    busy.start();
    QThread::msleep(1000);
    const qint64 busyMs = busy.elapsed();
    QCOMPARE(received, before);
    QVERIFY(this->flushed(*stream));
    const qsizetype flushed = received - before;
    stream->stop();
    finish(player);

    // Half the busy time at least (a loaded machine may read late), where a stop without the flush
    // keeps none of it; whole blocks as always.
    QVERIFY2(flushed >= busyMs * 48 / 2, qPrintable(QStringLiteral("%1 samples for %2 ms busy").arg(flushed).arg(busyMs)));
    QCOMPARE(blockSizes, QSet<qsizetype>{1024});
    const qsizetype afterStop = received;
    QTest::qWait(300);
    QCOMPARE(received, afterStop);
}

void TestPlatformAudioServer::flushKeepsWhatIsReadWhileItDelivers()
{
    // The flush hands over what a busy GUI thread left, and its receiver is slow on the first
    // block: meanwhile the server goes on and the stream reads on. The stream is stopped once the
    // flush is done, as a pause does: what the server had captured when the flush was asked is
    // delivered before it is done, in capture order (a flush that delivered what was posted, then
    // took the rest, or ended before the server's rest was in, left it behind, dropped).
    std::unique_ptr<AudioRecordStream> stream = m_server.createRecordStream(QStringLiteral("virt_mic"), QStringLiteral("quilm flush order test"));
    QSignalSpy started(stream.get(), &AudioRecordStream::started);
    constexpr int slowMs = 300;
    qsizetype received = 0;
    QDateTime lastCaptured;
    bool flushing = false;
    QDateTime slowEnded;
    bool inOrder = true;
    connect(stream.get(), &AudioRecordStream::samplesReady, this, [&](const QVector<float> &samples, const QDateTime &capturedAt) {
        received += samples.size();
        inOrder = inOrder && (!lastCaptured.isValid() || capturedAt > lastCaptured);
        lastCaptured = capturedAt;
        if (flushing && !slowEnded.isValid()) {
            QThread::msleep(slowMs);
            slowEnded = QDateTime::currentDateTime();
        }
    });
    stream->start();
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(received >= 48000 / 4, 15000);

    QThread::msleep(200);
    const QDateTime flushBegan = QDateTime::currentDateTime();
    flushing = true;
    QVERIFY(flushed(*stream));
    stream->stop();
    QVERIFY2(slowEnded.isValid(), "the flush delivered nothing from the busy time");
    QVERIFY(inOrder);
    // Up to the flush, within two blocks and the server's fragment (whole blocks only are delivered).
    QVERIFY2(lastCaptured >= flushBegan.addMSecs(-100),
             qPrintable(QStringLiteral("the last block delivered was captured %1 ms after the flush began, the slow delivery ended after %2 ms")
                            .arg(flushBegan.msecsTo(lastCaptured))
                            .arg(flushBegan.msecsTo(slowEnded))));
}

void TestPlatformAudioServer::flushWaitsOutAStalledAudioThread()
{
    // The thread that reads from the server stalls (a loaded machine keeps it off the processor)
    // for longer than the server is given to answer, and the flush comes during the stall. Once
    // the thread runs again, the flush hands over what the server captured up to it; the stop
    // that follows, as a pause's does, leaves nothing else. (Giving up at a time the stalled
    // thread only saw pass afterwards dropped it all.)
    qsizetype received = 0;
    const std::unique_ptr<AudioRecordStream> stream = deliveringStream(QStringLiteral("quilm stall test"), received);
    QVERIFY(stream);

    struct Stall
    {
        std::atomic<bool> began = false;
        int ms = 2 * PulseRecordStream::serverAnswerTimeoutMs;
    } stall;
    const std::shared_ptr<PulseLoop> loop = m_server.loop();
    {
        PulseLoop::Lock lock(*loop);
        pa_threaded_mainloop_once_unlocked(
            loop->loop,
            [](pa_threaded_mainloop *, void *userdata) {
                auto *s = static_cast<Stall *>(userdata);
                s->began = true;
                QThread::msleep(s->ms);
            },
            &stall);
    }
    QElapsedTimer stalled;
    stalled.start();
    while (!stall.began && stalled.elapsed() < 5000)
        QThread::msleep(1);
    QVERIFY(stall.began);
    stalled.start();
    QCoreApplication::sendPostedEvents();
    const qsizetype before = received;
    QThread::msleep(300);
    const qint64 flushedAt = stalled.elapsed();
    QVERIFY(this->flushed(*stream));
    const qsizetype flushed = received - before;
    stream->stop();

    // Half of what the server captured before the flush, at least (a loaded machine may start late).
    QVERIFY2(flushed >= flushedAt * 48 / 2,
             qPrintable(QStringLiteral("%1 samples for the %2 ms of the stall before the flush").arg(flushed).arg(flushedAt)));
}

void TestPlatformAudioServer::captureTimesSurviveAHeldAudioThread()
{
    // The thread that reads from the server is held for a second and a half while the server goes
    // on capturing; it then reads the backlog, usually a fragment at a time, each at about the same
    // moment. Each block is still stamped with when it was captured: from the hold on, the stamps
    // lie a block's length apart, not crowded at the moment of reading. (PulseAudio sometimes drops
    // part of what a client leaves unread that long: the blocks after such a loss rightly lie
    // later by what was lost.)
    std::unique_ptr<AudioRecordStream> stream = m_server.createRecordStream(QStringLiteral("virt_mic"), QStringLiteral("quilm held thread test"));
    QSignalSpy started(stream.get(), &AudioRecordStream::started);
    QList<QDateTime> stamps;
    connect(stream.get(), &AudioRecordStream::samplesReady, this, [&](const QVector<float> &samples, const QDateTime &capturedAt) {
        QCOMPARE(samples.size(), 1024);
        stamps.append(capturedAt);
    });
    stream->start();
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(stamps.size() >= 48, 15000);

    constexpr int heldMs = 1500;
    const qsizetype beforeHold = stamps.size();
    {
        PulseLoop::Lock hold(*m_server.loop());
        QThread::msleep(heldMs);
    }
    QTRY_VERIFY_WITH_TIMEOUT(stamps.size() >= beforeHold + 2 * 48000 * heldMs / 1000 / 1024, 15000);
    stream->stop();
    const QDateTime stopped = QDateTime::currentDateTime();

    // Ten blocks in turn, from the hold on, span ten blocks' length: a timing update from the server
    // moves the stamps by up to about twenty milliseconds, while blocks stamped as they were read
    // lie a millisecond or less apart.
    constexpr int span = 10;
    constexpr double spanMs = span * 1024.0 * 1000.0 / 48000.0;
    QStringList crowded;
    for (qsizetype k = beforeHold; k + span < stamps.size(); ++k) {
        if (const qint64 ms = stamps[k].msecsTo(stamps[k + span]); ms < spanMs - 40.0)
            crowded.append(QStringLiteral("%1-%2: %3 ms").arg(k).arg(k + span).arg(ms));
    }
    QVERIFY2(crowded.isEmpty(), qPrintable(QStringLiteral("the hold began after block %1; %2 blocks span less than %3 ms: %4")
                                               .arg(beforeHold - 1)
                                               .arg(span)
                                               .arg(spanMs)
                                               .arg(crowded.mid(0, 8).join(QStringLiteral(", ")))));
    // And the stamps keep to the clock: the last block was captured just before it was read.
    const qint64 lastAgoMs = stamps.last().msecsTo(stopped);
    QVERIFY2(lastAgoMs >= 0 && lastAgoMs < 200, qPrintable(QStringLiteral("the last block was stamped %1 ms before the stop").arg(lastAgoMs)));
}

void TestPlatformAudioServer::flushGivesUpOnAnAudioThreadThatDoesNotRun_data()
{
    QTest::addColumn<bool>("holdingTheLock");
    QTest::newRow("waiting for the server") << false;
    QTest::newRow("inside the loop, holding its lock") << true;
}

void TestPlatformAudioServer::flushGivesUpOnAnAudioThreadThatDoesNotRun()
{
    // The thread that reads from the server stops for good (held, or inside exit()), outside the
    // loop's lock or inside a callback that holds it: the flush gives it up on the wall clock, and
    // neither it nor the stop that follows holds this thread for a moment. (The loop's own wait has
    // no time limit: the flush waited for as long as the thread did not run.)
    QFETCH(bool, holdingTheLock);
    qsizetype received = 0;
    const std::unique_ptr<AudioRecordStream> stream = deliveringStream(QStringLiteral("quilm stopped thread test"), received);
    QVERIFY(stream);

    struct Stop
    {
        std::atomic<bool> began = false;
        std::atomic<bool> released = false;
        std::atomic<bool> ended = false;

        void hold()
        {
            began = true;
            // Far past anything the flush may wait: a minute, unless released.
            QElapsedTimer stopped;
            stopped.start();
            while (!released && stopped.elapsed() < 60000)
                QThread::msleep(5);
            ended = true;
        }
    } stop;
    const std::shared_ptr<PulseLoop> loop = m_server.loop();
    {
        PulseLoop::Lock lock(*loop);
        if (holdingTheLock) {
            pa_mainloop_api *api = pa_threaded_mainloop_get_api(loop->loop);
            api->defer_new(
                api,
                [](pa_mainloop_api *a, pa_defer_event *event, void *userdata) {
                    a->defer_free(event);
                    static_cast<Stop *>(userdata)->hold();
                },
                &stop);
        } else {
            pa_threaded_mainloop_once_unlocked(
                loop->loop, [](pa_threaded_mainloop *, void *userdata) { static_cast<Stop *>(userdata)->hold(); }, &stop);
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(stop.began, 5000);
    const qsizetype before = received;
    auto done = std::make_shared<bool>(false);
    stream->flush([done] { *done = true; });
    const bool flushReturned = !stop.ended;
    QTRY_VERIFY_WITH_TIMEOUT(*done || stop.ended, 2 * PulseRecordStream::stalledThreadTimeoutMs + 5000);
    const bool threadStillStopped = !stop.ended;
    const qsizetype flushed = received - before;
    stream->stop();
    const bool stillStoppedAfterTheStop = !stop.ended;
    stop.released = true;
    QTRY_VERIFY_WITH_TIMEOUT(stop.ended, 5000);
    QVERIFY2(flushReturned, "the flush call waited until the audio thread ran again");
    QVERIFY2(threadStillStopped && *done, "the flush waited until the audio thread ran again");
    QVERIFY2(stillStoppedAfterTheStop, "the stop waited until the audio thread ran again");
    QCOMPARE(stream->state(), AudioRecordStream::State::Stopped);
    qInfo("%lld samples handed over by the flush", qlonglong(flushed));
}

void TestPlatformAudioServer::flushWaitsForWhatTheServerHoldsBack_data()
{
    QTest::addColumn<bool>("quitting");
    QTest::newRow("a pause") << false;
    QTest::newRow("a quit") << true;
}

void TestPlatformAudioServer::flushWaitsForWhatTheServerHoldsBack()
{
    // The server's thread that talks to its clients is held (a loaded machine keeps it off the
    // processor) for three seconds, longer than a quit can wait, with a second and a half of the
    // stream not yet read. A pause's flush waits for the server and hands over what it held, at
    // the stream's place in time; a quit's gives up on it while it is still held.
    QFETCH(bool, quitting);
    const pid_t server = TestSupport::audioServerProcess();
    QVERIFY2(server != 0, "the session's audio server was not found");
    QList<QDateTime> stamps;
    std::unique_ptr<AudioRecordStream> stream = m_server.createRecordStream(QStringLiteral("virt_mic"), QStringLiteral("quilm held server test"));
    QSignalSpy started(stream.get(), &AudioRecordStream::started);
    connect(stream.get(), &AudioRecordStream::samplesReady, this, [&stamps](const QVector<float> &, const QDateTime &capturedAt) { stamps.append(capturedAt); });
    stream->start();
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(stamps.size() >= 48, 15000);
    AudioRecordStream::setFlushesHurried(quitting);
    const auto unhurried = qScopeGuard([] { AudioRecordStream::setFlushesHurried(false); });

    constexpr int backlogMs = 1500;
    std::optional<TestSupport::HeldThread> serving;
    {
        // (nothing is read meanwhile: the server keeps it)
        PulseLoop::Lock hold(*m_server.loop());
        QThread::msleep(backlogMs);
        serving.emplace(server, TestSupport::HeldThread::Where::InItsWait);
    }
    QVERIFY2(serving->isHeld(), "the audio server's thread could not be held");
    QCoreApplication::sendPostedEvents();
    const qsizetype before = stamps.size();
    const QDateTime flushAskedAt = QDateTime::currentDateTime();
    auto done = std::make_shared<bool>(false);
    stream->flush([done] { *done = true; });
    if (quitting) {
        QTRY_VERIFY2_WITH_TIMEOUT(*done, "the quit's flush waited for the held server", 2500);
        serving.reset();
        stream->stop();
        return;
    }
    QTest::qWait(3000);
    serving.reset();
    QTRY_VERIFY_WITH_TIMEOUT(*done, 15000);
    stream->stop();
    // The time held back is covered (what the server's socket took before it was held came
    // before the flush), each block stamped where it was captured; what the server captured after
    // the flush comes too, stamped later.
    const QDateTime heldFrom = flushAskedAt.addMSecs(-backlogMs);
    const auto heldBack = std::count_if(stamps.cbegin(), stamps.cend(), [&](const QDateTime &capturedAt) {
        return capturedAt > heldFrom && capturedAt <= flushAskedAt.addMSecs(100);
    });
    QVERIFY2(heldBack >= backlogMs * 48 / 1024 * 3 / 4,
             qPrintable(QStringLiteral("%1 blocks captured in the %2 ms held back; %3 handed over by the flush")
                            .arg(heldBack).arg(backlogMs).arg(stamps.size() - before)));
}

void TestPlatformAudioServer::microphoneAt44kHzArrivesAt48kHz()
{
    // A tone's pitch tells the rate apart where counting samples against the clock cannot: 1 kHz
    // played into a 44.1 kHz microphone must come out as 1 kHz at 48 kHz, not 919 Hz (44.1 kHz
    // samples taken for 48 kHz ones) or 1088 Hz.
    const QString sourceRate = QString::fromUtf8(pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}));
    const QString source = QStringLiteral("virt_mic44_sink.monitor");
    QVERIFY2(sourceRate.contains(source), "the session provides the 44.1 kHz source virt_mic44_sink.monitor");
    QVERIFY2(sourceRate.section(source, 1).section(QLatin1Char('\n'), 0, 0).contains(QStringLiteral("44100Hz")),
             qPrintable(sourceRate));
    const QString tone = m_dir.filePath(QStringLiteral("tone.wav"));
    QCOMPARE(TestSupport::run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
                                                      QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), tone, QStringLiteral("synth"),
                                                      QStringLiteral("6"), QStringLiteral("sine"), QStringLiteral("1000"), QStringLiteral("vol"),
                                                      QStringLiteral("0.5")}),
             0);

    std::unique_ptr<AudioRecordStream> stream = m_server.createRecordStream(source, QStringLiteral("quilm 44.1 kHz test"));
    QSignalSpy started(stream.get(), &AudioRecordStream::started);
    QVector<float> received;
    connect(stream.get(), &AudioRecordStream::samplesReady, this, [&](const QVector<float> &samples) { received += samples; });
    stream->start();
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 10000);
    auto player = play(tone, QStringLiteral("virt_mic44_sink"));
    // Two seconds of the tone itself, wherever in the stream it starts.
    const auto toneSamples = [&] {
        qsizetype loud = 0;
        for (float x : received)
            loud += std::abs(x) > 0.05f;
        return loud;
    };
    QTRY_VERIFY_WITH_TIMEOUT(toneSamples() > 2 * 48000, 20000);
    stream->stop();
    finish(player);

    // The tone's period from the spacing of upward zero crossings; a gap a busy machine leaves in
    // playback only makes one spacing long, which the median ignores.
    std::vector<qsizetype> periods;
    qsizetype previous = -1;
    for (qsizetype i = 1; i < received.size(); ++i) {
        if (received[i - 1] < 0.0f && received[i] >= 0.0f && received[i] - received[i - 1] > 0.05f) {
            if (previous >= 0)
                periods.push_back(i - previous);
            previous = i;
        }
    }
    QVERIFY(periods.size() > 1000);
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    const qsizetype median = periods[periods.size() / 2];
    double sum = 0.0;
    int near = 0;
    for (qsizetype period : periods) {
        if (std::abs(period - median) <= 2) {
            sum += static_cast<double>(period);
            ++near;
        }
    }
    const double frequency = 48000.0 / (sum / near);
    QVERIFY2(std::abs(frequency - 1000.0) < 15.0, qPrintable(QStringLiteral("the 1 kHz tone came out at %1 Hz").arg(frequency)));
}

void TestPlatformAudioServer::levelIsKept_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("playInto");
    QTest::addColumn<int>("rate");
    QTest::newRow("stereo output monitor") << QStringLiteral("virt_speaker.monitor") << QStringLiteral("virt_speaker") << 48000;
    QTest::newRow("stereo microphone") << QStringLiteral("virt_mic") << QStringLiteral("virt_mic_sink") << 48000;
    QTest::newRow("mono 44.1 kHz microphone") << QStringLiteral("virt_mic44_sink.monitor") << QStringLiteral("virt_mic44_sink") << 44100;
}

void TestPlatformAudioServer::levelIsKept()
{
    // A mono tone at half of full scale, played into the device, comes out of the mono stream at
    // half of full scale: the device's channels are averaged, not added up (3 dB louder from a
    // stereo device, and a louder sound clipped).
    QFETCH(QString, source);
    QFETCH(QString, playInto);
    QFETCH(int, rate);
    const QString tone = m_dir.filePath(QStringLiteral("half-scale-%1.wav").arg(rate));
    QCOMPARE(TestSupport::run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate), QStringLiteral("-c"),
                                                      QStringLiteral("1"), QStringLiteral("-e"), QStringLiteral("floating-point"),
                                                      QStringLiteral("-b"), QStringLiteral("32"), tone, QStringLiteral("synth"),
                                                      QStringLiteral("3"), QStringLiteral("sine"), QStringLiteral("500"), QStringLiteral("vol"),
                                                      QStringLiteral("0.5")}),
             0);

    std::unique_ptr<AudioRecordStream> stream = m_server.createRecordStream(source, QStringLiteral("quilm level test"));
    QSignalSpy started(stream.get(), &AudioRecordStream::started);
    std::vector<float> blockPeaks;
    connect(stream.get(), &AudioRecordStream::samplesReady, this, [&](const QVector<float> &samples) {
        if (const float p = peak(samples); p > 0.1f)
            blockPeaks.push_back(p);
    });
    stream->start();
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 10000);
    QTRY_VERIFY2_WITH_TIMEOUT(everyChannelLinked(source), "the stream was not fed by every channel of its source", 20000);
    auto player = play(tone, playInto);
    // A second and a half of the tone.
    QTRY_VERIFY_WITH_TIMEOUT(blockPeaks.size() > 70, 20000);
    stream->stop();
    finish(player);

    std::nth_element(blockPeaks.begin(), blockPeaks.begin() + blockPeaks.size() / 2, blockPeaks.end());
    const float median = blockPeaks[blockPeaks.size() / 2];
    QVERIFY2(std::abs(median - 0.5f) < 0.03f, qPrintable(QStringLiteral("a tone at 0.5 of full scale came out at %1").arg(median)));
}

void TestPlatformAudioServer::streamOnMissingSourceFails()
{
    std::unique_ptr<AudioRecordStream> stream = m_server.createRecordStream(QStringLiteral("quilm_no_such_source"), QStringLiteral("quilm missing"));
    QSignalSpy started(stream.get(), &AudioRecordStream::started);
    QSignalSpy failed(stream.get(), &AudioRecordStream::failed);
    stream->start();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
    QCOMPARE(started.count(), 0);
    QVERIFY(!failed.first().first().toString().isEmpty());
    QCOMPARE(stream->state(), AudioRecordStream::State::Failed);
}

void TestPlatformAudioServer::streamStoppedWhileConnectingLeavesNothing()
{
    // Stopped before the server has answered: the server must not go on recording for it.
    std::unique_ptr<AudioRecordStream> abandoned = m_server.createRecordStream(QStringLiteral("virt_mic"), QStringLiteral("quilm abandoned"));
    abandoned->start();
    QCOMPARE(abandoned->state(), AudioRecordStream::State::Connecting);
    abandoned->stop();
    abandoned.reset();

    // The next stream on the same source is answered after the abandoned one was created (one
    // connection, one order), and it must be fed.
    std::unique_ptr<AudioRecordStream> next = m_server.createRecordStream(QStringLiteral("virt_mic"), QStringLiteral("quilm next"));
    QSignalSpy started(next.get(), &AudioRecordStream::started);
    QVector<float> received;
    connect(next.get(), &AudioRecordStream::samplesReady, this, [&](const QVector<float> &samples) { received += samples; });
    next->start();
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 10000);
    QVERIFY(sourceOutputIndex(QStringLiteral("quilm next")) >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(sourceOutputIndex(QStringLiteral("quilm abandoned")), -1, 5000);
    auto player = play(m_speech, QStringLiteral("virt_mic_sink"));
    QTRY_VERIFY_WITH_TIMEOUT(peak(received) > 0.0f, 10000);
    finish(player);
    next->stop();
}

void TestPlatformAudioServer::endedStreamIsReported_data()
{
    QTest::addColumn<bool>("unloadSource");
    QTest::newRow("stream killed") << false;
    QTest::newRow("device removed") << true;
}

void TestPlatformAudioServer::endedStreamIsReported()
{
    QFETCH(bool, unloadSource);
    const int module = loadRemapMicrophone(QStringLiteral("quilm_doomed_mic"), QStringLiteral("DoomedMic"));
    QVERIFY(module >= 0);
    auto cleanup = qScopeGuard([&] { unloadModule(module); });

    std::unique_ptr<AudioRecordStream> stream = m_server.createRecordStream(QStringLiteral("quilm_doomed_mic"), QStringLiteral("quilm doomed stream"));
    QSignalSpy started(stream.get(), &AudioRecordStream::started);
    QSignalSpy failed(stream.get(), &AudioRecordStream::failed);
    QSignalSpy blocks(stream.get(), &AudioRecordStream::samplesReady);
    stream->start();
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 10000);
    // A stream that is recording, as in a meeting, not one the server is still setting up.
    QTRY_VERIFY_WITH_TIMEOUT(blocks.count() > 0, 10000);

    if (unloadSource) {
        QVERIFY(unloadModule(module));
        cleanup.dismiss();
    } else {
        const int output = sourceOutputIndex(QStringLiteral("quilm doomed stream"));
        QVERIFY(output >= 0);
        QVERIFY(killSourceOutput(output));
    }
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
    QCOMPARE(stream->state(), AudioRecordStream::State::Failed);
    // Reported once only.
    QTest::qWait(200);
    QCOMPARE(failed.count(), 1);
}

QTEST_GUILESS_MAIN(TestPlatformAudioServer)
#include "tst_platform_audioserver.moc"
