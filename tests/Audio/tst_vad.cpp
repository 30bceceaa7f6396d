/*
 * Checks how audio becomes a speech verdict and what is built on that verdict. The manager brings
 * 48 kHz blocks down to 16 kHz, asks a provider for a probability and applies its own threshold;
 * the accumulator then cuts chunks in the pauses, and the echo detector keeps the microphone from
 * repeating what the speakers played. One group of tests uses a scripted provider to pin down
 * single decisions, including failures. The other runs the installed model on recorded or
 * synthesized speech and checks shares of blocks with a margin instead of single verdicts.
 */
#include "AudioBufferAccumulator.h"
#include "AudioResampler.h"
#include "EchoCorrelationDetector.h"
#include "NeuralVADProvider.h"
#include "SileroVADDetector.h"
#include "TestSupport.h"
#include "VoiceActivityManager.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <limits>
#include <memory>
#include <random>

namespace {

// A detector whose answers the test sets.
class ScriptedProvider : public VADProviding
{
public:
    bool failLoad = false;
    std::variant<VADResult, VADError> answer = VADResult(0.0f, 0.6f);
    // Counts attempts, failed ones included, so a test can tell a retry from a remembered failure.
    int loads = 0;
    QList<qsizetype> judged; // sizes of the blocks it was given

    // The error pointer may be null; the text is written only when the load is scripted to fail.
    bool initialize(QString *error) override
    {
        ++loads;
        if (failLoad && error)
            *error = QStringLiteral("scripted failure");
        m_loaded = !failLoad;
        return m_loaded;
    }
    // Answers even when not loaded. An empty list of judged blocks therefore proves that the
    // manager did not ask, not that this class refused.
    std::variant<VADResult, VADError> process(const QVector<float> &samples) override
    {
        judged.append(samples.size());
        return answer;
    }
    bool isInitialized() const override { return m_loaded; }

private:
    bool m_loaded = false;
};

// Normally distributed noise around zero with level as its standard deviation. The seed fixes the
// sequence, so runs repeat exactly, and calls that need unrelated signals must use different
// seeds.
QVector<float> noise(qsizetype count, float level, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> n(0.0f, level);
    QVector<float> out(count);
    for (float &x : out)
        x = n(random);
    return out;
}

// Share of the 1024-sample blocks of [from, to) seconds of 48 kHz audio that the manager calls speech.
double speechShare(VoiceActivityManager &vad, const QVector<float> &audio, double from, double to)
{
    // Only whole blocks inside the range count: 0 to 1.5 s is 72000 samples, which gives 70 blocks
    // and leaves the last 320 samples unjudged.
    int blocks = 0;
    int speech = 0;
    for (auto k = static_cast<qsizetype>(from * 48000); k + 1024 <= static_cast<qsizetype>(to * 48000); k += 1024) {
        ++blocks;
        speech += vad.detectSpeech(audio.mid(k, 1024), 48000.0);
    }
    // A range shorter than one block gives 0 instead of a division by zero.
    return blocks ? static_cast<double>(speech) / blocks : 0.0;
}

} // namespace

