// The recording state machine against the real activity coordinator, with a recording back end
// whose start and save can be made to fail and whose save completes when the test says so.
#include "ActivityCoordinator.h"
#include "MeetingContext.h"
#include "RecordingStateManager.h"
#include "UnsavedWork.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

namespace {

// Stands in for the recording back end and scripts its results. Each call is logged in calls,
// startFailure is what startRecording returns, and finalizeAndSave only stores its callback until
// completeSave posts an outcome. With completeSaveAtOnce set, that happens within the same call.
class ScriptedBackend : public RecordingSessionBackend
{
public:
    // Empty means the start succeeds. Other text makes it fail, and the machine shows it in its
    // error message.
    QString startFailure;
    QList<SaveOutcome> outcomes; // consumed one per save; empty means a successful save
    bool completeSaveAtOnce = true;
    // Callback of the save under way. completeSave hands it on, so finalizeAndSave must have run
    // before a test calls completeSave itself.
    std::function<void(const SaveOutcome &)> pendingDone;
    // Log of the calls in order. Tests compare it with whole lists, so an extra or misplaced call
    // fails them.
    QStringList calls;

    QString startRecording(const std::shared_ptr<const MeetingContext> &context) override
    {
        // A start with a context also logs its title, such as "start:Weekly sync", which shows
        // that the context reached the back end.
        calls << (context ? QStringLiteral("start:") + context->eventTitle : QStringLiteral("start"));
        return startFailure;
    }
    void pauseRecording() override { calls << QStringLiteral("pause"); }
    void resumeRecording() override { calls << QStringLiteral("resume"); }
    void discard() override { calls << QStringLiteral("discard"); }
    void finalizeAndSave(std::function<void(const SaveOutcome &)> done) override
    {
        calls << QStringLiteral("save");
        pendingDone = std::move(done);
        if (completeSaveAtOnce)
            completeSave();
    }
    void completeSave()
    {
        // The default success. Its texts have doubled and edge spaces, as in the first row of
        // wordCount_data.
        SaveOutcome outcome{true, QStringLiteral("rec_1700000000_abcd1234"),
                            {QStringLiteral("hello  there"), QStringLiteral(" a b ")}, {}};
        if (!outcomes.isEmpty())
            outcome = outcomes.takeFirst();
        auto done = std::move(pendingDone);
        // The outcome is delivered from the event loop, not from inside the save call. Even a save
        // completed at once therefore leaves the machine in saving when perform returns, and tests
        // can check that state before they wait.
        QTimer::singleShot(0, [done, outcome] { done(outcome); });
    }
};

using Kind = RecordingState::Kind;

/** Counts the holds of each kind of the user's work, as the application's quit reads them. */
class CountedWork : public UnsavedWork
{
public:
    int held[kindCount] = {};
    // Inside this class Kind is the one UnsavedWork declares, not the alias for
    // RecordingState::Kind above.
    void hold(Kind kind) override { ++held[int(kind)]; }
    void release(Kind kind) override { --held[int(kind)]; }
};

} // namespace

class TestStateMachine : public QObject
{
    Q_OBJECT

private:
    // Both objects are made in init and deleted in cleanup, so each test function and each data
    // row gets a new pair.
    ScriptedBackend *backend = nullptr;
    RecordingStateManager *machine = nullptr;
    QStringList events; // callbacks in the order they ran

