#include "AudioBuffer.h"
#include "EnhancedHybridCapture.h"
#include "FakeAudioServer.h"
#include "MicrophoneManager.h"

#include <QStandardPaths>
#include <QtTest>

// The capture controller's decisions on scripted devices: which streams it opens, what state it
// reports, where the blocks go and how it recovers a lost microphone. The real-server behaviour is
// covered by tst_capture_hybrid.
class TstCaptureLogic : public QObject
{
    Q_OBJECT

private:
    struct Rig
    {
        FakeAudioServer server;
        MicrophoneManager microphones{&server};
        EnhancedHybridCapture capture{&server, &microphones};
        QList<int> micBlocks, speakerBlocks;

        Rig()
        {
            server.start();
            capture.onMicrophoneAudio = [this](const AudioBuffer &b) { micBlocks << int(b.data.size()); };
            capture.onSpeakerAudio = [this](const AudioBuffer &b) { speakerBlocks << int(b.data.size()); };
        }
        bool start()
        {
            QFuture<bool> started = capture.startOptimalCapture();
            if (!QTest::qWaitFor([&] { return started.isFinished(); }, 5000))
                return false;
            return started.result();
        }
    };

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void startsWhatTheDevicesAllow_data()
    {
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<bool>("speaker");
        QTest::addColumn<bool>("started");
        QTest::addColumn<EnhancedHybridCapture::Kind>("state");
        QTest::newRow("both") << true << true << true << EnhancedHybridCapture::Kind::CapturingBoth;
        QTest::newRow("microphone only") << true << false << true << EnhancedHybridCapture::Kind::CapturingMicOnly;
        QTest::newRow("no microphone") << false << true << false << EnhancedHybridCapture::Kind::Failed;
    }

    void startsWhatTheDevicesAllow()
    {
        QFETCH(bool, microphone);
        QFETCH(bool, speaker);
        QFETCH(bool, started);
        QFETCH(EnhancedHybridCapture::Kind, state);
        Rig rig;
        if (microphone)
            rig.server.addSource(QStringLiteral("usb_mic"));
        if (speaker)
            rig.server.addSink(QStringLiteral("speakers"));
        QCOMPARE(rig.start(), started);
        QTRY_COMPARE(rig.capture.captureStateKind(), state);
        QCOMPARE(rig.server.streamsOn(QStringLiteral("usb_mic")).size(), microphone ? 1 : 0);
        QCOMPARE(rig.server.streamsOn(QStringLiteral("speakers.monitor")).size(), speaker && started ? 1 : 0);
        rig.capture.stopCapture();
        QCOMPARE(rig.capture.captureStateKind(), EnhancedHybridCapture::Kind::Idle);
        // (closed once what they held is handed over)
        QTRY_VERIFY(rig.server.streamsOn(QStringLiteral("usb_mic")).isEmpty());
    }

    void blocksReachTheirSide()
    {
        Rig rig;
        rig.server.addSource(QStringLiteral("usb_mic"));
        rig.server.addSink(QStringLiteral("speakers"));
        QVERIFY(rig.start());
        rig.server.streamsOn(QStringLiteral("usb_mic")).first()->feed(QVector<float>(3 * 1024, 0.1f));
        rig.server.streamsOn(QStringLiteral("speakers.monitor")).first()->feed(QVector<float>(2 * 1024, 0.2f));
        QTRY_COMPARE(rig.micBlocks, (QList<int>{1024, 1024, 1024}));
        QTRY_COMPARE(rig.speakerBlocks, (QList<int>{1024, 1024}));
        rig.capture.pauseCapture();
        QTRY_VERIFY(rig.server.streamsOn(QStringLiteral("usb_mic")).isEmpty());
    }

    // A resume right after a pause, while the pause still takes in the streams' last audio: the
    // streams are closed first and opened again after, so the capture that runs has its streams.
    void startRightAfterAPauseComesAfterItsClose()
    {
        Rig rig;
        rig.server.addSource(QStringLiteral("usb_mic"));
        rig.server.addSink(QStringLiteral("speakers"));
        QVERIFY(rig.start());
        rig.capture.pauseCapture();
        QVERIFY(rig.capture.isHalting());
        QVERIFY(rig.start());
        QCOMPARE(rig.capture.captureStateKind(), EnhancedHybridCapture::Kind::CapturingBoth);
        const QList<FakeRecordStream *> open = rig.server.streamsOn(QStringLiteral("usb_mic"));
        QCOMPARE(open.size(), 1);
        rig.micBlocks.clear();
        open.first()->feed(QVector<float>(2 * 1024, 0.1f));
        QTRY_COMPARE(rig.micBlocks, (QList<int>{1024, 1024}));
    }

