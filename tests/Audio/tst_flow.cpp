/*
 * Feeds one-sample buffers of known loudness to a ConversationFlowController and checks whose turn
 * it is, the order of its callbacks, its signals and its level history. Short event strings drive
 * the turn-taking cases: each letter becomes a buffer or a wait, Recorder turns the callbacks into
 * strings, and state and strings are compared at the end. The remaining tests call the controller
 * directly for what those strings cannot show, such as signal counts, timestamps and averages.
 * Each case builds its own controller, so no turn or history carries over.
 */
#include "ConversationFlowController.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

namespace {

AudioBuffer level(float rms, AudioSource source)
{
    // One sample: its RMS is exactly its magnitude.
    return AudioBuffer(QVector<float>{rms}, QDateTime::currentDateTime(), source);
}

// Flattens three callbacks into one list, so a single comparison checks which were made and their
// order across kinds. The callbacks keep a pointer to the recorder, so it must stay in place for
// as long as events are fed to the controller.
struct Recorder
{
    QStringList calls;
    void attach(ConversationFlowController &c)
    {
        // Captured by copy below, because this local is gone by the time the callbacks run.
        const auto name = [](AudioSource s) { return AudioSources::rawValue(s); };
        c.onStateChange = [this](SpeechState s) { calls << QStringLiteral("state %1").arg(static_cast<int>(s)); };
        c.onShouldPauseTranscription = [this, name](AudioSource s) { calls << QStringLiteral("pause ") + name(s); };
        c.onShouldResumeTranscription = [this, name](AudioSource s) { calls << QStringLiteral("resume ") + name(s); };
    }
};

// Built the same way as in Recorder, so the expected strings still match if the enum is
// renumbered.
const QString userState = QStringLiteral("state %1").arg(static_cast<int>(SpeechState::UserSpeaking));
const QString systemState = QStringLiteral("state %1").arg(static_cast<int>(SpeechState::SystemSpeaking));
const QString silenceState = QStringLiteral("state %1").arg(static_cast<int>(SpeechState::Silence));

} // namespace

