/*
 * Drives QuickDictationManager from key press to pasted text, with a real capture and audio server
 * but a fake recognizer, bubble and paste sender. init() builds fresh services for each test,
 * makeManager() hands them to a manager, and startDictation() and stopAndPaste() stand for the key
 * going down and up. The tests then follow the state, the held activity, the bubble, the clipboard
 * and the repository until dictationFinished reports the outcome. A test that needs a take to
 * succeed has to call loadModel(), since the pool starts without a ready recognizer.
 */
#include "AccessibilityHelper.h"
#include "ActivityCoordinator.h"
#include "AudioServer.h"
#include "DictationFakes.h"
#include "DictationRepository.h"
#include "EnhancedHybridCapture.h"
#include "FakeRecognizer.h"
#include "LanguageManager.h"
#include "QuickDictationManager.h"
#include "SettingsManager.h"
#include "TestSupport.h"
#include "TranscriberPool.h"
#include "UnsavedWork.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// Used both to generate the tone and to check its pitch in the samples the recognizer was given.
constexpr double toneHz = 440.0;

/** Counts the holds of the user's work, as the application's quit reads them. */
class CountedWork : public UnsavedWork
{
public:
    // One counter per kind, indexed by the enum's value. A balanced hold and release brings it
    // back to 0, and a double hold would show as 2.
    int held[kindCount] = {};
    void hold(Kind kind) override { ++held[int(kind)]; }
    void release(Kind kind) override { --held[int(kind)]; }
};

/** The frequency of the loudest stretch of @p samples at @p rate, from its zero crossings. */
double dominantFrequency(const QVector<float> &samples, int rate)
{
    // -1 means that no sample louder than 0.2 has been found; silence before and after the tone
    // therefore stays out of the measured stretch.
    qsizetype first = -1, last = -1;
    for (qsizetype i = 0; i < samples.size(); ++i)
        if (std::abs(samples[i]) > 0.2f) {
            if (first < 0)
                first = i;
            last = i;
        }
    // Less than a quarter second of sound gives 0, which no pitch check accepts. At 16000 Hz that
    // is 4000 samples, so after 800 are trimmed from each end at least 2400 remain and the
    // division below cannot be by zero.
    if (first < 0 || last - first < rate / 4)
        return 0.0;
    // Skip the edges, where the tone fades in and out.
    first += rate / 20;
    last -= rate / 20;
    int crossings = 0;
    for (qsizetype i = first + 1; i <= last; ++i)
        if ((samples[i - 1] < 0.0f) != (samples[i] < 0.0f))
            ++crossings;
    // A tone crosses zero twice per period. For example, 1232 crossings in 1.4 seconds are 616
    // periods, or 440 Hz.
    return crossings / 2.0 / (double(last - first) / rate);
}

} // namespace