    void lostMicrophoneIsReopenedOnTheDefault()
    {
        Rig rig;
        rig.server.addSource(QStringLiteral("usb_mic"));
        rig.server.addSource(QStringLiteral("builtin_mic"));
        rig.server.addSink(QStringLiteral("speakers"));
        QVERIFY(rig.start());
        QTRY_COMPARE(rig.capture.captureStateKind(), EnhancedHybridCapture::Kind::CapturingBoth);
        // the USB microphone is unplugged mid-meeting; the default moves to the built-in one
        rig.server.removeDevice(QStringLiteral("usb_mic"));
        QVERIFY(!rig.capture.microphoneActive());
        QTRY_COMPARE_WITH_TIMEOUT(rig.server.streamsOn(QStringLiteral("builtin_mic")).size(), 1,
                                  EnhancedHybridCapture::streamRetryDelayMs * 3);
        QTRY_COMPARE(rig.capture.captureStateKind(), EnhancedHybridCapture::Kind::CapturingBoth);
        // "active" means blocks arrive again
        rig.server.streamsOn(QStringLiteral("builtin_mic")).first()->feed(QVector<float>(1024, 0.1f));
        QTRY_COMPARE(rig.micBlocks.size(), 1);
        QTRY_VERIFY(rig.capture.microphoneActive());
    }

    void serverBackBeforeItsDevices()
    {
        Rig rig;
        rig.server.addSource(QStringLiteral("usb_mic"));
        rig.server.addSink(QStringLiteral("speakers"));
        QVERIFY(rig.start());
        // Both streams are open from the start on, before any block has come.
        QVERIFY(rig.capture.microphoneRunning() && rig.capture.speakerRunning());
        QVERIFY(!rig.capture.microphoneActive());

        rig.server.setAnswering(false);
        QVERIFY(rig.capture.audioServerLost());
        QVERIFY(!rig.capture.microphoneRunning() && !rig.capture.speakerRunning());
        rig.server.removeDevice(QStringLiteral("usb_mic"));
        rig.server.removeDevice(QStringLiteral("speakers"));
        rig.server.setAnswering(true);
        rig.server.start();
        QTRY_VERIFY(!rig.capture.audioServerLost());
        QCOMPARE(rig.capture.captureStateKind(), EnhancedHybridCapture::Kind::Failed);
        QVERIFY(!rig.capture.microphoneRunning() && !rig.capture.speakerRunning());

        // An output appears while the server names no default (PipeWire's placeholder), and the
        // server makes its monitor the default source (as PulseAudio and PipeWire do without an
        // input): system audio is reopened on it, the microphone is not opened on the monitor.
        rig.server.setDefaultSink(QStringLiteral("@DEFAULT_SINK@"));
        rig.server.addSink(QStringLiteral("speakers"));
        rig.server.setDefaultSource(QStringLiteral("speakers.monitor"));
        QTRY_VERIFY(rig.capture.speakerRunning());
        QTest::qWait(100);
        QCOMPARE(rig.server.streamsOn(QStringLiteral("speakers.monitor")).size(), 1);
        QVERIFY(!rig.capture.microphoneRunning());
        QCOMPARE(rig.capture.captureStateKind(), EnhancedHybridCapture::Kind::Failed);
        // An open stream that delivers nothing records nothing; its first block counts again.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.capture.speakerRunning(), EnhancedHybridCapture::silentStreamMs + 2000);
        rig.server.streamsOn(QStringLiteral("speakers.monitor")).first()->feed(QVector<float>(1024, 0.1f));
        QTRY_VERIFY(rig.capture.speakerRunning());

        // Then the microphone appears: it is opened, with no start or click needed.
        rig.server.addSource(QStringLiteral("usb_mic"));
        QTRY_COMPARE(rig.server.streamsOn(QStringLiteral("usb_mic")).size(), 1);
        QTRY_COMPARE(rig.capture.captureStateKind(), EnhancedHybridCapture::Kind::CapturingBoth);
        QVERIFY(rig.capture.microphoneRunning() && rig.capture.speakerRunning());
        rig.server.streamsOn(QStringLiteral("usb_mic")).first()->feed(QVector<float>(1024, 0.1f));
        QTRY_COMPARE(rig.micBlocks.size(), 1);
    }
};

QTEST_MAIN(TstCaptureLogic)
#include "tst_capture_logic.moc"
