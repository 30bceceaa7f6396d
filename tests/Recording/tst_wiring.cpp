// The session wiring: blocks from the capture pass the real echo-cancelling pipeline into the
// recording buffer's WAV files only while a recording runs, and a reset reconnects the capture.
#include "ActivityCoordinator.h"
#include "RecordingSessionWiring.h"
#include "RecordingStateManager.h"
#include "SessionRecordingBackend.h"
#include "TestSupport.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestWiring : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void audioReachesTheFilesOnlyWhileRecording()
    {
        QTemporaryDir dir;
        SessionRecordingBackend backend(nullptr, dir.path());
        RecordingStateManager machine(&backend);
        EnhancedHybridCapture capture;
        RecordingSessionWiring wiring(&machine, &backend.audioBuffer());
        wiring.setCapture(&capture);
        QVERIFY(capture.onMicrophoneAudio && capture.onSpeakerAudio);

        const auto mic = [&](float v) {
            capture.onMicrophoneAudio(AudioBuffer(QVector<float>(4800, v), QDateTime::currentDateTimeUtc(), AudioSource::Microphone));
        };
        const auto speaker = [&] {
            capture.onSpeakerAudio(AudioBuffer(QVector<float>(4800, 0.2f), QDateTime::currentDateTimeUtc(), AudioSource::Speaker));
        };
        mic(0.1f); // idle: not recorded
        machine.perform(RecordingAction::start);
        QTRY_COMPARE(machine.state().kind(), RecordingState::Kind::recording);
        const QString folder = backend.audioBuffer().recordFolder();
        for (int i = 0; i < 5; ++i) {
            mic(0.1f);
            speaker();
        }
        machine.perform(RecordingAction::pause);
        mic(0.1f); // paused: not recorded
        QCOMPARE(backend.audioBuffer().currentMicSampleIndex(), 5 * 4800);
        QCOMPARE(backend.audioBuffer().currentSpeakerSampleIndex(), 5 * 4800);

        capture.onMicrophoneAudio = nullptr; // as if another view had taken the capture over
        machine.perform(RecordingAction::discard);
        QTRY_VERIFY(!QFileInfo::exists(folder));
        // The reset after the discard connected the capture again.
        QVERIFY(capture.onMicrophoneAudio && capture.onSpeakerAudio);
        ActivityCoordinator::shared().releaseRecording();
    }
};

QTEST_MAIN(TestWiring)
#include "tst_wiring.moc"