class TestFlow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
    }

    void transitions_data()
    {
        // events: "u" loud microphone, "q" quiet microphone, "s" loud system audio, "z" quiet system
        // audio, "w" wait 0.6 s; then the state and the callbacks made, in order
        QTest::addColumn<QString>("events");
        QTest::addColumn<SpeechState>("state");
        QTest::addColumn<QStringList>("calls");
        // Taking the floor reports the state first, then pauses the other source, then resumes the
        // user's own.
        QTest::newRow("user takes the floor") << "u" << SpeechState::UserSpeaking
                                              << QStringList{userState, "pause speaker", "resume microphone"};
        // Here the order is the other way round: the speaker is resumed before the microphone is
        // paused.
        QTest::newRow("other side takes it from silence") << "s" << SpeechState::SystemSpeaking
                                                          << QStringList{systemState, "resume speaker", "pause microphone"};
        QTest::newRow("user interrupts the other side") << "su" << SpeechState::UserSpeaking
                                                        << QStringList{systemState, "resume speaker", "pause microphone", userState,
                                                                       "pause speaker", "resume microphone"};
        QTest::newRow("other side cannot take the floor from the user") << "us" << SpeechState::UserSpeaking
                                                                        << QStringList{userState, "pause speaker", "resume microphone"};
        // "=" is a microphone level of exactly 0.05. The level has to be above the threshold to
        // count, so neither state nor callbacks move.
        QTest::newRow("0.05 exactly is no activity") << "=" << SpeechState::Silence << QStringList{};
        // The quiet buffer follows at once, well inside the half second, so the turn stands.
        QTest::newRow("quiet mic right after speech keeps the floor") << "uq" << SpeechState::UserSpeaking
                                                                      << QStringList{userState, "pause speaker", "resume microphone"};
        // 0.6 s pass after the loud buffer, then a quiet one arrives: the turn ends and both
        // sources are resumed, microphone first.
        QTest::newRow("both quiet for 0.5 s: silence") << "uwq" << SpeechState::Silence
                                                       << QStringList{userState, "pause speaker", "resume microphone", silenceState,
                                                                      "resume microphone", "resume speaker"};
        // Neither the 0.6 s nor the quiet speaker buffer ends this turn; in the row above it was a
        // quiet microphone buffer that came last.
        QTest::newRow("quiet system audio never ends a turn") << "swz" << SpeechState::SystemSpeaking
                                                              << QStringList{systemState, "resume speaker", "pause microphone"};
        // The user has been quiet for 0.6 s when "q" arrives, but "s" came just before it. That
        // recent activity prevents silence, yet does not hand over the floor either, so only the
        // calls from "u" are expected.
        QTest::newRow("other side still talking keeps the user's turn") << "uwsq" << SpeechState::UserSpeaking
                                                                        << QStringList{userState, "pause speaker", "resume microphone"};
    }
    // Replays the letters in order. A letter without a case is skipped without a failure, so a new
    // event needs a case here as well as its row.
    void transitions()
    {
        QFETCH(QString, events);
        QFETCH(SpeechState, state);
        QFETCH(QStringList, calls);
        ConversationFlowController controller;
        Recorder recorder;
        recorder.attach(controller);
        for (const QChar event : events) {
            switch (event.toLatin1()) {
            case 'u': controller.processUserAudioLevel(level(0.2f, AudioSource::Microphone)); break;
            case 'q': controller.processUserAudioLevel(level(0.01f, AudioSource::Microphone)); break;
            case '=': controller.processUserAudioLevel(level(0.05f, AudioSource::Microphone)); break;
            case 's': controller.processSystemAudioLevel(level(0.2f, AudioSource::Speaker)); break;
            case 'z': controller.processSystemAudioLevel(level(0.01f, AudioSource::Speaker)); break;
            // Waits with the event loop running, 0.1 s beyond the half second that silence takes.
            case 'w': QTest::qWait(600); break;
            }
        }
        QCOMPARE(controller.currentState(), state);
        QCOMPARE(recorder.calls, calls);
    }

    void loudSystemAudioWhileUserSpeaksOnlyUpdatesLevels()
    {
        ConversationFlowController controller;
        controller.processUserAudioLevel(level(0.3f, AudioSource::Microphone));
        const QDateTime changed = controller.stateChangeTime();
        // The spies start after the user's buffer, so they count only what the speaker buffer
        // causes.
        QSignalSpy stateSpy(&controller, &ConversationFlowController::currentStateChanged);
        QSignalSpy levelSpy(&controller, &ConversationFlowController::systemActivityLevelChanged);
        controller.processSystemAudioLevel(level(0.4f, AudioSource::Speaker));
        QCOMPARE(stateSpy.count(), 0);
        QCOMPARE(levelSpy.count(), 1);
        QCOMPARE(controller.systemActivityLevel(), 0.4f);
        QCOMPARE(controller.recentSystemLevels(), QVector<float>{0.4f});
        QVERIFY(controller.lastSystemActivity().has_value());
        QCOMPARE(controller.stateChangeTime(), changed);
    }

    // Feeds 0.001 to 0.011, all under the activity threshold, which shows that quiet levels are
    // recorded too. Ten are kept, 0.002 to 0.011; they sum to 0.065 and average 0.0065. An empty
    // history averages 0, and the two sources keep separate histories.
    void levelHistory()
    {
        ConversationFlowController controller;
        QCOMPARE(controller.getAverageLevel(AudioSource::Microphone), 0.0f);
        for (int i = 1; i <= 11; ++i)
            controller.processUserAudioLevel(level(0.001f * static_cast<float>(i), AudioSource::Microphone));
        const QVector<float> history = controller.recentUserLevels();
        QCOMPARE(history.size(), 10);
        QCOMPARE(history.first(), 0.002f); // the 11th pushed out the first
        // Summing floats rounds, hence a tolerance instead of an exact comparison.
        QVERIFY(std::abs(controller.getAverageLevel(AudioSource::Microphone) - 0.0065f) < 1e-6f);
        QCOMPARE(controller.getAverageLevel(AudioSource::Speaker), 0.0f);
    }

    void resetSkipsTheCallback()
    {
        ConversationFlowController controller;
        Recorder recorder;
        recorder.attach(controller);
        controller.processSystemAudioLevel(level(0.2f, AudioSource::Speaker));
        // Drops the calls made by the setup buffer, so that an empty list afterwards proves
        // reset() made none.
        recorder.calls.clear();
        QSignalSpy stateSpy(&controller, &ConversationFlowController::currentStateChanged);
        controller.reset();
        QCOMPARE(controller.currentState(), SpeechState::Silence);
        QCOMPARE(stateSpy.count(), 1); // observers hear of it...
        QVERIFY(recorder.calls.isEmpty()); // ...the callback does not
        QCOMPARE(controller.systemActivityLevel(), 0.0f);
        QVERIFY(controller.recentSystemLevels().isEmpty());
        QVERIFY(!controller.lastSystemActivity());
    }
};

QTEST_GUILESS_MAIN(TestFlow)
#include "tst_flow.moc"