    // Starting finishes through the event loop, so this waits until the state leaves idle. That
    // may be recording or error, so callers check which one they need.
    void startAndWait(std::shared_ptr<const MeetingContext> context = {})
    {
        machine->perform(RecordingAction::start, std::move(context));
        QTRY_VERIFY(machine->state().kind() != Kind::idle);
    }
    // Takes a new machine to the given state through its public actions. It does not wait for the
    // callback that follows a pause, so a test that compares events has to wait for "paused" or
    // clear the log.
    void bringTo(Kind kind)
    {
        if (kind == Kind::idle)
            return;
        // This error comes from a failed start, so there is nothing to save. Tests that need an
        // error with a recording behind it make a save fail instead.
        if (kind == Kind::error) {
            backend->startFailure = QStringLiteral("disk full");
            startAndWait();
            // Cleared so that a start after a reset succeeds.
            backend->startFailure.clear();
            return;
        }
        startAndWait();
        if (kind == Kind::recording)
            return;
        machine->perform(RecordingAction::pause);
        if (kind == Kind::paused)
            return;
        // For saving the outcome is held back, otherwise the state would move on to saved at the
        // next turn of the event loop. The test then calls completeSave when it wants the result.
        backend->completeSaveAtOnce = kind == Kind::saved;
        machine->perform(RecordingAction::save);
        if (kind == Kind::saved)
            QTRY_COMPARE(machine->state().kind(), Kind::saved);
    }

private Q_SLOTS:
    // Sends the standard paths to Qt's test locations, away from the user's own files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        backend = new ScriptedBackend;
        machine = new RecordingStateManager(backend);
        // The test object lives through the whole run, so events from the previous function would
        // otherwise still be here.
        events.clear();
        // The number is the enum value. In the expected lists 0 is recording, 1 paused, 2 saving,
        // 3 saved, 4 error and 6 idle, so reordering the enum changes what these tests must
        // expect.
        machine->onStateChange = [this](const RecordingState &s) { events << QStringLiteral("state:%1").arg(int(s.kind())); };
        machine->onSessionEnding = [this] { events << QStringLiteral("ending"); };
        machine->onSessionReset = [this] { events << QStringLiteral("reset"); };
        machine->onRecordingPaused = [this] { events << QStringLiteral("paused"); };
    }

    void cleanup()
    {
        // The machine goes first because it was given the back end's pointer.
        delete machine;
        delete backend;
        // The coordinator is shared by the whole process. A test may end while recording or
        // dictation holds the slot, and the next test's start would then be refused.
        ActivityCoordinator::shared().releaseRecording();
        ActivityCoordinator::shared().releaseDictation();
    }

    // Time is cut to whole seconds, not rounded: 3599.9 gives 59:59, where rounding would give an
    // hour. 3725 is 3600 + 2 * 60 + 5, so 1:02:05, with no leading zero on the hours.
    void formatTime_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "00:00";
        QTest::newRow("fraction dropped") << 65.9 << "01:05";
        QTest::newRow("just under an hour") << 3599.9 << "59:59";
        QTest::newRow("hours") << 3725.0 << "1:02:05";
        QTest::newRow("negative clamps") << -3.0 << "00:00";
    }
    void formatTime()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(RecordingFormat::formatTime(seconds), text);
    }

    // Empty pieces between spaces do not count: "hello  there" gives 2 and " a b " gives 2, so 4
    // in all.
    void wordCount_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<qsizetype>("count");
        QTest::newRow("double and edge spaces") << QStringList{"hello  there", " a b "} << qsizetype(4);
        QTest::newRow("line break is no separator") << QStringList{"one\ntwo"} << qsizetype(1);
        QTest::newRow("empty") << QStringList{"", "   "} << qsizetype(0);
    }
    void wordCount()
    {
        QFETCH(QStringList, texts);
        QFETCH(qsizetype, count);
        QCOMPARE(RecordingFormat::wordCount(texts), count);
    }

    void refusedActionsChangeNothing_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("action");
        const auto row = [](const char *name, Kind k, RecordingAction a) { QTest::newRow(name) << int(k) << int(a); };
        row("pause in idle", Kind::idle, RecordingAction::pause);
        row("resume in idle", Kind::idle, RecordingAction::resume);
        row("save in idle", Kind::idle, RecordingAction::save);
        row("discard in idle", Kind::idle, RecordingAction::discard);
        row("save in recording", Kind::recording, RecordingAction::save);
        row("resume in recording", Kind::recording, RecordingAction::resume);
        row("start in recording", Kind::recording, RecordingAction::start);
        row("pause in paused", Kind::paused, RecordingAction::pause);
        row("start in paused", Kind::paused, RecordingAction::start);
        row("discard in saving", Kind::saving, RecordingAction::discard);
        row("start in saving", Kind::saving, RecordingAction::start);
        row("pause in saving", Kind::saving, RecordingAction::pause);
        row("discard in saved", Kind::saved, RecordingAction::discard);
        row("start in saved", Kind::saved, RecordingAction::start);
        row("discard in error", Kind::error, RecordingAction::discard);
        row("start in error", Kind::error, RecordingAction::start);
        // Refused because the start failed and nothing was recorded. After a failed save the same
        // action is a retry, see failedSaveKeepsSlotAndCanBeRetried.
        row("save in error of a failed start", Kind::error, RecordingAction::save);
    }
    void refusedActionsChangeNothing()
    {
        QFETCH(int, from);
        QFETCH(int, action);
        bringTo(Kind(from));
        // the pause's own follow-up callback runs first
        if (Kind(from) == Kind::paused || Kind(from) == Kind::saving || Kind(from) == Kind::saved)
            QTRY_VERIFY(events.contains(QStringLiteral("paused")));
        QCOMPARE(machine->state().kind(), Kind(from));
        const RecordingState before = machine->state();
        const QStringList callsBefore = backend->calls;
        // Drops the events of getting here, so whatever is logged below comes from the refused
        // action.
        events.clear();
        machine->perform(RecordingAction(action));
        // Some effects, such as a start, arrive through the event loop, so a check right after
        // perform could miss them. The wait is also short enough that saved has not yet gone back
        // to idle by itself.
        QTest::qWait(50);
        if (before.kind() != Kind::recording) // the clock republishes a running recording
            QCOMPARE(machine->state(), before);
        QCOMPARE(machine->state().kind(), before.kind());
        QCOMPARE(events, QStringList());
        QCOMPARE(backend->calls, callsBefore);
    }

    void fullRecordingSavesAndReturnsToIdle()
    {
        auto context = std::make_shared<MeetingContext>();
        context->eventTitle = QStringLiteral("Weekly sync");
        startAndWait(context);
        QCOMPARE(machine->state().kind(), Kind::recording);
        // The recording takes the coordinator's single slot and keeps it through saved, until the
        // machine is idle again.
        QCOMPARE(ActivityCoordinator::shared().current(), ActivityCoordinator::Activity::sessionRecording);
        QTRY_VERIFY(machine->elapsedTime() > 0.15);

        machine->perform(RecordingAction::pause);
        QCOMPARE(machine->state().kind(), Kind::paused);
        QVERIFY(machine->state().session()->pausedAt.has_value());
        QTRY_VERIFY(events.contains(QStringLiteral("paused")));
        machine->perform(RecordingAction::resume);
        QCOMPARE(machine->state().kind(), Kind::recording);
        QVERIFY(!machine->state().session()->pausedAt.has_value());
        machine->perform(RecordingAction::pause);
        // Waits for the second callback before saving, so that "paused" has a fixed place ahead of
        // "state:2" in the list below.
        QTRY_COMPARE(events.count(QStringLiteral("paused")), 2);
        // A copy, to check that saving and saved carry the same session, unchanged, after the
        // machine has moved on.
        const RecordingSession session = *machine->state().session();

        machine->perform(RecordingAction::save);
        QCOMPARE(machine->state(), RecordingState::saving(session));
        QTRY_COMPARE(machine->state(), RecordingState::saved(session));
        QCOMPARE(ActivityCoordinator::shared().current(), ActivityCoordinator::Activity::sessionRecording);
        // Each run logs "state:0" once although its clock kept moving, so ticks do not reach
        // onStateChange. "ending" comes after saving is shown and before the outcome.
        QCOMPARE(events, (QStringList{"state:0", "state:1", "paused", "state:0", "state:1", "paused",
                                      "state:2", "ending", "state:3"}));
        QCOMPARE(backend->calls, (QStringList{"start:Weekly sync", "pause", "resume", "pause", "save"}));

        // Nothing is performed here: saved returns to idle by itself after a delay.
        QTRY_COMPARE_WITH_TIMEOUT(machine->state().kind(), Kind::idle, 3000);
        QCOMPARE(machine->elapsedTime(), 0.0);
        QCOMPARE(events.mid(events.size() - 2), (QStringList{"state:6", "reset"}));
        QCOMPARE(ActivityCoordinator::shared().current(), ActivityCoordinator::Activity::none);
    }

    void elapsedTimeCountsRecordingOnly()
    {
        // Bounds measured around the machine's own clock, so a busy machine (late timers, long
        // waits) cannot make the check fail, and a clock that counts paused time still does.
        QElapsedTimer outer;
        outer.start();
        // outer starts before the recording and is read after the pause, so it is an upper bound.
        // inner starts once the recording runs and is read before the pause, so it is a lower
        // bound.
        startAndWait();
        QElapsedTimer inner;
        inner.start();
        QTest::qWait(600);
        const double innerRun = inner.elapsed() / 1000.0;
        machine->perform(RecordingAction::pause);
        const double outerRun = outer.elapsed() / 1000.0;
        const double firstRun = machine->elapsedTime();
        // elapsed() counts whole milliseconds and drops the rest, which could put the upper bound
        // just below the machine's time. The 2 ms of slack cover that.
        QVERIFY2(firstRun >= innerRun - 0.002 && firstRun <= outerRun + 0.002,
                 qPrintable(QStringLiteral("%1 outside %2..%3").arg(firstRun).arg(innerRun).arg(outerRun)));
        QTest::qWait(700);
        QCOMPARE(machine->elapsedTime(), firstRun);
        // Same bracketing as before: outer restarts before the resume, inner after it.
        outer.restart();
        machine->perform(RecordingAction::resume);
        inner.restart();
        QTest::qWait(400);
        const double innerSecond = inner.elapsed() / 1000.0;
        machine->perform(RecordingAction::pause);
        const double outerSecond = outer.elapsed() / 1000.0;
        const double total = machine->elapsedTime();
        // With waits of 600, 700 and 400 ms the total is about 1.0 s. A clock that counted the
        // pause would give about 1.7 s and break the upper bound.
        QVERIFY2(total >= firstRun + innerSecond - 0.002 && total <= firstRun + outerSecond + 0.002,
                 qPrintable(QStringLiteral("%1 after %2 + %3..%4").arg(total).arg(firstRun).arg(innerSecond).arg(outerSecond)));
        QCOMPARE(machine->state().session()->elapsedTime, total);
    }

    // Both starts are asked before the event loop runs, so the second is accepted while the state
    // is still idle and has to find out later that a recording is running.
    void twoQuickStartsStartOneRecording()
    {
        QSignalSpy refused(machine, &RecordingStateManager::startRefused);
        machine->perform(RecordingAction::start);
        machine->perform(RecordingAction::start);
        QTRY_COMPARE(machine->state().kind(), Kind::recording);
        // Gives the second start its turn, in case recording was reached before it was handled.
        QCoreApplication::processEvents();
        QCOMPARE(backend->calls, QStringList{"start"});
        // The second start found a recording running: the running capture is not its to stop.
        QCOMPARE(refused.count(), 0);
    }

    void startRefusedWhileDictationHoldsTheSlot()
    {
        QVERIFY(ActivityCoordinator::shared().tryAcquireDictation());
        QSignalSpy refused(machine, &RecordingStateManager::startRefused);
        machine->perform(RecordingAction::start);
        // wait() only sees signals emitted after it begins, so the refusal has to come from the
        // event loop and not from inside perform.
        QVERIFY(refused.wait(1000));
        QCOMPARE(machine->state().kind(), Kind::idle);
        QCOMPARE(events, QStringList());
        QCOMPARE(backend->calls, QStringList());
        machine->reset(); // a reset leaves dictation's slot alone
        QCOMPARE(ActivityCoordinator::shared().current(), ActivityCoordinator::Activity::dictation);
    }

    void failedBufferStartReleasesTheSlot()
    {
        bringTo(Kind::error);
        QCOMPARE(machine->errorMessage(), QStringLiteral("Failed to start recording: disk full"));
        // No "ending" here, because no session ever went live.
        QCOMPARE(events, QStringList{"state:4"});
        QCOMPARE(ActivityCoordinator::shared().current(), ActivityCoordinator::Activity::none);
        // An error is not left by starting again. A reset has to come first, as below.
        machine->perform(RecordingAction::start);
        QTest::qWait(50);
        QCOMPARE(machine->state().kind(), Kind::error);
        machine->reset();
        startAndWait();
        QCOMPARE(machine->state().kind(), Kind::recording);
    }

    void failedSaveKeepsSlotAndCanBeRetried()
    {
        // Only the first save fails. The list is then empty, so the retry gets the default
        // success.
        backend->outcomes = {{false, {}, {}, QStringLiteral("No recording data to save")}};
        bringTo(Kind::paused);
        machine->perform(RecordingAction::save);
        QTRY_COMPARE(machine->state().kind(), Kind::error);
        QCOMPARE(machine->errorMessage(), QStringLiteral("No recording data to save"));
        QVERIFY(machine->canRetrySave());
        // The slot stays taken while the unsaved recording is held, so dictation cannot start in
        // between.
        QCOMPARE(ActivityCoordinator::shared().current(), ActivityCoordinator::Activity::sessionRecording);

        events.clear();
        machine->perform(RecordingAction::save);
        QTRY_COMPARE(machine->state().kind(), Kind::saved);
        QCOMPARE(events, (QStringList{"state:2", "state:3"})); // the live session was ended once, before
        QCOMPARE(backend->calls.count(QStringLiteral("save")), 2);
    }

    // A quit that ends the process without the GUI thread must not while a recording is there to
    // save: under way, paused, being saved, or held after a failed save until retried or discarded.
    void aRecordingToSaveIsHeldForTheQuit()
    {
        CountedWork work;
        Installed<UnsavedWork>::set(&work);
        // Runs also when a failing check returns early. Declared after work, it is destroyed
        // before it, so the installed pointer never outlives the object.
        const auto uninstall = qScopeGuard([] { Installed<UnsavedWork>::set(nullptr); });
        const auto held = [&work] { return work.held[int(UnsavedWork::Kind::Recording)]; };

        backend->startFailure = QStringLiteral("disk full");
        startAndWait();
        QCOMPARE(machine->state().kind(), Kind::error);
        QCOMPARE(held(), 0); // nothing was recorded
        machine->reset();
        backend->startFailure.clear();

        startAndWait();
        QCOMPARE(held(), 1);
        QTRY_VERIFY(machine->elapsedTime() > 0.2); // the clock's ticks announce the state again
        // A hold taken on each announcement, not once per recording, would have pushed the count
        // past 1 by now.
        QCOMPARE(held(), 1);
        machine->perform(RecordingAction::pause);
        QCOMPARE(held(), 1);
        backend->outcomes = {{false, {}, {}, QStringLiteral("No recording data to save")}};
        machine->perform(RecordingAction::save);
        QCOMPARE(machine->state().kind(), Kind::saving);
        QCOMPARE(held(), 1);
        QTRY_COMPARE(machine->state().kind(), Kind::error);
        QCOMPARE(held(), 1);
        machine->perform(RecordingAction::save);
        QTRY_COMPARE(machine->state().kind(), Kind::saved);
        // The hold ends with the successful save, without waiting for idle.
        QCOMPARE(held(), 0);

        machine->reset();
        startAndWait();
        QCOMPARE(held(), 1);
        machine->perform(RecordingAction::discard);
        QCOMPARE(held(), 0);
    }

    void resetWhileSavingIgnoresTheLateOutcome()
    {
        bringTo(Kind::saving);
        machine->reset();
        // The callback still belongs to the save that was reset. Its successful outcome must not
        // turn the idle machine to saved.
        backend->completeSave();
        QTest::qWait(50);
        QCOMPARE(machine->state().kind(), Kind::idle);
    }

    void delayedResetSparesANewRecording()
    {
        bringTo(Kind::saved);
        machine->reset(); // the panel dismisses "saved" at once
        startAndWait();
        // The id tells this recording from a replacement, which the state's kind alone would not
        // show.
        const QUuid newSession = machine->state().session()->id;
        // past the time the dismissed "saved" would have returned to idle
        QTRY_VERIFY_WITH_TIMEOUT(machine->elapsedTime() > 1.8, 10000);
        QCOMPARE(machine->state().kind(), Kind::recording);
        QCOMPARE(machine->state().session()->id, newSession);
        QCOMPARE(ActivityCoordinator::shared().current(), ActivityCoordinator::Activity::sessionRecording);
    }

    void saveBeforeQuit_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<int>("endsIn");
        QTest::newRow("recording") << int(Kind::recording) << QStringList{"start", "pause", "save"} << int(Kind::saved);
        QTest::newRow("paused") << int(Kind::paused) << QStringList{"start", "pause", "save"} << int(Kind::saved);
        // Two saves: the one that failed during setup and the one the quit asks for.
        QTest::newRow("held by a failed save")
            << int(Kind::error) << QStringList{"start", "pause", "save", "save"} << int(Kind::saved);
        // With nothing to save the back end is not called, but the quit's callback must still run.
        QTest::newRow("idle") << int(Kind::idle) << QStringList{} << int(Kind::idle);
    }
    void saveBeforeQuit()
    {
        QFETCH(int, from);
        QFETCH(QStringList, calls);
        QFETCH(int, endsIn);
        // bringTo(Kind::error) would give a failed start with nothing to retry, so this row makes
        // a save fail.
        if (Kind(from) == Kind::error) {
            backend->outcomes = {{false, {}, {}, QStringLiteral("disk full")}};
            bringTo(Kind::paused);
            machine->perform(RecordingAction::save);
            QTRY_COMPARE(machine->state().kind(), Kind::error);
            QVERIFY(machine->canRetrySave());
        } else {
            bringTo(Kind(from));
        }
        // Set only after the setup, whose failing save has to complete by itself. From here the
        // quit's save stays open until completeSave.
        backend->completeSaveAtOnce = false;
        bool done = false;
        machine->saveBeforeQuit([&done] { done = true; }, 3000);
        if (Kind(endsIn) == Kind::saved) {
            // The quit waits for the save's outcome.
            QCOMPARE(machine->state().kind(), Kind::saving);
            QTest::qWait(20);
            QVERIFY(!done);
            backend->completeSave();
        }
        QTRY_VERIFY(done);
        QCOMPARE(int(machine->state().kind()), endsIn);
        QCOMPARE(backend->calls, calls);
    }

    // A failed save must still run the quit's callback, or the application would wait on it. The
    // recording stays behind in the error state.
    void quitAfterAFailingSaveStillEnds()
    {
        bringTo(Kind::recording);
        backend->outcomes = {{false, {}, {}, QStringLiteral("disk full")}};
        bool done = false;
        machine->saveBeforeQuit([&done] { done = true; }, 3000);
        QTRY_VERIFY(done);
        QCOMPARE(machine->state().kind(), Kind::error);
    }

    void failedSaveCanBeDiscarded()
    {
        backend->outcomes = {{false, {}, {}, QStringLiteral("disk full")}};
        bringTo(Kind::paused);
        machine->perform(RecordingAction::save);
        QTRY_COMPARE(machine->state().kind(), Kind::error);
        // Drops the events up to the failed save, including its "ending", to show that the discard
        // does not send a second one.
        events.clear();
        machine->perform(RecordingAction::discard);
        QCOMPARE(machine->state().kind(), Kind::idle);
        // The live session had ended with the save: only the reset follows.
        QCOMPARE(events, (QStringList{"state:6", "reset"}));
        QCOMPARE(backend->calls.last(), QStringLiteral("discard"));
        QCOMPARE(ActivityCoordinator::shared().current(), ActivityCoordinator::Activity::none);
    }

    void discardEndsTheSessionAndResets()
    {
        bringTo(Kind::paused);
        events.clear();
        machine->perform(RecordingAction::discard);
        QCOMPARE(machine->state().kind(), Kind::idle);
        // The session was still live here, so "ending" comes first, unlike a discard after a
        // failed save.
        QCOMPARE(events, (QStringList{"ending", "state:6", "reset"}));
        QCOMPARE(backend->calls.last(), QStringLiteral("discard"));
        QCOMPARE(ActivityCoordinator::shared().current(), ActivityCoordinator::Activity::none);
    }

    // The capture hands over its last audio after the pause is shown: what is asked meanwhile
    // (a resume, a save, a discard, the quit's save) comes after the files are closed, in order.
    void actionsAskedDuringThePausesHandOverFollowIt_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<Kind>("end");
        QTest::newRow("resume") << "resume" << QStringList{"pause", "resume"} << Kind::recording;
        QTest::newRow("save") << "save" << QStringList{"pause", "save"} << Kind::saved;
        QTest::newRow("discard") << "discard" << QStringList{"pause", "discard"} << Kind::idle;
        QTest::newRow("the quit's save") << "quit" << QStringList{"pause", "save"} << Kind::saved;
    }
    void actionsAskedDuringThePausesHandOverFollowIt()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, calls);
        QFETCH(Kind, end);
        std::function<void()> handOver;
        // Takes the place of the capture: it keeps the function that reports the hand-over, and
        // the pause stays open until the test calls it. Tests that leave onPausing unset get the
        // back end's pause without this step.
        machine->onPausing = [&handOver](std::function<void()> handedOver) { handOver = std::move(handedOver); };
        startAndWait();
        QCOMPARE(machine->state().kind(), Kind::recording);
        // Drops the start, so the expected lists begin with the pause.
        backend->calls.clear();
        // (the quit pauses the recording itself)
        bool quitDone = false;
        if (action == QLatin1String("quit"))
            machine->saveBeforeQuit([&quitDone] { quitDone = true; }, 1000);
        else
            machine->perform(RecordingAction::pause);
        // shown at once
        QCOMPARE(machine->state().kind(), Kind::paused);
        if (action == QLatin1String("resume"))
            machine->perform(RecordingAction::resume);
        else if (action == QLatin1String("save"))
            machine->perform(RecordingAction::save);
        else if (action == QLatin1String("discard"))
            machine->perform(RecordingAction::discard);
        // nothing closed, saved or resumed before the hand-over, whatever is queued
        QCoreApplication::processEvents();
        QVERIFY2(backend->calls.isEmpty(), qPrintable(backend->calls.join(QLatin1Char(','))));
        QVERIFY(!quitDone);
        QVERIFY(handOver);
        // Closes the pause. The back end must now get its pause first and then the action that was
        // waiting.
        handOver();
        QTRY_COMPARE(machine->state().kind(), end);
        QCOMPARE(backend->calls, calls);
        if (action == QLatin1String("quit"))
            QTRY_VERIFY(quitDone);
    }
};

// Creates the application object, whose event loop the zero timers and the QTRY waits depend on.
QTEST_MAIN(TestStateMachine)
#include "tst_statemachine.moc"