class TestQuickDictationManager : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_tone;
    std::unique_ptr<SettingsManager> m_settings;
    // Shared with the pool's factory, so a test can change the answers or set a gate on the very
    // object the pool hands out.
    std::shared_ptr<FakeRecognizer> m_recognizer;
    std::unique_ptr<TranscriberPool> m_pool;
    std::unique_ptr<ActivityCoordinator> m_activity;
    std::unique_ptr<DictationRepository> m_repository;
    // Points into the sender that m_paste owns; it is valid until init() replaces m_paste.
    FakePasteSender *m_sender = nullptr;
    std::unique_ptr<AccessibilityHelper> m_paste;
    FakeBubble m_bubble;
    QVector<float> m_heard; // what the recognizer was given (16 kHz)

    // The manager gets plain pointers to the fixture's objects, so it must be destroyed before
    // them. Each test keeps it in a local variable, which goes before cleanup() runs. The default
    // wait for a model is 100 ticks of 20 ms, about 2 seconds.
    std::unique_ptr<QuickDictationManager> makeManager(int modelWaitTicks = 100)
    {
        QuickDictationManager::Services services;
        services.activity = m_activity.get();
        services.pool = m_pool.get();
        services.makeCapture = [] { return new EnhancedHybridCapture; };
        services.bubble = &m_bubble;
        services.paste = m_paste.get();
        services.repository = m_repository.get();
        services.modelWaitTicks = modelWaitTicks;
        services.modelWaitIntervalMs = 20;
        services.noticeMs = 300;
        return std::make_unique<QuickDictationManager>(std::move(services));
    }

    void loadModel()
    {
        // The load finishes later, so the helper waits for readiness. If that wait fails, the
        // macro returns from this helper and not from the test that called it.
        m_pool->loadSelectedModel();
        QTRY_VERIFY(m_pool->isRecognizerReady());
    }

    void answer(const QString &text)
    {
        // The text is captured by value because the hook runs after this helper has returned.
        // Empty text becomes an empty result list, which is how a test plays a take without
        // speech. The samples are kept for the pitch check.
        m_recognizer->onTranscribe = [this, text](const QVector<float> &samples, const DecodingOptions &) {
            m_heard = samples;
            return RecognizerOutcome<QList<RecognitionResult>>(
                text.isEmpty() ? QList<RecognitionResult>() : FakeRecognizer::answer(text, QStringLiteral("en")));
        };
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Sends the standard paths to Qt's test locations, so the run does not touch the user's
        // own files. It comes before the server starts and before any settings are made.
        QStandardPaths::setTestModeEnabled(true);
        AudioServer::shared().start();
        QTRY_VERIFY_WITH_TIMEOUT(AudioServer::shared().isReady(), 10000);
        // A tone recorded at the audio file's own rate; the audio server converts it.
        m_tone = m_dir.filePath(QStringLiteral("tone.wav"));
        // 1.5 seconds of a mono sine with a peak of 0.6, so its RMS is about 0.42. That is above
        // both the 0.2 threshold of dominantFrequency() and the level the dictation test waits
        // for.
        QCOMPARE(TestSupport::run(QStringLiteral("sox"), {"-n", "-r", "16000", "-c", "1", "-b", "16", m_tone, "synth", "1.5",
                                                          "sine", QString::number(toneHz), "vol", "0.6"}),
                 0);
    }

    void init()
    {
        // The counter lives across tests, so each one gets its own numbered folder and finds no
        // settings or dictations from the one before.
        static int n = 0;
        const QString folder = m_dir.filePath(QString::number(++n));
        m_settings = std::make_unique<SettingsManager>(folder + QStringLiteral("/settings.json"));
        SettingsManager::setShared(m_settings.get());
        m_recognizer = std::make_shared<FakeRecognizer>();
        // Language detection gives a fixed English result, so no test depends on what was
        // recorded.
        m_recognizer->onDetect = [](const QVector<float> &) {
            return RecognizerOutcome<LanguageDetection>(LanguageDetection {QStringLiteral("en"), {{QStringLiteral("en"), -0.01f}}});
        };
        // The factory ignores the requested model and returns the fixture's recognizer, so loading
        // needs no model file.
        m_pool = std::make_unique<TranscriberPool>(
            [this](const QString &) -> RecognizerOutcome<std::shared_ptr<SpeechRecognizer>> { return std::shared_ptr<SpeechRecognizer>(m_recognizer); });
        m_activity = std::make_unique<ActivityCoordinator>();
        m_repository = std::make_unique<DictationRepository>(folder);
        auto sender = std::make_unique<FakePasteSender>();
        // The raw pointer has to be taken before the move below, which leaves the local empty.
        m_sender = sender.get();
        m_paste = std::make_unique<AccessibilityHelper>(std::move(sender));
        m_bubble = FakeBubble();
        m_heard.clear();
    }

    void cleanup()
    {
        // The pool goes while the shared settings are still installed. Clearing the shared pointer
        // afterwards means it does not dangle when the next init() replaces m_settings.
        m_pool.reset();
        SettingsManager::setShared(nullptr);
    }

    void levelsAndTime()
    {
        auto manager = makeManager();
        QCOMPARE(manager->state(), QuickDictationManager::DictationState::Idle);
        QVERIFY(!manager->isActive());
        QCOMPARE(manager->formattedTime(), QStringLiteral("0:00"));
        QCOMPARE(manager->audioLevels(), QList<float>(12, 0.1f));

        manager->updateAudioLevels(0.3f);
        manager->updateAudioLevels(0.05f);
        // The list keeps its 12 entries: two old ones drop off the front and the new ones join at
        // the end. 0.3 is expected as the full 1.0 and 0.05 as 0.25.
        QList<float> expected(10, 0.1f);
        expected << 1.0f << 0.25f;
        QCOMPARE(manager->audioLevels(), expected);

        // Seconds are cut, not rounded, so 59.9 stays 0:59 and does not become a minute. Minutes
        // are not padded, and a negative time shows as zero.
        const QList<std::pair<double, const char *>> times {{59.9, "0:59"}, {65.7, "1:05"}, {600.0, "10:00"}, {-1.0, "0:00"}};
        for (const auto &[seconds, text] : times)
            QCOMPARE(QuickDictationManager::formatTime(seconds), QString::fromLatin1(text));
    }

    void dictationPastesStoresAndHearsFortyEightKilohertz()
    {
        loadModel();
        answer(QStringLiteral("Hello world."));
        QSemaphore gate;
        // The recognizer waits at this semaphore, which holds the manager in Processing for as
        // long as the checks below need.
        m_recognizer->gate = &gate;
        // From the take's recording until its text is stored, a quit that would end the process
        // without the GUI thread must not.
        CountedWork work;
        Installed<UnsavedWork>::set(&work);
        // Declared before the manager and therefore run after its destruction, so a late release
        // still finds the counter installed. It also runs when a check fails and leaves the test
        // early.
        const auto uninstall = qScopeGuard([] { Installed<UnsavedWork>::set(nullptr); });
        const auto held = [&work] { return work.held[int(UnsavedWork::Kind::Dictation)]; };
        auto manager = makeManager();
        QSignalSpy finished(manager.get(), &QuickDictationManager::dictationFinished);
        float loudest = 0.0f;
        connect(manager.get(), &QuickDictationManager::audioLevelsChanged, this, [&] {
            QCOMPARE(manager->audioLevels().size(), QuickDictationManager::levelCount);
            // Keeps the peak of the newest level, because the tone may have scrolled out of the
            // list by the time the test looks.
            loudest = std::max(loudest, manager->audioLevels().last());
        });

        manager->startDictation();
        // startDictation() returns before the capture runs. The clock is the sign that recording
        // has begun, so the tone must not be played earlier.
        QTRY_VERIFY(manager->isClockRunning());
        QCOMPARE(manager->state(), QuickDictationManager::DictationState::Recording);
        QVERIFY(manager->isActive());
        QCOMPARE(held(), 1);
        QCOMPARE(m_bubble.shows, 1);
        QCOMPARE(m_activity->current(), ActivityCoordinator::Activity::dictation);
        TestSupport::playInto(QStringLiteral("virt_mic_sink"), m_tone, 20000);
        // the tone reaches the take after the server's latency
        QTRY_VERIFY2(loudest > 0.9f, qPrintable(QString::number(loudest))); // the tone's RMS is well above 0.2
        QVERIFY(manager->elapsedTime() > 1.0);

        manager->stopAndPaste();
        // The state changes within the call itself, without a turn of the event loop, so a press
        // right after the release already meets Processing.
        QCOMPARE(manager->state(), QuickDictationManager::DictationState::Processing);
        QVERIFY(manager->isActive());
        QVERIFY(!manager->isClockRunning());
        manager->startDictation(); // a press while processing is ignored
        QCOMPARE(manager->state(), QuickDictationManager::DictationState::Processing);
        QCOMPARE(held(), 1);
        gate.release();
        QTRY_COMPARE(manager->state(), QuickDictationManager::DictationState::Done);
        QVERIFY(!manager->isActive());
        QCOMPARE(held(), 1); // the text is not stored yet
        QCOMPARE(manager->transcription(), QStringLiteral("Hello world."));
        // Done comes before the end: pasting, storing and giving back the activity are checked
        // only after this signal.
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), true);

        // The microphone samples are 48 kHz: at that rate the played tone comes out at its own pitch.
        const double heard = dominantFrequency(m_heard, 16000);
        // The 3 % margin allows 426.8 to 453.2 Hz. If 48 kHz samples were taken for 44.1 kHz, the
        // tone would come out near 404 Hz and fail.
        QVERIFY2(std::abs(heard - toneHz) < toneHz * 0.03, qPrintable(QStringLiteral("tone heard at %1 Hz").arg(heard)));

        QCOMPARE(m_sender->sent, 1);
        // A space is added to the pasted and stored text, so that the next dictation does not
        // stick to it; transcription() above was still without it.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Hello world. "));
        QCOMPARE(m_repository->dictationCount(), 1);
        QCOMPARE(m_repository->dictations().first().text, QStringLiteral("Hello world. "));
        QCOMPARE(manager->state(), QuickDictationManager::DictationState::Idle);
        QCOMPARE(held(), 0);
        QCOMPARE(manager->transcription(), QString());
        QCOMPARE(m_bubble.dismisses, 1);
        QCOMPARE(m_activity->current(), ActivityCoordinator::Activity::none);
        QCOMPARE(manager->capture(), nullptr);
    }

    void takeWithoutTextEndsQuietly()
    {
        loadModel();
        // The recognizer succeeds but returns no segments. This must end as an unsuccessful take
        // with nothing sent or stored, while the bubble and the activity are still released.
        answer(QString());
        auto manager = makeManager();
        QSignalSpy finished(manager.get(), &QuickDictationManager::dictationFinished);
        QSignalSpy levels(manager.get(), &QuickDictationManager::audioLevelsChanged);
        manager->startDictation();
        QTRY_VERIFY(manager->isClockRunning());
        QTRY_VERIFY(levels.count() >= 3); // the take holds audio (a clear of the levels counts once)
        manager->stopAndPaste();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(m_sender->sent, 0);
        QVERIFY(m_repository->isEmpty());
        QCOMPARE(m_bubble.dismisses, 1);
        QCOMPARE(m_activity->current(), ActivityCoordinator::Activity::none);
    }

    void refusedStarts()
    {
        // A meeting recording holds the activity: nothing is taken down, the bubble says why while
        // the key is held and at least the notice time, then goes.
        auto manager = makeManager(3);
        QVERIFY(m_activity->tryAcquireRecording());
        manager->startDictation();
        QCOMPARE(manager->stateName(), QStringLiteral("blocked"));
        QVERIFY(!manager->isActive());
        QCOMPARE(manager->notice(), QStringLiteral("Dictation is blocked while a meeting is being recorded"));
        QCOMPARE(m_bubble.shows, 1);
        QCOMPARE(manager->capture(), nullptr);
        QCOMPARE(m_activity->current(), ActivityCoordinator::Activity::sessionRecording);
        manager->startDictation(); // the key repeats: still the one notice
        QCOMPARE(m_bubble.shows, 1);
        // The wait of 400 ms is longer than the 300 ms set as noticeMs, so the bubble is still up
        // only because the key is held. The release below must then hide it at once.
        QTest::qWait(400); // past the notice time with the key still held
        QVERIFY(m_bubble.shown);
        manager->stopAndPaste();
        QCOMPARE(manager->state(), QuickDictationManager::DictationState::Idle);
        QVERIFY(!m_bubble.shown);
        QCOMPARE(manager->notice(), QString());
        // a short tap: the notice stays its time after the release
        manager->startDictation();
        manager->stopAndPaste();
        QVERIFY(m_bubble.shown);
        QTRY_VERIFY(!m_bubble.shown);
        QCOMPARE(manager->state(), QuickDictationManager::DictationState::Idle);
        m_activity->releaseRecording();
        // Resets the counters in place; the manager's pointer to the bubble stays valid.
        m_bubble = FakeBubble();

        // No model within the wait: the activity is given back and no bubble was shown.
        manager->startDictation();
        // The activity is taken before the wait for the model, so it has to be given back when
        // that wait runs out.
        QCOMPARE(m_activity->current(), ActivityCoordinator::Activity::dictation);
        QTRY_COMPARE(m_activity->current(), ActivityCoordinator::Activity::none);
        QCOMPARE(manager->state(), QuickDictationManager::DictationState::Idle);
        QCOMPARE(m_bubble.shows, 0);
        QCOMPARE(manager->capture(), nullptr);
    }

    void releaseDuringTheStartStopsOnceItCompletes()
    {
        answer(QStringLiteral("Quick one"));
        auto manager = makeManager();
        QSignalSpy finished(manager.get(), &QuickDictationManager::dictationFinished);
        QList<QuickDictationManager::DictationState> states;
        // Records each state as it is announced, since Recording may pass too quickly for polling
        // to see it.
        connect(manager.get(), &QuickDictationManager::stateChanged, this, [&] { states << manager->state(); });

        manager->startDictation(); // waits for the model
        manager->stopAndPaste();   // the key comes up meanwhile
        // The refused press must not cancel the release that was remembered, or the take would go
        // on recording with no key held.
        manager->startDictation(); // a second press is refused: dictation is already held
        QCoreApplication::processEvents();
        QCOMPARE(manager->state(), QuickDictationManager::DictationState::Idle);
        // Has to become ready within the manager's wait of about 2 seconds, or the start would be
        // given up.
        loadModel();

        // The start completes and stops at once; the take is short but real.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 15000);
        QCOMPARE(states.first(), QuickDictationManager::DictationState::Recording);
        QCOMPARE(states.at(1), QuickDictationManager::DictationState::Processing);
        QCOMPARE(m_bubble.shows, 1);
        QCOMPARE(m_bubble.dismisses, 1);
        QCOMPARE(manager->capture(), nullptr);
        QVERIFY(!manager->isClockRunning());
        QCOMPARE(m_activity->current(), ActivityCoordinator::Activity::none);
        // Leaves time for a late callback of the start to show itself by restarting the clock or
        // leaving Idle.
        QTest::qWait(300);
        QVERIFY(!manager->isClockRunning());
        QCOMPARE(manager->state(), QuickDictationManager::DictationState::Idle);
    }

    void pasteThatCannotBeSentIsReportedAndKept()
    {
        loadModel();
        answer(QStringLiteral("Kept text"));
        // Only the sending of the paste fails; the text still reaches the clipboard and the
        // repository, so the user can paste it by hand.
        m_sender->fail = true;
        auto manager = makeManager();
        QSignalSpy finished(manager.get(), &QuickDictationManager::dictationFinished);
        QSignalSpy levels(manager.get(), &QuickDictationManager::audioLevelsChanged);
        manager->startDictation();
        QTRY_VERIFY(manager->isClockRunning());
        QTRY_VERIFY(levels.count() >= 3); // the take holds audio (a clear of the levels counts once)
        manager->stopAndPaste();
        // The notice shows for 300 ms before the manager finishes, so the state, bubble and
        // clipboard are checked in that window. The finished signal follows with false.
        QTRY_VERIFY(!manager->notice().isEmpty());
        QCOMPARE(manager->state(), QuickDictationManager::DictationState::Done);
        QCOMPARE(manager->notice(), LanguageManager::shared().localized(QStringLiteral("dictation_bubble_copied")));
        QVERIFY(m_bubble.shown); // the user sees the notice
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Kept text "));
        QCOMPARE(m_repository->dictationCount(), 1);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(!m_bubble.shown);
        QCOMPARE(m_activity->current(), ActivityCoordinator::Activity::none);
    }
};

// The clipboard needs a GUI application object, which this macro creates and the guiless one does
// not.
QTEST_MAIN(TestQuickDictationManager)
#include "tst_quickdictationmanager.moc"
