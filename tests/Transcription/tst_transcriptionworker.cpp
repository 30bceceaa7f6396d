/*
 * Runs a real TranscriptionWorker against a scripted recognizer. A test fills the list of answers,
 * starts the worker and enqueues chunks. The worker's loop takes them on its own thread, calls the
 * fake recognizer, filters or retries the result, and posts accepted texts back to the test
 * object, where they are collected. Tests then compare the deliveries, the recorded recognizer
 * calls, and the language and script state kept per source. A semaphore can hold a recognition
 * open, so that a reset or an idle check falls in the middle of it.
 */
#include "FakeRecognizer.h"
#include "TranscriptionLanguageTracker.h"
#include "TranscriptionQueue.h"
#include "TranscriptionWorker.h"

#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTest>

#include <limits>
#include <utility>

namespace {

// The arguments of one delivery, kept so that tests can check the times and speech data along with
// the text.
struct Delivered
{
    QString text;
    AudioSource source;
    QDateTime speechStart;
    QDateTime created;
    ChunkSpeech speech;
};

// Makes s * rate equal samples, with any fraction cut off: seconds(3.0) gives 144000. The default
// value is not zero, so a sample that was replaced by silence stands out.
QVector<float> seconds(double s, int rate = 48000, float value = 0.1f)
{
    return QVector<float>(qsizetype(s * rate), value);
}

} // namespace

class TestTranscriptionWorker : public QObject
{
    Q_OBJECT

    std::shared_ptr<FakeRecognizer> m_fake;
    // The worker holds references to the queue and the tracker, so both must outlive it.
    std::unique_ptr<TranscriptionQueue> m_queue;
    std::unique_ptr<TranscriptionLanguageTracker> m_tracker;
    std::unique_ptr<TranscriptionWorker> m_worker;
    // Filled by deliveries posted to this object and read by the tests on the same thread, so it
    // needs no lock.
    QList<Delivered> m_delivered;
    // Guards the scripted answers, which the test sets while the worker's thread may be taking
    // one.
    QMutex m_answersMutex;
    QList<RecognizerOutcome<QList<RecognitionResult>>> m_answers;

    // Replaces whatever is left of an earlier script, so call it before the chunks it is meant for
    // can be taken.
    void answerInOrder(QList<RecognizerOutcome<QList<RecognitionResult>>> answers)
    {
        QMutexLocker lock(&m_answersMutex);
        m_answers = std::move(answers);
    }

    void startWorker()
    {
        m_worker->start([this](const QString &text, AudioSource source, const QDateTime &start, const QDateTime &created,
                               const ChunkSpeech &speech) {
            m_delivered.append({text, source, start, created, speech});
        });
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        m_fake = std::make_shared<FakeRecognizer>();
        // Hands out one answer per recognizer call, not per chunk: a retry uses up the next one.
        // When the script runs out the call gets an error, so an unexpected extra decode delivers
        // no text.
        m_fake->onTranscribe = [this](const QVector<float> &, const DecodingOptions &) -> RecognizerOutcome<QList<RecognitionResult>> {
            QMutexLocker lock(&m_answersMutex);
            if (m_answers.isEmpty())
                return RecognizerError{QStringLiteral("no answer scripted")};
            return m_answers.takeFirst();
        };
        m_queue = std::make_unique<TranscriptionQueue>();
        m_tracker = std::make_unique<TranscriptionLanguageTracker>();
        m_worker = std::make_unique<TranscriptionWorker>(*m_queue, m_fake, *m_tracker, this);
        m_delivered.clear();
    }

    void cleanup()
    {
        // The worker must end before the next init() replaces the queue and tracker it refers to.
        m_worker.reset();
        m_fake.reset();
    }

