#include "TestSupport.h"

#include <QTemporaryDir>
#include <QtTest>

#include <whisper.h>

// whisper.cpp's Silero VAD with the model converted at build time finds real speech.
class TstWhisperVad : public QObject
{
    Q_OBJECT

private:
    struct Segment
    {
        double t0;
        double t1;
    };

    static QList<Segment> speechSegments(const QVector<float> &pcm16k)
    {
        whisper_vad_context_params cp = whisper_vad_default_context_params();
        // One thread: the windows are tiny, and a second thread spins at every one of them, which on a
        // busy machine made the whole test take a minute instead of a second.
        cp.n_threads = 1;
        cp.use_gpu = false;
        whisper_vad_context *vad = whisper_vad_init_from_file_with_params(QUILM_VAD_MODEL, cp);
        if (!vad)
            return {};
        QList<Segment> out;
        if (whisper_vad_detect_speech(vad, pcm16k.constData(), int(pcm16k.size()))) {
            whisper_vad_segments *segments = whisper_vad_segments_from_probs(vad, whisper_vad_default_params());
            for (int i = 0; i < whisper_vad_segments_n_segments(segments); ++i) {
                // segment times are in centiseconds
                out.append({whisper_vad_segments_get_segment_t0(segments, i) / 100.0,
                            whisper_vad_segments_get_segment_t1(segments, i) / 100.0});
            }
            whisper_vad_free_segments(segments);
        }
        whisper_vad_free(vad);
        return out;
    }

private slots:
    void initTestCase()
    {
        whisper_log_set([](ggml_log_level, const char *, void *) {}, nullptr);
    }

    void findsSpeechInRealRecording()
    {
        int rate = 0;
        const QVector<float> pcm = TestSupport::readWav(QStringLiteral(QUILM_JFK_WAV), &rate);
        QCOMPARE(rate, 16000);
        const QList<Segment> segments = speechSegments(pcm);
        QVERIFY(!segments.isEmpty());
        double speech = 0;
        for (const Segment &s : segments) {
            QVERIFY(s.t0 >= 0 && s.t1 > s.t0 && s.t1 <= pcm.size() / 16000.0 + 0.1);
            speech += s.t1 - s.t0;
        }
        // eleven seconds of almost continuous speech
        QVERIFY2(speech > 6.0, qPrintable(QString::number(speech)));
    }

    void findsSpokenSentenceBetweenSilences()
    {
        QTemporaryDir dir;
        const QString wav = dir.filePath(QStringLiteral("sentence.wav"));
        QVERIFY(TestSupport::speakToWav(QStringLiteral("The quarterly numbers look better than we expected."), wav));
        const QVector<float> spoken = TestSupport::readWav(wav);
        QVERIFY(spoken.size() > 16000);

        const qsizetype silence = 3 * 16000;
        QVector<float> pcm(silence, 0.0f);
        pcm += spoken;
        pcm += QVector<float>(silence, 0.0f);

        const QList<Segment> segments = speechSegments(pcm);
        QVERIFY(!segments.isEmpty());
        const double spokenStart = 3.0;
        const double spokenEnd = 3.0 + spoken.size() / 16000.0;
        for (const Segment &s : segments) {
            // the detector pads segments a little; nothing may land deep in the silence
            QVERIFY2(s.t0 > spokenStart - 0.6 && s.t1 < spokenEnd + 0.8,
                     qPrintable(QStringLiteral("%1..%2 outside %3..%4").arg(s.t0).arg(s.t1).arg(spokenStart).arg(spokenEnd)));
        }
        QVERIFY(segments.last().t1 - segments.first().t0 > (spokenEnd - spokenStart) * 0.5);
    }

    void silenceHasNoSpeech()
    {
        const QList<Segment> segments = speechSegments(QVector<float>(5 * 16000, 0.0f));
        QVERIFY(segments.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstWhisperVad)
#include "tst_whisper_vad.moc"