class TestVad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // A failure in initTestCase stops the whole run, so a missing model shows up once, with
        // its path, and not as a string of odd failures.
        QVERIFY2(QFileInfo::exists(QStringLiteral(QUILM_VAD_MODEL)), QUILM_VAD_MODEL);
    }

    void installedModelIsFound()
    {
        // Tests run from <build>/tests, the application from <build>/bin: both find <build>/share.
        QCOMPARE(QFileInfo(SileroVADDetector::defaultModelPath()).canonicalFilePath(),
                 QFileInfo(QStringLiteral(QUILM_VAD_MODEL)).canonicalFilePath());
        VoiceActivityManager vad;
        // The spy has to be in place before the load, or the one signal it counts would be missed.
        QSignalSpy ready(&vad, &VoiceActivityManager::isInitializedChanged);
        QTest::ignoreMessage(QtInfoMsg, "VAD model loaded");
        QVERIFY(vad.initialize());
        QVERIFY(vad.isInitialized());
        QVERIFY(vad.initialize()); // once loaded, a second call does nothing
        QCOMPARE(ready.count(), 1);
    }

    void streamingDetectorStartsFromClearState()
    {
        // The streaming call keeps the detector's state between blocks, so a new detector must start
        // from a cleared state whatever its memory held before. Freed blocks of the sizes the
        // state is allocated with are filled with NaN first, so a state left as allocated shows.
        for (int round = 0; round < 4; ++round) {
            // All blocks are held until the last size is allocated. Freed one by one, the same
            // piece of memory could be handed out again and again, and few addresses would carry
            // NaN.
            QList<void *> blocks;
            for (std::size_t size = 256; size <= 4096; size += 16) {
                void *block = nullptr;
                QCOMPARE(posix_memalign(&block, 64, size), 0);
                std::fill_n(static_cast<float *>(block), size / sizeof(float), std::numeric_limits<float>::quiet_NaN());
                blocks.append(block);
            }
            // Freed right before the load, so the allocator has these blocks at hand when the
            // detector asks for its state.
            for (void *block : std::as_const(blocks))
                std::free(block);

            std::unique_ptr<SileroVADDetector> fresh = SileroVADDetector::load(QStringLiteral(QUILM_VAD_MODEL));
            QVERIFY(fresh);
            // Eight windows in one call, so what the state carries from one window to the next
            // enters the result; each round uses other noise.
            const QVector<float> windows = noise(SileroVADDetector::windowSize * 8, 0.2f, 7 + round);
            const auto first = fresh->processContinuing(windows.constData(), windows.size());
            // The second run starts from a state that is known to be cleared. If the first run
            // began with anything else, NaN included, its probabilities would differ from these.
            fresh->resetState();
            const auto cleared = fresh->processContinuing(windows.constData(), windows.size());
            QVERIFY(first && cleared);
            QCOMPARE(*first, *cleared);
        }
    }

    void espeakSentenceInSilence()
    {
        QTemporaryDir dir;
        const QString wav = dir.filePath(QStringLiteral("sentence.wav"));
        if (!TestSupport::speakToWav(QStringLiteral("Please send the quarterly report to the whole team before Friday."), wav, 48000))
            QUILM_SKIP_OUTSIDE_SESSION("espeak-ng or sox missing");
        int rate = 0;
        const QVector<float> speech = TestSupport::readWav(wav, &rate);
        // The times below divide sample counts by 48000, so another rate would shift every range.
        QCOMPARE(rate, 48000);
        // 1.5 s of a quiet room on both sides of the sentence.
        QVector<float> audio = noise(72000, 0.001f, 1);
        const double speechFrom = 1.5;
        const double speechTo = 1.5 + static_cast<double>(speech.size()) / 48000.0;
        audio += speech;
        audio += noise(72000, 0.001f, 2);

        VoiceActivityManager vad;
        QVERIFY(vad.initialize());
        // The ranges leave out 0.1 s after the sentence starts and 0.3 s on both sides of its end,
        // so a verdict that lags behind the sound counts neither for nor against. The last range
        // ends with the recording.
        const double before = speechShare(vad, audio, 0.0, speechFrom);
        const double during = speechShare(vad, audio, speechFrom + 0.1, speechTo - 0.3);
        const double after = speechShare(vad, audio, speechTo + 0.3, speechTo + 1.5);
        qInfo("speech share: before %.2f, during %.2f, after %.2f", before, during, after);
        // No tolerance here: a single block of the quiet room called speech fails the test.
        QCOMPARE(before, 0.0);
        QCOMPARE(after, 0.0);
        // Gaps between words lie inside the range too, so a share well below 1 is accepted.
        QVERIFY2(during > 0.4, qPrintable(QString::number(during)));
    }

    void jfkSpeechAndPauses()
    {
        int rate = 0;
        const QVector<float> jfk = TestSupport::readWav(QStringLiteral(QUILM_JFK_WAV), &rate);
        QCOMPARE(rate, 16000);
        // The live streams are 48 kHz.
        const QVector<float> audio = AudioResampler::resample(jfk, 16000.0, 48000.0);
        VoiceActivityManager vad;
        QVERIFY(vad.initialize());
        // "And so my fellow Americans" ... "ask not" ... "what your country can do for you"
        const double speech = (speechShare(vad, audio, 0.5, 2.2) + speechShare(vad, audio, 5.6, 7.6) + speechShare(vad, audio, 8.5, 10.5)) / 3.0;
        // the pauses between them
        const double pauses = (speechShare(vad, audio, 2.4, 3.2) + speechShare(vad, audio, 4.5, 5.3)) / 2.0;
        // Each range weighs the same in its average whatever its length. The two limits, 0.4 and
        // 0.2, leave a gap, so a detector giving one answer to everything fails one of them.
        qInfo("speech share: in speech %.2f, in pauses %.2f", speech, pauses);
        QVERIFY2(speech > 0.4, qPrintable(QString::number(speech)));
        QVERIFY2(pauses < 0.2, qPrintable(QString::number(pauses)));
    }

    void streamFollowsPhrasesAndPauses()
    {
        // Three phrases with pauses of known length between them over a quiet room, fed block by
        // block as the live microphone stream is: chunks are cut in the pauses, soon after each
        // phrase ends, never inside one; and the detector following the stream finds as much speech
        // in the phrases as it does on the whole recording at once.
        QTemporaryDir dir;
        const QStringList phrases = {QStringLiteral("Let us start with the budget for the next quarter."),
                                     QStringLiteral("The design review moved to Thursday afternoon."),
                                     QStringLiteral("Please send me the notes after the meeting.")};
        const QList<double> pauses = {1.2, 0.9, 1.5}; // after each phrase
        QVector<float> audio = noise(48000, 0.001f, 3);
        QList<std::pair<double, double>> spoken; // seconds
        for (qsizetype p = 0; p < phrases.size(); ++p) {
            const QString wav = dir.filePath(QStringLiteral("phrase%1.wav").arg(p));
            QVERIFY2(TestSupport::speakToWav(phrases[p], wav, 48000), "espeak-ng and sox are needed");
            QVector<float> speech = TestSupport::readWav(wav);
            // espeak pads with silence: the phrase is where its sound is.
            const auto loud = [](float x) { return std::abs(x) > 0.01f; };
            const auto first = std::find_if(speech.cbegin(), speech.cend(), loud) - speech.cbegin();
            // Index one past the last loud sample. With 10 samples, loud at 2 and 6, the reverse
            // search stops after 3 steps and 10 - 3 = 7, so mid(2, 5) keeps samples 2 to 6.
            const auto last = speech.crend() - std::find_if(speech.crbegin(), speech.crend(), loud);
            // Also catches a file with no sound: first is then the full size and last is 0, so the
            // difference is not above 48000.
            QVERIFY(last - first > 48000);
            speech = speech.mid(first, last - first);
            // The room noise goes on under the voice, so the background does not stop when a
            // phrase begins. The seeds differ between phrases and pauses so that no stretch
            // repeats.
            const QVector<float> room = noise(speech.size(), 0.001f, 10 + unsigned(p));
            for (qsizetype i = 0; i < speech.size(); ++i)
                speech[i] += room[i];
            // Taken before the phrase is appended, so it is the phrase's first sample in the whole
            // recording; the end is read after appending.
            const double start = static_cast<double>(audio.size()) / 48000.0;
            audio += speech;
            spoken.append({start, static_cast<double>(audio.size()) / 48000.0});
            audio += noise(static_cast<qsizetype>(pauses[p] * 48000), 0.001f, 20 + unsigned(p));
        }

        VoiceActivityManager vad;
        QVERIFY(vad.initialize());
        vad.resetStreams();
        AudioBufferAccumulator accumulator;
        QList<double> cuts;
        QList<std::pair<double, bool>> verdicts; // block end, speech
        // Goes block by block without overlap; a rest of fewer than 1024 samples at the end is not
        // fed.
        for (qsizetype k = 0; (k + 1) * 1024 <= audio.size(); ++k) {
            const AudioBuffer block(audio.mid(k * 1024, 1024), QDateTime::currentDateTimeUtc(), AudioSource::Microphone);
            // The blocks have to go in in recording order with none left out, since the detector
            // follows the stream from one block to the next.
            const bool speech = vad.detectSpeech(block.data, 48000.0, AudioSource::Microphone);
            const double end = static_cast<double>((k + 1) * 1024) / 48000.0;
            verdicts.append({end, speech});
            // The accumulator gets each block with its verdict and returns something only when it
            // cuts, so the end of this block is the time of the cut.
            if (accumulator.accumulateMicWithVAD(block, speech))
                cuts.append(end);
        }
        // One cut for each phrase. This also guards the loop below, which reads the cuts by phrase
        // index.
        QCOMPARE(cuts.size(), phrases.size());
        // A cut waits for a pause of pauseThreshold blocks after the last speech.
        const double wait = AudioBufferAccumulator::pauseThreshold * 1024.0 / 48000.0;
        for (qsizetype p = 0; p < spoken.size(); ++p) {
            const double phraseEnd = spoken[p].second;
            // The extra 0.3 s allows for verdicts that stay on speech a little after the sound,
            // and for cuts that can fall only on block ends, 1024 / 48000 = 0.021 s apart.
            QVERIFY2(cuts[p] >= phraseEnd && cuts[p] <= phraseEnd + wait + 0.3,
                     qPrintable(QStringLiteral("cut %1 at %2 s, phrase ends at %3 s").arg(p).arg(cuts[p]).arg(phraseEnd)));
        }

        // The same detector on the whole recording at once: the share of windows called speech
        // inside the phrases, against the share of live blocks.
        const QVector<float> whole = AudioResampler::resample(audio, 48000.0, 16000.0);
        auto detector = SileroVADDetector::load(QStringLiteral(QUILM_VAD_MODEL));
        QVERIFY(detector);
        // Gives one probability for each window, without a verdict, so the threshold is applied by
        // hand further down.
        const std::optional<QVector<float>> offline = detector->process(whole);
        QVERIFY(offline && !offline->isEmpty());
        // Takes the end time of a window or block. The first 0.1 s of a phrase is left out, as the
        // detector has heard little of it by then. Both counts use this same rule, so their shares
        // can be compared although windows and blocks differ in length.
        const auto inPhrase = [&](double t) {
            return std::any_of(spoken.cbegin(), spoken.cend(), [t](const auto &s) { return t > s.first + 0.1 && t <= s.second; });
        };
        int windows = 0;
        int speechWindows = 0;
        for (qsizetype w = 0; w < offline->size(); ++w) {
            if (inPhrase(static_cast<double>((w + 1) * SileroVADDetector::windowSize) / 16000.0)) {
                ++windows;
                // Uses the manager's own threshold with the same strict comparison, so only the
                // way of feeding the audio differs between the two shares.
                speechWindows += offline->at(w) > VoiceActivityManager::speechThreshold;
            }
        }
        int blocks = 0;
        int speechBlocks = 0;
        for (const auto &[end, speech] : verdicts) {
            if (inPhrase(end)) {
                ++blocks;
                speechBlocks += speech;
            }
        }
        // Neither divisor can be 0: each phrase was checked to be longer than 1 s, so windows and
        // blocks end inside it.
        const double offlineShare = static_cast<double>(speechWindows) / windows;
        const double liveShare = static_cast<double>(speechBlocks) / blocks;
        qInfo("speech share in the phrases: live %.2f, whole recording %.2f", liveShare, offlineShare);
        QVERIFY2(std::abs(liveShare - offlineShare) < 0.1, qPrintable(QStringLiteral("%1 against %2").arg(liveShare).arg(offlineShare)));
        // Without this, two detectors that both found next to nothing would agree and pass.
        QVERIFY(offlineShare > 0.6);
    }

    void decision_data()
    {
        QTest::addColumn<bool>("load");
        QTest::addColumn<float>("probability");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<qsizetype>("samples");
        QTest::addColumn<bool>("speech");
        // Without a model everything is passed on as speech, so nothing said is lost; the detector
        // is not asked at all.
        QTest::newRow("not loaded: speech, even silence") << false << 0.0f << false << qsizetype(1024) << true;
        QTest::newRow("0.6 exactly is not speech") << true << 0.6f << false << qsizetype(1024) << false;
        QTest::newRow("0.6001 is speech") << true << 0.6001f << false << qsizetype(1024) << true;
        // An error is treated like a missing model: the probability of 0 plays no part and the
        // block counts as speech.
        QTest::newRow("detector failure counts as speech") << true << 0.0f << true << qsizetype(1024) << true;
        // 2 samples at 48 kHz make none at 16 kHz, so the answer is no speech without asking the
        // detector, even with 0.9 waiting.
        QTest::newRow("too short to resample") << true << 0.9f << false << qsizetype(2) << false;
    }
    void decision()
    {
        QFETCH(bool, load);
        QFETCH(float, probability);
        QFETCH(bool, fails);
        QFETCH(qsizetype, samples);
        QFETCH(bool, speech);
        auto provider = std::make_shared<ScriptedProvider>();
        // With a threshold of 0.99 the result calls itself no speech even at 0.6001, so the
        // "speech" expected for that row can come only from the manager's own threshold.
        provider->answer = fails ? std::variant<VADResult, VADError>(VADError::ProcessingFailed)
                                 : std::variant<VADResult, VADError>(VADResult(probability, 0.99f)); // its own verdict is ignored
        VoiceActivityManager vad(provider, std::nullopt);
        if (load)
            QVERIFY(vad.initialize());
        // The provider should then have seen one block of 1024 / 3 = 341 samples, or none when it
        // is not loaded or the input is too short.
        QCOMPARE(vad.detectSpeech(QVector<float>(samples, 0.0f), 48000.0), speech);
        // The detector sees the block at 16 kHz.
        QCOMPARE(provider->judged, load && samples >= 3 ? QList<qsizetype>{samples / 3} : QList<qsizetype>{});
    }

    void failedLoadIsRetried()
    {
        auto provider = std::make_shared<ScriptedProvider>();
        provider->failLoad = true;
        VoiceActivityManager vad(provider, std::nullopt);
        QString error;
        QTest::ignoreMessage(QtWarningMsg, "VAD load failed: scripted failure");
        QVERIFY(!vad.initialize(&error));
        QCOMPARE(error, QStringLiteral("scripted failure"));
        QVERIFY(!vad.isInitialized());
        // Only the provider changes, the manager is the same one, so the second attempt has to
        // reach the provider again for the load count to become 2.
        provider->failLoad = false;
        QVERIFY(vad.initialize());
        QCOMPARE(provider->loads, 2);
    }

    void missingModel()
    {
        NeuralVADProvider provider(QStringLiteral("/nonexistent/ggml-silero-v5.bin"));
        // Asked before any load, the provider answers with an error value and does not try to load
        // by itself. std::get throws if it returned a result instead.
        QCOMPARE(std::get<VADError>(provider.process(QVector<float>(512, 0.0f))), VADError::ModelNotLoaded);
        QString error;
        QVERIFY(!provider.initialize(&error));
        // The message has to name the path that was tried, so a wrong installation can be found
        // from the log.
        QVERIFY(error.contains(QStringLiteral("/nonexistent/ggml-silero-v5.bin")));
        QVERIFY(!provider.isInitialized());
    }

    void neuralProvider()
    {
        NeuralVADProvider provider(QStringLiteral(QUILM_VAD_MODEL));
        QVERIFY(provider.initialize());
        QVERIFY(provider.isInitialized());
        const auto silent = provider.process(QVector<float>(512, 0.0f));
        QVERIFY(!std::get<VADResult>(silent).isSpeech);
        // No samples, no windows: probability 0.
        QCOMPARE(std::get<VADResult>(provider.process({})).probability, 0.0f);
        // The second value is the threshold, and reaching it exactly is not enough.
        QVERIFY(!VADResult(0.6f, 0.6f).isSpeech);
    }

    void echoGuardedMicrophone()
    {
        auto provider = std::make_shared<ScriptedProvider>();
        VoiceActivityManager vad(provider, std::nullopt);
        QCOMPARE(vad.statusDescription(), QStringLiteral("VAD: Not initialized"));
        // Before the load even silence is let through, as there is no detector to reject it.
        QVERIFY(vad.shouldTranscribeMicrophone(QVector<float>(1024, 0.0f), 48000.0));
        QVERIFY(vad.initialize());
        QCOMPARE(vad.statusDescription(), QStringLiteral("VAD: mic=false, speaker=false"));

        const QVector<float> played = noise(48000, 0.1f, 3);
        // The speaker audio has to go in before the microphone checks: it is the reference that
        // the echo test below compares against.
        provider->answer = VADResult(0.9f, 0.6f);
        QVERIFY(vad.updateSpeakerActivity(played, 48000.0));
        QCOMPARE(vad.statusDescription(), QStringLiteral("XCORR: mic=false, speaker=true"));

        // 0.8 is above the microphone's 0.75, so when the next block is refused, the echo
        // comparison alone is the reason.
        provider->answer = VADResult(0.8f, 0.6f);
        // The microphone hearing what was just played is echo...
        QVERIFY(!vad.shouldTranscribeMicrophone(played.mid(48000 - 3072), 48000.0));
        // ...the user's own voice is not.
        QVERIFY(vad.shouldTranscribeMicrophone(noise(3072, 0.1f, 4), 48000.0));
        QVERIFY(vad.micSpeechActive());
        provider->answer = VADResult(0.7f, 0.6f); // above 0.6 but not the microphone's 0.75
        QVERIFY(!vad.shouldTranscribeMicrophone(noise(3072, 0.1f, 5), 48000.0));
    }

    void crossCorrelation_data()
    {
        QTest::addColumn<QVector<float>>("microphone");
        QTest::addColumn<QVector<float>>("speaker");
        QTest::addColumn<float>("minimum");
        QTest::addColumn<float>("maximum");
        const QVector<float> played = noise(9000, 0.1f, 6);
        QTest::newRow("identical") << played << played << 0.999f << 1.001f;
        // With its mean removed a constant leaves only zeros, and the normalized value would be 0
        // / 0; the result has to be exactly 0. Without removing the mean the two would score 1.
        QTest::newRow("constant") << QVector<float>(4000, 0.3f) << QVector<float>(4000, 0.3f) << 0.0f << 0.0f;
        // Chance alone gives about 1 / sqrt(4000) = 0.016 at one lag, and the search takes the
        // best of several, so 0.1 leaves room for that.
        QTest::newRow("unrelated") << noise(4000, 0.1f, 7) << noise(4000, 0.1f, 8) << 0.0f << 0.1f;
        // Microphone sample k against system-audio sample k + 160 (a lag the search visits).
        QTest::newRow("160 samples apart") << played.mid(4160, 4000) << played.mid(4000, 4000) << 0.9f << 1.001f;
    }
    void crossCorrelation()
    {
        QFETCH(QVector<float>, microphone);
        QFETCH(QVector<float>, speaker);
        QFETCH(float, minimum);
        QFETCH(float, maximum);
        const float c = EchoCorrelationDetector::normalizedCrossCorrelation(microphone, speaker);
        // The upper limit of 1.001 allows for float rounding in the sums of an exact match.
        QVERIFY2(c >= minimum && c <= maximum, qPrintable(QString::number(c)));
    }

    void echoDetectorBuffer()
    {
        EchoCorrelationDetector detector;
        const QVector<float> played = noise(30000, 0.1f, 9);
        detector.storeSpeakerAudio(played.mid(0, 1000));
        // The sound matches, but 1000 stored samples cannot cover the 2000 heard, so the answer is
        // no echo.
        QVERIFY(!detector.isMicrophoneEcho(played.mid(0, 2000))); // fewer stored than heard
        // Brings the total to 30000, more than the buffer keeps, so its count stops at the limit.
        detector.storeSpeakerAudio(played.mid(1000));
        QCOMPARE(detector.bufferedSamples(), EchoCorrelationDetector::speakerBufferSize);
        // These are the last 2000 samples played. Finding them shows that the buffer drops its
        // oldest samples when full, not the new ones.
        QVERIFY(detector.isMicrophoneEcho(played.mid(30000 - 2000)));
        detector.clearBuffer();
        QCOMPARE(detector.bufferedSamples(), 0);
    }
};

QTEST_GUILESS_MAIN(TestVad)
#include "tst_vad.moc"
