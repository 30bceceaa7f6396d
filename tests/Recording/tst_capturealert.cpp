/*
 * Checks the message key RecordingControlPanel::captureFailureKey() picks for a capture, once from
 * a bare CaptureState and once from a capture object driven by a fake audio server. Only the
 * Failed kind leads to a specific key, and its text then decides between the permission message
 * and the engine error. The other kinds, and a null capture, give the generic key.
 */
#include "EnhancedHybridCapture.h"
#include "FakeAudioServer.h"
#include "MicrophoneManager.h"
#include "RecordingControlPanel.h"

#include <QStandardPaths>
#include <QtTest>

// Which alert the control panel shows when the capture does not start.
class TstCaptureAlert : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void alertFollowsTheCaptureState_data()
    {
        using Kind = EnhancedHybridCapture::Kind;
        QTest::addColumn<EnhancedHybridCapture::Kind>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::newRow("failed, names the permission") << Kind::Failed << "Microphone permission denied" << "microphone_permission_needed";
        QTest::newRow("failed, permission in capitals") << Kind::Failed << "MICROPHONE PERMISSION MISSING" << "microphone_permission_needed";
        // The word is looked for anywhere in the text and in any case, so "permissions" counts as
        // well.
        QTest::newRow("failed, permission inside a word") << Kind::Failed << "No permissions granted" << "microphone_permission_needed";
        QTest::newRow("failed, another reason") << Kind::Failed << "Failed to start dual capture" << "audio_engine_error";
        QTest::newRow("failed, no text") << Kind::Failed << "" << "audio_engine_error";
        QTest::newRow("idle") << Kind::Idle << "" << "recording_failed_generic";
        // The kind is decided before the text: a permission text left over in an idle state must
        // not bring up the permission message.
        QTest::newRow("idle, a stale permission text") << Kind::Idle << "permission" << "recording_failed_generic";
        QTest::newRow("capturing both") << Kind::CapturingBoth << "" << "recording_failed_generic";
        QTest::newRow("microphone only") << Kind::CapturingMicOnly << "" << "recording_failed_generic";
    }

    void alertFollowsTheCaptureState()
    {
        QFETCH(EnhancedHybridCapture::Kind, kind);
        QFETCH(QString, text);
        QFETCH(QString, key);
        QCOMPARE(RecordingControlPanel::captureFailureKey(EnhancedHybridCapture::CaptureState{kind, text}), key);
    }

    // A capture that really failed to start (no microphone at all), and none at all.
    void alertForARealCapture()
    {
        // The cast gives the null its pointer type, so the call clearly means the version that
        // takes a capture and not the one taking a state.
        QCOMPARE(RecordingControlPanel::captureFailureKey(static_cast<const EnhancedHybridCapture *>(nullptr)),
                 QStringLiteral("recording_failed_generic"));
        FakeAudioServer server;
        server.start();
        // Only an output is added, no microphone, which is what makes the start fail.
        server.addSink(QStringLiteral("speakers"));
        MicrophoneManager microphones(&server);
        EnhancedHybridCapture capture(&server, &microphones);
        // Not started yet, so the capture has not failed and the key is still the generic one.
        QCOMPARE(RecordingControlPanel::captureFailureKey(&capture), QStringLiteral("recording_failed_generic"));
        QFuture<bool> started = capture.startOptimalCapture();
        // Waiting this way keeps the event loop running; calling result() straight away would
        // block this thread until the start had finished.
        QTRY_VERIFY_WITH_TIMEOUT(started.isFinished(), 10000);
        QVERIFY(!started.result());
        QCOMPARE(capture.captureStateKind(), EnhancedHybridCapture::Kind::Failed);
        // The same object now gives another key, because its kind went to Failed with a reason
        // that does not mention a permission.
        QCOMPARE(RecordingControlPanel::captureFailureKey(&capture), QStringLiteral("audio_engine_error"));
    }
};

QTEST_MAIN(TstCaptureAlert)
#include "tst_capturealert.moc"
