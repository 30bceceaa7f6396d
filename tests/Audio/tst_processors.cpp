/*
 * Feeds made-up sample arrays to the speaker processor and the chunker and compares the results
 * with values worked out by hand. The processor collects 48 kHz system audio and, on a timer,
 * passes it at 16 kHz to a callback, so its test has to let the event loop run before it looks at
 * the queue. The chunker is called directly and cuts the stream into 5 s pieces that share 1 s
 * with their neighbour. It also keeps a window of recent texts and gives out the beginning they
 * agree on.
 */
#include "AudioProcessors.h"

#include <QStandardPaths>
#include <QTest>

#include <cmath>

namespace {

AudioBuffer buffer(QVector<float> samples, AudioSource source)
{
    return AudioBuffer(std::move(samples), QDateTime::currentDateTime(), source);
}

// What the chunker's test calls speech: a 20 Hz tone (40 crossings a second) at -23 dB.
QVector<float> tone(qsizetype count)
{
    QVector<float> out(count);
    for (qsizetype i = 0; i < count; ++i)
        out[i] = 0.1f * std::sin(2.0f * float(M_PI) * 20.0f * static_cast<float>(i) / 48000.0f);
    return out;
}

} // namespace

class TestProcessors : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Points the standard paths at a separate test location, so a run leaves the user's own
        // settings and data alone.
        QStandardPaths::setTestModeEnabled(true);
    }

    void nearestSampleResampling()
    {
        const QVector<float> nine{0, 1, 2, 3, 4, 5, 6, 7, 8};
        // The step is 48000 / 16000 = 3, so the outputs read inputs 0, 3 and 6 without averaging
        // the samples between.
        QCOMPARE(SpeakerAudioProcessor::resampleAudio(nine, 48000, 16000), (QVector<float>{0, 3, 6}));
        QCOMPARE(SpeakerAudioProcessor::resampleAudio(nine, 16000, 16000), nine);
        // Upwards the step is 0.5 and the position is cut to a whole number: 0, 0.5, 1, 1.5 read
        // inputs 0, 0, 1, 1.
        QCOMPARE(SpeakerAudioProcessor::resampleAudio({0, 1}, 16000, 32000), (QVector<float>{0, 0, 1, 1}));
    }

    void speakerProcessorFeedsTheQueue()
    {
        struct Enqueued
        {
            qsizetype samples;
            AudioSource source;
            int rate;
        };
        QList<Enqueued> queue;
        AudioProcessingConfig config = AudioProcessingConfig::defaultConfig();
        QCOMPARE(config.processInterval, 3.0);
        // Brings the tick down from 3 s to 50 ms, so the short waits below cover several ticks.
        config.processInterval = 0.05;
        // The callback writes to the queue by reference, so the queue is declared first and
        // outlives the processor.
        SpeakerAudioProcessor processor(config, [&queue](const QVector<float> &s, AudioSource source, int rate) {
            queue.append({s.size(), source, rate});
        });
        QVERIFY(processor.isTimerActive());

        processor.addAudioBuffer(buffer(QVector<float>(48000, 0.1f), AudioSource::Microphone));
        QCOMPARE(processor.bufferedSamples(), 0); // only system audio is taken

        processor.addAudioBuffer(buffer(QVector<float>(96000, 0.1f), AudioSource::Speaker));
        // About four ticks pass here, so an empty queue means they declined the audio, not that
        // none came.
        QTest::qWait(200);
        QVERIFY(queue.isEmpty()); // 2 s: less than the 2.5 s it waits for

        processor.addAudioBuffer(buffer(QVector<float>(48000, 0.1f), AudioSource::Speaker));
        QTRY_VERIFY(!queue.isEmpty());
        // 96000 + 48000 samples are 3 s at 48 kHz. A third of 144000 is 48000, so the whole buffer
        // was handed over.
        QCOMPARE(queue.first().samples, 48000);
        QCOMPARE(queue.first().source, AudioSource::Speaker);
        QCOMPARE(queue.first().rate, 16000);

        // Never more than the newest 30 s.
        processor.addAudioBuffer(buffer(QVector<float>(48000 * 31, 0.1f), AudioSource::Speaker));
        // The event loop does not run between adding and checking, so no tick can take samples
        // away before the count.
        QCOMPARE(processor.bufferedSamples(), 48000 * 30);
        processor.stopProcessing();
        QVERIFY(!processor.isTimerActive());
        // Stopping drops the audio still waiting as well as ending the timer.
        QCOMPARE(processor.bufferedSamples(), 0);
    }

    void chunker_data()
    {
        QTest::addColumn<QVector<float>>("audio");
        QTest::addColumn<QList<bool>>("chunks"); // containsSpeech of each chunk returned
        QTest::addColumn<qsizetype>("pending");
        // A chunk needs 5 s * 48000 = 240000 samples; with one fewer, everything stays pending.
        QTest::newRow("one sample short of a chunk") << QVector<float>(239999, 0.0f) << QList<bool>{} << qsizetype(239999);
        QTest::newRow("silent chunk is dropped, overlap kept") << QVector<float>(240000, 0.0f) << QList<bool>{} << qsizetype(48000);
        QTest::newRow("speech chunk") << tone(240000) << QList<bool>{true} << qsizetype(48000);
        // 5 s of tone then silence: the silent chunk after a speech chunk is kept too; the third is not.
        QVector<float> toneThenSilence = tone(240000);
        // Chunks advance by 240000 - 48000 = 192000 samples. The 672000 here give chunks at 0,
        // 192000 and 384000 and leave 672000 - 576000 = 96000 pending. The second starts with 1 s
        // of tone from the overlap and still counts as silent.
        toneThenSilence += QVector<float>(432000, 0.0f);
        QTest::newRow("chunk after speech is kept") << toneThenSilence << QList<bool>{true, false} << qsizetype(96000);
        // A constant 0.5 is loud but does not cross zero, so level alone must not pass as speech.
        QTest::newRow("loud noise is no speech") << QVector<float>(240000, 0.5f) << QList<bool>{} << qsizetype(48000);
    }
    void chunker()
    {
        QFETCH(QVector<float>, audio);
        QFETCH(QList<bool>, chunks);
        QFETCH(qsizetype, pending);
        // A new chunker for each row, because whether a silent chunk is kept depends on the chunk
        // before it.
        AdvancedAudioChunker chunker;
        const QVector<AudioChunk> out = chunker.processAudioStream(buffer(audio, AudioSource::Speaker));
        QList<bool> speech;
        for (qsizetype i = 0; i < out.size(); ++i) {
            speech.append(out[i].containsSpeech);
            QCOMPARE(out[i].data.size(), 240000);
            // Starts lie 5 - 1 = 4 s apart. The index serves as chunk number because the rows drop
            // chunks only after the kept ones.
            QCOMPARE(out[i].startTime, 4.0 * static_cast<double>(i));
            QCOMPARE(out[i].duration, 5.0);
            QCOMPARE(out[i].overlap, 1.0);
        }
        QCOMPARE(speech, chunks);
        QCOMPARE(chunker.getBufferSize(), pending);
        QCOMPARE(chunker.getRemainingDuration(), static_cast<double>(pending) / 48000.0);
        chunker.clearBuffer();
        QCOMPARE(chunker.getBufferSize(), 0);
    }

    void localAgreement()
    {
        AdvancedAudioChunker chunker;
        QVERIFY(!chunker.applyLocalAgreement({}));
        QVERIFY(!chunker.applyLocalAgreement({QStringLiteral("x"), QStringLiteral("hello world")}));
        QVERIFY(!chunker.applyLocalAgreement({QStringLiteral("hello there")}));
        // "hello world" and "hello there" share "hello " with its space, and "hello, friend" cuts
        // that to "hello". The "x" of the first list takes no part, or nothing would be left in
        // common.
        QCOMPARE(chunker.applyLocalAgreement({QStringLiteral("hello, friend")}), QStringLiteral("hello"));
        // The agreement emptied the window: it takes three new texts again.
        QVERIFY(!chunker.applyLocalAgreement({QStringLiteral("hello, friend")}));
        QVERIFY(!chunker.applyLocalAgreement({QStringLiteral("abc")}));
        QVERIFY(!chunker.applyLocalAgreement({QStringLiteral("xyz")})); // no common prefix
    }
};

QTEST_GUILESS_MAIN(TestProcessors)
#include "tst_processors.moc"