    void exactTextOptionsAndResampling()
    {
        answerInOrder({FakeRecognizer::answer(" Hello team, the  budget is approved. ", "en"),
                       FakeRecognizer::answer("Second point for the team", "en"),
                       FakeRecognizer::answer("Their side speaks now", "en")});
        startWorker();
        const QDateTime speech = QDateTime::currentDateTimeUtc().addSecs(-4);
        const QDateTime created = speech.addSecs(3);
        QVector<float> first = seconds(3.0);
        first[0] = std::numeric_limits<float>::quiet_NaN();
        first[1] = std::numeric_limits<float>::infinity();
        // Gives explicit times and speech data, to be compared after the trip through the worker.
        // The second chunk arrives at 16 kHz and the third from the other source.
        m_queue->enqueue(first, AudioSource::Microphone, 48000, speech, created, ChunkSpeech{speech.addSecs(2), 0.25});
        m_queue->enqueue(seconds(1.0, 16000), AudioSource::Microphone, 16000);
        m_queue->enqueue(seconds(1.0), AudioSource::Speaker, 48000);
        QTRY_COMPARE(m_delivered.size(), 3);

        // The scripted text has outer blanks and a double space. Delivery trims the ends and
        // reduces the inner run to one space.
        QCOMPARE(m_delivered[0].text, QStringLiteral("Hello team, the budget is approved."));
        QCOMPARE(m_delivered[0].source, AudioSource::Microphone);
        QCOMPARE(m_delivered[0].speechStart, speech);
        QCOMPARE(m_delivered[0].created, created);
        // where the chunk's speech lies travels with its text
        QCOMPARE(m_delivered[0].speech.end, speech.addSecs(2));
        QCOMPARE(m_delivered[0].speech.overlapSpeechSeconds, 0.25);
        QCOMPARE(m_delivered[2].source, AudioSource::Speaker);

        const auto calls = m_fake->calls();
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls[0].samples, 48000);   // 3 s at 48 kHz -> 16 kHz
        QCOMPARE(calls[0].firstSample, 0.0f); // NaN became silence, not a rejected chunk
        QCOMPARE(calls[1].samples, 16000);   // already 16 kHz: untouched
        // no language locked yet -> auto; the prefill prompt follows the stream's context
        QCOMPARE(calls[0].options.language, std::nullopt);
        QVERIFY(!calls[0].options.usePrefillPrompt);
        QCOMPARE(calls[1].options.language, QStringLiteral("en")); // 3 s of "en" locked it
        QVERIFY(calls[1].options.usePrefillPrompt);
        QVERIFY(!calls[2].options.usePrefillPrompt); // the speaker has no context yet
        QVERIFY(calls[0].options.wordTimestamps);
        QCOMPARE(calls[0].options.compressionRatioThreshold, 2.2f);
        // Context gathers the texts of one source, joined by a space. The speaker's sentence does
        // not show up in the microphone's context.
        QCOMPARE(m_tracker->getContext(AudioSource::Microphone).value_or(QString()),
                 QStringLiteral("Hello team, the budget is approved. Second point for the team"));
    }

    void rejectedResults_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("recognizer error") << "error" << false;
        QTest::newRow("no result") << "none" << false;
        QTest::newRow("empty text") << "empty" << false;
        QTest::newRow("known hallucination") << "hallucination" << false;
        QTest::newRow("low confidence") << "lowconfidence" << false;
        QTest::newRow("no segments judged neutral") << "nosegments" << true;
    }
    void rejectedResults()
    {
        QFETCH(QString, kind);
        QFETCH(bool, delivered);
        // An empty list is already the "none" case, which matches no branch below.
        RecognizerOutcome<QList<RecognitionResult>> answer = QList<RecognitionResult>{};
        if (kind == "error")
            answer = RecognizerError{"decoder failed"};
        else if (kind == "empty")
            answer = FakeRecognizer::answer("", "en");
        else if (kind == "hallucination")
            answer = FakeRecognizer::answer("Thank you.", "en");
        else if (kind == "lowconfidence") {
            // The text itself is harmless and must be refused for its figures: the -2.0 passed
            // here and a compression ratio of 2.5, above the 2.2 requested in the decoding
            // options.
            auto r = FakeRecognizer::answer("We should ship on Monday", "en", -2.0f);
            r[0].segments[0].compressionRatio = 2.5f;
            answer = r;
        } else if (kind == "nosegments") {
            auto r = FakeRecognizer::answer("We should ship on Monday", "en");
            // Keeps the text but removes the segments, so there are no figures to judge it by.
            // Such a result is accepted.
            r[0].segments.clear();
            answer = r;
        }
        // The second answer is a marker. Chunks are handled in order, so once its text arrives the
        // first chunk has been decided, and its absence can be checked without a fixed wait. The
        // marker names no language, so a language found afterwards can come only from the first
        // answer.
        answerInOrder({answer, FakeRecognizer::answer("Marker text after it", "")});
        startWorker();
        m_queue->enqueue(seconds(4.0), AudioSource::Speaker, 48000);
        m_queue->enqueue(seconds(1.0), AudioSource::Speaker, 48000);
        QTRY_VERIFY(!m_delivered.isEmpty() && m_delivered.last().text == QStringLiteral("Marker text after it"));
        QCOMPARE(m_delivered.size(), delivered ? 2 : 1);
        QCOMPARE(m_tracker->getLanguage(AudioSource::Speaker).has_value(), delivered);
        // A rejected text leaves no trace in the script history either, where only the marker's
        // entry remains.
        QCOMPARE(m_worker->recentScripts(AudioSource::Speaker).size(), delivered ? 2 : 1);
    }

    void confirmedSessionLanguageRetriesEnglish()
    {
        // Three answers serve two chunks. The speaker's text confirms "de" for the session, the
        // microphone's first pass then reports "en", and the third answer goes to the repeat
        // decode of that same chunk.
        answerInOrder({FakeRecognizer::answer("Guten Morgen zusammen heute", "de"),
                       FakeRecognizer::answer("Good morning to all of you", "en"),
                       FakeRecognizer::answer("Guten Morgen an alle hier", "de")});
        startWorker();
        m_queue->enqueue(seconds(1.0), AudioSource::Speaker, 48000);
        m_queue->enqueue(seconds(1.0), AudioSource::Microphone, 48000);
        QTRY_COMPARE(m_delivered.size(), 2);
        QCOMPARE(m_worker->sessionConfirmedLanguage(), QStringLiteral("de"));
        // The retry decides the microphone's language too: it ends on "de", not on the "en" of the
        // first pass.
        QCOMPARE(m_tracker->getLanguage(AudioSource::Microphone), QStringLiteral("de"));
        QCOMPARE(m_delivered[1].text, QStringLiteral("Guten Morgen an alle hier"));
        const auto calls = m_fake->calls();
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls[2].options.language, QStringLiteral("de"));
        QVERIFY(!calls[2].options.usePrefillPrompt);
        // the history holds the first-pass scripts
        QCOMPARE(m_worker->recentScripts(AudioSource::Microphone), QList<TextScript>{TextScript::Latin});
    }

    void cyrillicHistoryRetriesInRussian_data()
    {
        QTest::addColumn<QString>("detected");
        QTest::addColumn<QString>("retryText");
        QTest::addColumn<int>("calls");
        QTest::addColumn<QString>("delivered");
        QTest::newRow("cyrillic retry replaces") << "en" << "Привет всем коллегам" << 4 << "Привет всем коллегам";
        // A retry that still comes back in Latin letters is no improvement, so the first-pass text
        // is delivered although a fourth call was spent.
        QTest::newRow("latin retry discarded") << "en" << "Privet vsem kollegam" << 4 << "Hello all colleagues";
        QTest::newRow("detected ru is not retried") << "ru" << "" << 3 << "Hello all colleagues";
    }
    void cyrillicHistoryRetriesInRussian()
    {
        QFETCH(QString, detected);
        QFETCH(QString, retryText);
        QFETCH(int, calls);
        QFETCH(QString, delivered);
        // The first two answers name no language and fill the history with Cyrillic. The third is
        // the Latin text under test, and the fourth is used only if a retry happens. With "ru"
        // detected it stays in the list.
        answerInOrder({FakeRecognizer::answer("Доброе утро друзья", ""), FakeRecognizer::answer("Как ваши дела сегодня", ""),
                       FakeRecognizer::answer("Hello all colleagues", detected), FakeRecognizer::answer(retryText, "ru")});
        startWorker();
        for (int i = 0; i < 3; ++i)
            m_queue->enqueue(seconds(1.0), AudioSource::Microphone, 48000);
        QTRY_COMPARE(m_delivered.size(), 3);
        QCOMPARE(m_delivered[2].text, delivered);
        // Three chunks need three calls, and a retry makes it four.
        QCOMPARE(m_fake->calls().size(), calls);
        if (calls == 4)
            QCOMPARE(m_fake->calls()[3].options.language, QStringLiteral("ru"));
    }

    void scriptHistoryKeepsFive()
    {
        QList<RecognizerOutcome<QList<RecognitionResult>>> answers;
        // One Cyrillic text followed by Latin ones never makes Cyrillic the majority, so no
        // Russian retry takes an answer meant for a later chunk.
        answers << FakeRecognizer::answer("Привет всем коллегам", "");
        for (int i = 0; i < 5; ++i)
            answers << FakeRecognizer::answer(QStringLiteral("Plain latin words %1").arg(i), "");
        answerInOrder(answers);
        startWorker();
        for (int i = 0; i < 6; ++i) { // one at a time: six at once would overflow the queue of five
            m_queue->enqueue(seconds(0.5), AudioSource::Microphone, 48000);
            QTRY_COMPARE(m_delivered.size(), i + 1);
        }
        // Six texts went in. The Cyrillic one was the oldest and has fallen out, leaving five
        // Latin entries.
        QCOMPARE(m_worker->recentScripts(AudioSource::Microphone), QList<TextScript>(5, TextScript::Latin));
    }

    // A script dominates with more than half of at least two entries: 1 of 1 and 1 of 2 are not
    // enough, 2 of 3 is. Mixed does not count as a script to retry for, even at 3 of 3.
    void dominantScript_data()
    {
        QTest::addColumn<QList<TextScript>>("history");
        QTest::addColumn<QString>("dominant");
        using S = TextScript;
        QTest::newRow("one entry") << QList<S>{S::Cyrillic} << "";
        QTest::newRow("half each") << QList<S>{S::Cyrillic, S::Latin} << "";
        QTest::newRow("two of three") << QList<S>{S::Cyrillic, S::Cyrillic, S::Latin} << "cyrillic";
        QTest::newRow("mixed never dominates") << QList<S>{S::Mixed, S::Mixed, S::Mixed} << "";
    }
    void dominantScript()
    {
        QFETCH(QList<TextScript>, history);
        QFETCH(QString, dominant);
        const auto found = TranscriptionWorker::dominantScript(history);
        // No dominant script is turned into an empty string, so that the table can hold plain
        // text.
        QCOMPARE(found ? TextScripts::rawValue(*found) : QString(), dominant);
    }

    void staleSessionResultIsDropped()
    {
        QSemaphore gate;
        m_fake->gate = &gate;
        // The old answer covers 4 s of "fr" and the new one names no language, so any language
        // found at the end would have leaked from the old session.
        answerInOrder({FakeRecognizer::answer("Old session words here", "fr"), FakeRecognizer::answer("New session words here", "")});
        startWorker();
        m_queue->enqueue(seconds(4.0), AudioSource::Microphone, 48000);
        // The fake records a call before it waits at the gate, so one recorded call means the
        // chunk has left the queue and its decode is being held.
        QTRY_COMPARE(m_fake->calls().size(), 1); // decoding the old chunk now
        // Keeps hold of the old decode's stop flag, to see it change after the reset. The next
        // decode gets a flag of its own, which must stay unset.
        const auto oldStop = m_fake->calls().first().options.stop;
        QVERIFY(oldStop && !oldStop->load());
        // The generation moves from 0 to 1 while the old decode is held, so its result returns to
        // a session it does not belong to.
        m_queue->advanceSessionGeneration();
        m_worker->resetSession();
        // The old chunk's decode is told to end: its text is no longer wanted.
        QVERIFY(oldStop->load());
        m_tracker->reset();
        // Each release lets one decode pass: this one the old chunk's, the one below the new
        // chunk's. A release that comes early is kept by the semaphore.
        gate.release();
        m_queue->enqueue(seconds(1.0), AudioSource::Microphone, 48000);
        gate.release();
        QTRY_COMPARE(m_delivered.size(), 1);
        // The new session's chunk is decoded to its end.
        QCOMPARE(m_fake->calls().size(), 2);
        QVERIFY(!m_fake->calls().last().options.stop->load());
        // Leaves time for a late delivery of the old text, which would raise the count to 2.
        QTest::qWait(50);
        QCOMPARE(m_delivered.size(), 1);
        QCOMPARE(m_delivered[0].text, QStringLiteral("New session words here"));
        QCOMPARE(m_tracker->getLanguage(AudioSource::Microphone), std::nullopt); // "fr" never locked
        QCOMPARE(m_worker->sessionConfirmedLanguage(), std::nullopt);
        // The gate is a local variable and the worker runs on until cleanup(), so the fake must
        // not keep its address.
        m_fake->gate = nullptr;
    }

    void startStopAndReset()
    {
        startWorker();
        QVERIFY(m_worker->isRunning());
        startWorker(); // refused while running
        answerInOrder({FakeRecognizer::answer("Unsere Besprechung beginnt jetzt", "de")});
        m_queue->enqueue(seconds(1.0), AudioSource::Speaker, 48000);
        QTRY_COMPARE(m_delivered.size(), 1);
        // The text can arrive before the worker has finished with the chunk, so wait for idle
        // before resetting.
        QTRY_VERIFY(m_worker->isIdle());
        // A reset forgets the confirmed language and the scripts but keeps the loop running.
        m_worker->resetSession();
        QVERIFY(m_worker->isRunning());
        QCOMPARE(m_worker->sessionConfirmedLanguage(), std::nullopt);
        QVERIFY(m_worker->recentScripts(AudioSource::Speaker).isEmpty());

        m_worker->stop();
        m_worker->waitUntilFinished();
        QVERIFY(!m_worker->isRunning());
        m_queue->enqueue(seconds(1.0), AudioSource::Speaker, 48000);
        // Gives a loop that was still alive time to take the chunk, which would bring the depth to
        // 0.
        QTest::qWait(250);
        QCOMPARE(m_queue->depth(), 1); // nobody takes it while stopped
        // Scripted before the start, because the chunk left in the queue is taken as soon as the
        // loop runs. That chunk supplies the second delivery, as nothing more is enqueued.
        answerInOrder({FakeRecognizer::answer("Back again after the stop", "")});
        startWorker();
        QTRY_COMPARE(m_delivered.size(), 2);
    }

    // The loop takes a waiting chunk (and holds it in recognition) just while the idle check
    // looks, between its two reads: the chunk is in the queue or in progress, never nowhere.
    void aChunkTakenDuringTheIdleCheckIsNotIdle()
    {
        QSemaphore gate;
        m_fake->gate = &gate;
        // Whatever the outcome, the held recognition ends before its gate goes, and its result
        // is delivered while its queue is still there.
        const auto open = qScopeGuard([this, &gate] {
            // The hook refers to local variables, so it is removed first. The guard is declared
            // after the gate and therefore runs before the gate is destroyed. Releasing more
            // permits than needed frees any decode still waiting, without which
            // waitUntilFinished() would hang.
            m_worker->betweenIdleReads = nullptr;
            gate.release(10);
            m_worker->stop();
            m_worker->waitUntilFinished();
            // Deliveries reach this object as posted calls. Sending them now keeps one from
            // arriving after init() has replaced the queue.
            QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        });
        answerInOrder({FakeRecognizer::answer("Taken while the check looked", "en")});
        m_queue->enqueue(seconds(1.0), AudioSource::Microphone, 48000);
        bool taken = false;
        // Called by isIdle() between its two reads. std::exchange returns the old value of taken,
        // so the worker is started on the first call and later calls return at once.
        m_worker->betweenIdleReads = [&] {
            if (std::exchange(taken, true))
                return;
            startWorker();
            // Returns only when the recognizer has been called: by then the chunk has left the
            // queue and is held at the gate, before the second read takes place.
            QVERIFY(QTest::qWaitFor([&] { return m_fake->calls().size() == 1; }, 10000));
        };
        // The worker was not yet started, so the chunk is certain to be waiting when the check
        // begins. It changes place during the check, and the answer must still be "not idle".
        QVERIFY2(!m_worker->isIdle(), "idle while the chunk was being taken into recognition");
        QVERIFY(taken);
        m_worker->betweenIdleReads = nullptr;
        gate.release();
        QTRY_COMPARE(m_delivered.size(), 1);
        QTRY_VERIFY(m_worker->isIdle());
    }

    void recognizerGoneLosesTheChunk()
    {
        startWorker();
        m_fake.reset(); // the worker only held it weakly
        m_queue->enqueue(seconds(1.0), AudioSource::Microphone, 48000);
        // The chunk is taken and given up without a recognizer, and the worker must return to idle
        // instead of staying busy. The short wait below lets a wrongly posted text arrive.
        QTRY_VERIFY(m_worker->isIdle());
        QTest::qWait(20);
        QVERIFY(m_delivered.isEmpty());
    }
};

// Nothing here draws, so an application without a GUI is enough. Its event loop carries the posted
// deliveries.
QTEST_GUILESS_MAIN(TestTranscriptionWorker)
#include "tst_transcriptionworker.moc"
