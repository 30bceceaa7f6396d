/*
 * Exercises a bounded first-in, first-out buffer of audio chunks from a single thread, with a
 * fresh queue in each test. Chunks go in with samples, source and sample rate, optionally with
 * times, and come out as optionals that are empty once nothing waits. The tests tie that flow to
 * the counters, which follow chunks in, out and pushed out, and to the session generation stamped
 * on each chunk.
 */
#include "TranscriptionQueue.h"

#include <QStandardPaths>
#include <QTest>

class TestTranscriptionQueue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void sixthChunkDropsTheOldest()
    {
        TranscriptionQueue queue;
        // Chunk i carries 100 + i samples, so its size alone identifies it when it comes out
        // again.
        for (int i = 0; i < 6; ++i) {
            const AudioSource source = i % 2 ? AudioSource::Speaker : AudioSource::Microphone;
            // only the sixth pushes a waiting chunk out, and says so
            QCOMPARE(queue.enqueue(QVector<float>(100 + i, 0.0f), source, 48000), i == 5);
        }
        QCOMPARE(queue.depth(), 5);
        const QueueStats stats = queue.stats();
        // A dropped chunk still counts as enqueued: 6 in, 1 dropped, 5 waiting.
        QCOMPARE(stats.enqueued, 6);
        QCOMPARE(stats.dropped, 1);
        // first in, first out, whatever the sources: chunk 0 is gone, 1..5 come out in order
        for (int i = 1; i < 6; ++i) {
            const auto chunk = queue.dequeue();
            QVERIFY(chunk);
            QCOMPARE(chunk->data.size(), 100 + i);
            QCOMPARE(chunk->source, i % 2 ? AudioSource::Speaker : AudioSource::Microphone);
        }
        QCOMPARE(queue.dequeue(), std::nullopt);
        QCOMPARE(queue.stats().dequeued, 5);
    }

    void missingTimesBecomeTheEnqueueMoment()
    {
        TranscriptionQueue queue;
        const QDateTime before = QDateTime::currentDateTimeUtc();
        queue.enqueue({0.1f}, AudioSource::Microphone, 16000);
        const QDateTime speech = before.addSecs(-5);
        const QDateTime created = before.addSecs(-1);
        queue.enqueue({0.1f}, AudioSource::Speaker, 16000, speech, created);
        const auto first = queue.dequeue();
        QVERIFY(first->enqueuedAt >= before && first->enqueuedAt == first->chunkCreatedAt);
        const auto second = queue.dequeue();
        // A given speech start takes the place of the call's own time in enqueuedAt, here 5 s
        // before the test began.
        QCOMPARE(second->enqueuedAt, speech);
        QCOMPARE(second->chunkCreatedAt, created);
    }

    void countersClearAndMetrics()
    {
        TranscriptionQueue queue;
        // Asking an empty queue yields nothing and must not count as a dequeue.
        QCOMPARE(queue.dequeue(), std::nullopt);
        QCOMPARE(queue.stats().dequeued, 0);
        for (int i = 0; i < 3; ++i)
            queue.enqueue(QVector<float>(72000), AudioSource::Microphone, 48000);
        (void)queue.dequeue();
        QueueStats s = queue.stats();
        QCOMPARE((QList<int>{s.enqueued, s.dequeued, s.dropped, s.depth}), (QList<int>{3, 1, 0, 2}));
        // Resetting zeroes the three counters but removes no chunk, so depth stays at 3 - 1 = 2.
        queue.resetMetrics();
        s = queue.stats();
        QCOMPARE((QList<int>{s.enqueued, s.dequeued, s.dropped, s.depth}), (QList<int>{0, 0, 0, 2}));
        queue.enqueue(QVector<float>(10), AudioSource::Speaker, 48000);
        // Three chunks wait here. Clearing discards them without counting them as dropped or
        // dequeued, and leaves the enqueued counter at 1.
        queue.clear();
        s = queue.stats();
        QCOMPARE((QList<int>{s.enqueued, s.dequeued, s.dropped, s.depth}), (QList<int>{1, 0, 0, 0}));
        QVERIFY(queue.isEmpty());
    }

    void durationAndGeneration()
    {
        QueuedBuffer b;
        b.data = QVector<float>(72000);
        b.sampleRate = 48000;
        QCOMPARE(b.durationSeconds(), 1.5);
        TranscriptionQueue queue;
        queue.enqueue({0.0f}, AudioSource::Microphone, 48000);
        queue.advanceSessionGeneration();
        queue.enqueue({0.0f}, AudioSource::Microphone, 48000);
        // The generation is fixed when a chunk is enqueued: the first still reads 0 although the
        // queue had moved to 1 before it was taken.
        QCOMPARE(queue.dequeue()->sessionGeneration, 0u);
        QCOMPARE(queue.dequeue()->sessionGeneration, 1u);

        // A chunk of an ended session pushed out is no gap in the current one.
        for (int i = 0; i < 5; ++i)
            queue.enqueue({0.0f}, AudioSource::Microphone, 48000);
        queue.advanceSessionGeneration();
        QVERIFY(!queue.enqueue({0.0f}, AudioSource::Speaker, 48000));
    }
};

QTEST_GUILESS_MAIN(TestTranscriptionQueue)
#include "tst_transcriptionqueue.moc"
