#include "AudioBufferAccumulator.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

namespace {

// Samples numbered from `start`, so a chunk shows which samples it holds.
AudioBuffer ramp(qsizetype count, qsizetype start, AudioSource source)
{
    QVector<float> data(count);
    for (qsizetype i = 0; i < count; ++i)
        data[i] = static_cast<float>(start + i);
    return AudioBuffer(data, QDateTime::currentDateTime(), source);
}

using Feed = std::function<std::optional<AccumulatedChunk>(AudioBufferAccumulator &, const AudioBuffer &, bool)>;

const QList<std::pair<AudioSource, Feed>> streams{
    {AudioSource::Microphone, [](AudioBufferAccumulator &a, const AudioBuffer &b, bool s) { return a.accumulateMicWithVAD(b, s); }},
    {AudioSource::Speaker, [](AudioBufferAccumulator &a, const AudioBuffer &b, bool s) { return a.accumulateSpeakerWithVAD(b, s); }},
};

qsizetype pending(const AudioBufferAccumulator &a, AudioSource source)
{
    return source == AudioSource::Microphone ? a.getMicrophoneBufferSize() : a.getSpeakerBufferSize();
}

} // namespace

class TestAccumulator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
    }

    void cutRules_data()
    {
        // pattern: runs of blocks, "3S" = three speech blocks, "14N" = fourteen non-speech blocks
        QTest::addColumn<qsizetype>("blockSize");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("cutAt"); // 1-based block that cuts the first chunk; 0 for none
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<qsizetype>("chunkSamples");
        QTest::addColumn<qsizetype>("remaining");
        QTest::newRow("14 quiet blocks after speech are no pause") << qsizetype(1024) << "1S 14N" << 0 << "" << qsizetype(0) << qsizetype(15360);
        QTest::newRow("pause waits for a second of audio") << qsizetype(1024) << "1S 50N" << 47 << "PAUSE" << qsizetype(48128) << qsizetype(48128);
        QTest::newRow("pause with enough audio") << qsizetype(4096) << "1S 20N" << 16 << "PAUSE" << qsizetype(65536) << qsizetype(65536);
        QTest::newRow("speech in the pause restarts the count") << qsizetype(4096) << "1S 10N 1S 20N" << 27 << "PAUSE" << qsizetype(110592) << qsizetype(72000);
        // 10 s without speech never leave: they are dropped but for the last 1.5 s
        QTest::newRow("silence alone never leaves") << qsizetype(1024) << "470N" << 0 << "" << qsizetype(0) << qsizetype(73024);
        QTest::newRow("a minute of silence never leaves") << qsizetype(4800) << "600N" << 0 << "" << qsizetype(0) << qsizetype(432000);
        QTest::newRow("unbroken speech leaves at 10 s") << qsizetype(1024) << "470S" << 469 << "MAX" << qsizetype(480256) << qsizetype(72000);
        QTest::newRow("pause chunk of 60000 is kept whole") << qsizetype(3000) << "5S 15N" << 20 << "PAUSE" << qsizetype(60000) << qsizetype(60000);
        QTest::newRow("one huge block is trimmed to 15 s") << qsizetype(800000) << "1S" << 1 << "MAX" << qsizetype(720000) << qsizetype(72000);
    }
    void cutRules()
    {
        QFETCH(qsizetype, blockSize);
        QFETCH(QString, pattern);
        QFETCH(int, cutAt);
        QFETCH(QString, trigger);
        QFETCH(qsizetype, chunkSamples);
        QFETCH(qsizetype, remaining);
        static const QRegularExpression run(QStringLiteral("(\\d+)([SN])"));

        for (const auto &[source, feed] : streams) {
            AudioBufferAccumulator accumulator;
            qsizetype fed = 0;
            int index = 0;
            std::optional<AccumulatedChunk> chunk;
            int cutIndex = 0;
            for (auto it = run.globalMatch(pattern); it.hasNext() && !chunk;) {
                const auto m = it.next();
                for (int i = 0; i < m.captured(1).toInt() && !chunk; ++i) {
                    ++index;
                    if (cutAt == index)
                        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("📦 CHUNK (mic|speaker) #1: trigger=%1, samples=%2, duration=")
                                                                               .arg(trigger)
                                                                               .arg(chunkSamples)));
                    chunk = feed(accumulator, ramp(blockSize, fed, source), m.captured(2) == QLatin1String("S"));
                    fed += blockSize;
                    if (chunk)
                        cutIndex = index;
                }
            }
            QCOMPARE(cutIndex, cutAt);
            QCOMPARE(pending(accumulator, source), remaining);
            if (!chunk)
                continue;
            QCOMPARE(chunk->data.size(), chunkSamples);
            // The chunk holds the newest samples, and the pending tail is the chunk's end.
            QCOMPARE(chunk->data.last(), static_cast<float>(fed - 1));
            const float tailStart = chunk->data[chunkSamples - remaining];
            QCOMPARE(tailStart, static_cast<float>(fed - remaining));
        }
    }

    void speechStartTime()
    {
        for (const auto &[source, feed] : streams) {
            AudioBufferAccumulator accumulator;
            feed(accumulator, ramp(1024, 0, source), false);
            QThread::msleep(20);
            const QDateTime beforeSpeech = QDateTime::currentDateTime();
            feed(accumulator, ramp(1024, 0, source), true);
            const QDateTime afterSpeech = QDateTime::currentDateTime();
            QThread::msleep(20);
            feed(accumulator, ramp(1024, 0, source), true);
            std::optional<AccumulatedChunk> chunk;
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("📦 CHUNK .*trigger=MAX")));
            while (!chunk)
                chunk = feed(accumulator, ramp(48000, 0, source), true);
            QVERIFY(chunk->speechStartTime >= beforeSpeech && chunk->speechStartTime <= afterSpeech);
            QVERIFY(chunk->chunkCreatedTime >= afterSpeech.addMSecs(20));

            // The first chunk was cut at 10 s while speech went on: the next one, once speech is
            // marked in it, dates its speech from that cut.
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("📦 CHUNK .*#2: trigger=PAUSE")));
            const QDateTime firstCut = chunk->chunkCreatedTime;
            QThread::msleep(20);
            for (int i = 0; i < 20; ++i)
                feed(accumulator, ramp(1024, 0, source), true);
            chunk.reset();
            while (!chunk)
                chunk = feed(accumulator, ramp(1024, 0, source), false);
            QCOMPARE(chunk->speechStartTime, firstCut);
            QVERIFY(chunk->chunkCreatedTime > firstCut);

            // A cut at 10 s just after a phrase ended, before its pause was long enough: the rest
            // (the carried-over tail and the pause) holds no new speech and is not sent, whether
            // the pause or the length limit comes first.
            for (const int silentBlocksBeforeCut : {3, 0}) {
                feed(accumulator, ramp(48000, 0, source), true); // the next phrase
                chunk.reset();
                QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("📦 CHUNK .*trigger=MAX")));
                while (!chunk) {
                    const bool speech = pending(accumulator, source) + 1024 * (silentBlocksBeforeCut + 1) < 480000 + 1024;
                    chunk = feed(accumulator, ramp(1024, 0, source), speech);
                }
                for (int i = 0; i < AudioBufferAccumulator::pauseThreshold * 2; ++i)
                    QVERIFY2(!feed(accumulator, ramp(1024, 0, source), false), "a chunk without new speech was sent");
                QVERIFY(!(source == AudioSource::Microphone ? accumulator.flushMicrophoneBuffer() : accumulator.flushSpeakerBuffer()));
                QVERIFY(pending(accumulator, source) <= 72000 + 1024 * AudioBufferAccumulator::pauseThreshold);
            }
            // With big blocks the limit comes before the pause: still nothing is sent.
            feed(accumulator, ramp(48000, 0, source), true);
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("📦 CHUNK .*trigger=MAX")));
            chunk.reset();
            while (!chunk)
                chunk = feed(accumulator, ramp(48000, 0, source), true);
            for (int i = 0; i < 12; ++i)
                QVERIFY2(!feed(accumulator, ramp(48000, 0, source), false), "a chunk without new speech was sent");

            // Silence to the end: nothing is sent however long it lasts, and a flush cuts nothing.
            // (every 9 blocks reach 10 s: all but the last 1.5 s are dropped)
            for (int i = 0; i < 37; ++i)
                QVERIFY(!feed(accumulator, ramp(48000, 0, source), false));
            QVERIFY(!(source == AudioSource::Microphone ? accumulator.flushMicrophoneBuffer() : accumulator.flushSpeakerBuffer()));
            // the lead-in kept, and what came since, never 10 s
            QVERIFY(pending(accumulator, source) >= 72000 && pending(accumulator, source) < 480000);

            // A pause cut ends the speech: the next flush holds only what was marked after it.
            for (int i = 0; i < 10; ++i)
                feed(accumulator, ramp(4800, 0, source), true);
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("📦 CHUNK .*#6: trigger=PAUSE")));
            chunk.reset();
            while (!chunk)
                chunk = feed(accumulator, ramp(1024, 0, source), false);
            feed(accumulator, ramp(48000, 0, source), false);
            QVERIFY(!(source == AudioSource::Microphone ? accumulator.flushMicrophoneBuffer() : accumulator.flushSpeakerBuffer()));
            const QDateTime beforeLate = QDateTime::currentDateTime();
            feed(accumulator, ramp(1024, 0, source), true);
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("📤 FLUSH .*#7:")));
            chunk = source == AudioSource::Microphone ? accumulator.flushMicrophoneBuffer() : accumulator.flushSpeakerBuffer();
            QVERIFY(chunk);
            QVERIFY(chunk->speechStartTime >= beforeLate && chunk->speechStartTime <= chunk->chunkCreatedTime);
        }
    }

    // Blocks handled late, in a burst (a busy thread held them back): the chunk dates its speech and
    // its cut by when the audio was captured, as the recording places that audio, not by when the
    // blocks were handled. So does a flush.
    void aBurstHandledLateKeepsItsCaptureTimes()
    {
        for (const auto &[source, feed] : streams) {
            AudioBufferAccumulator accumulator;
            const QDateTime captured = QDateTime::currentDateTimeUtc().addSecs(-30);
            const auto at = [&](int block) { return captured.addMSecs(qint64(block) * 1024 * 1000 / 48000); };
            const auto block = [&](int index) { return AudioBuffer(QVector<float>(1024, 0.1f), at(index), source); };
            // 5 quiet blocks, 40 of speech, then quiet up to the pause
            int index = 0;
            std::optional<AccumulatedChunk> chunk;
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("📦 CHUNK .*#1: trigger=PAUSE")));
            for (; !chunk && index < 200; ++index)
                chunk = feed(accumulator, block(index), index >= 5 && index < 45);
            QVERIFY(chunk);
            QCOMPARE(chunk->speechStartTime, at(5));
            QCOMPARE(chunk->speechEndTime, at(44));
            QCOMPARE(chunk->chunkCreatedTime, at(index - 1));

            for (int i = 0; i < 30; ++i, ++index)
                feed(accumulator, block(index), true);
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("📤 FLUSH .*#2:")));
            chunk = source == AudioSource::Microphone ? accumulator.flushMicrophoneBuffer() : accumulator.flushSpeakerBuffer();
            QVERIFY(chunk);
            QCOMPARE(chunk->speechStartTime, at(index - 30));
            QCOMPARE(chunk->speechEndTime, at(index - 1));
            QCOMPARE(chunk->chunkCreatedTime, at(index - 1));
        }
    }

    // Where a chunk's speech ends, and how much of its head may repeat the previous chunk's speech.
    void speechEndAndCarriedSpeech()
    {
        for (const auto &[source, feed] : streams) {
            AudioBufferAccumulator accumulator;
            for (int i = 0; i < 80; ++i)
                feed(accumulator, ramp(1024, 0, source), true);
            const QDateTime lastSpeech = QDateTime::currentDateTime();
            QThread::msleep(30);
            std::optional<AccumulatedChunk> chunk;
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("📦 CHUNK .*#1: trigger=PAUSE")));
            while (!chunk)
                chunk = feed(accumulator, ramp(1024, 0, source), false);
            // the speech ended with its last marked block, before the silence that cut it
            QVERIFY(chunk->speechEndTime <= lastSpeech);
            QVERIFY(chunk->speechEndTime >= chunk->speechStartTime);
            QVERIFY(chunk->chunkCreatedTime >= lastSpeech.addMSecs(30));
            QCOMPARE(chunk->overlapSpeechSeconds, 0.0); // the first chunk carries nothing over

            // The next chunk begins with 1.5 s of which all but the 15 silent blocks were speech.
            for (int i = 0; i < 10; ++i)
                feed(accumulator, ramp(1024, 0, source), true);
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("📦 CHUNK .*#2: trigger=PAUSE")));
            chunk.reset();
            while (!chunk)
                chunk = feed(accumulator, ramp(1024, 0, source), false);
            QCOMPARE(chunk->overlapSpeechSeconds, double(72000 - 15 * 1024) / 48000.0);

            // After 10 s of silence, the kept lead-in holds no speech of the last chunk.
            for (int i = 0; i < 11; ++i)
                feed(accumulator, ramp(48000, 0, source), false);
            for (int i = 0; i < 10; ++i)
                feed(accumulator, ramp(1024, 0, source), true);
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("📦 CHUNK .*#3: trigger=PAUSE")));
            chunk.reset();
            while (!chunk)
                chunk = feed(accumulator, ramp(1024, 0, source), false);
            QCOMPARE(chunk->overlapSpeechSeconds, 0.0);
        }
    }

    void flush_data()
    {
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<double>("minDuration");
        QTest::addColumn<qsizetype>("pendingSamples");
        QTest::addColumn<bool>("cut");
        QTest::newRow("mic below 0.3 s") << true << 0.3 << qsizetype(14399) << false;
        QTest::newRow("mic at 0.3 s") << true << 0.3 << qsizetype(14400) << true;
        QTest::newRow("mic below 1 s") << true << 1.0 << qsizetype(47999) << false;
        QTest::newRow("mic empty") << true << 0.3 << qsizetype(0) << false;
        QTest::newRow("speaker below 1 s") << false << 1.0 << qsizetype(47999) << false;
        QTest::newRow("speaker at 1 s") << false << 1.0 << qsizetype(48000) << true;
        QTest::newRow("speaker empty") << false << 1.0 << qsizetype(0) << false;
        QTest::newRow("mic: 2 s without speech") << true << 0.3 << qsizetype(-96000) << false;
        QTest::newRow("speaker: 2 s without speech") << false << 1.0 << qsizetype(-96000) << false;
    }
    void flush()
    {
        QFETCH(bool, microphone);
        QFETCH(double, minDuration);
        QFETCH(qsizetype, pendingSamples);
        QFETCH(bool, cut);
        AudioBufferAccumulator accumulator;
        const AudioSource source = microphone ? AudioSource::Microphone : AudioSource::Speaker;
        // a negative count: that many samples without speech
        const bool speech = pendingSamples > 0;
        pendingSamples = std::abs(pendingSamples);
        if (pendingSamples > 0)
            (microphone ? streams[0] : streams[1]).second(accumulator, ramp(pendingSamples, 0, source), speech);
        if (cut)
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("📤 FLUSH %1 #1: samples=%2").arg(microphone ? "mic" : "speaker").arg(pendingSamples)));
        const auto chunk = microphone ? accumulator.flushMicrophoneBufferWithMinDuration(minDuration) : accumulator.flushSpeakerBuffer();
        QCOMPARE(chunk.has_value(), cut);
        QCOMPARE(pending(accumulator, source), cut ? 0 : pendingSamples);
        if (cut) {
            QCOMPARE(chunk->data.size(), pendingSamples);
            QVERIFY(chunk->speechStartTime <= chunk->chunkCreatedTime);
        }
    }

    void clearRestartsNumbering()
    {
        AudioBufferAccumulator accumulator;
        for (int i = 1; i <= 3; ++i) {
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("📤 FLUSH mic #%1:").arg(i)));
            accumulator.accumulateMicWithVAD(ramp(48000, 0, AudioSource::Microphone), true);
            QVERIFY(accumulator.flushMicrophoneBuffer());
        }
        accumulator.accumulateSpeakerWithVAD(ramp(1000, 0, AudioSource::Speaker), true);
        QTest::ignoreMessage(QtInfoMsg, "🗑️ BUFFERS CLEARED: mic_chunks=3, speaker_chunks=0");
        accumulator.clearBuffers();
        QCOMPARE(accumulator.getSpeakerBufferSize(), 0);
        QCOMPARE(accumulator.getSpeakerBufferDuration(), 0.0);
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("📤 FLUSH mic #1:")));
        accumulator.accumulateMicWithVAD(ramp(14400, 0, AudioSource::Microphone), true);
        QCOMPARE(accumulator.getMicrophoneBufferDuration(), 0.3);
        QVERIFY(accumulator.forceFlushMicrophoneBuffer());
    }
};

QTEST_GUILESS_MAIN(TestAccumulator)
#include "tst_accumulator.moc"
