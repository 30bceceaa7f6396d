#include "AdaptiveFilter.h"
#include "AudioLevelCalculator.h"
#include "AudioPipelineCoordinator.h"
#include "EchoCanceller.h"
#include "EchoReferenceBuffer.h"
#include "tst_echo_meetings.h"

#include <QStandardPaths>
#include <QTest>

#include <cmath>
#include <limits>
#include <random>

using namespace EchoSignals;

namespace {

const QDateTime origin = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);

// Block k of a stream, stamped with the moment its last sample was captured.
AudioBuffer block(const QVector<float> &samples, qsizetype k, AudioSource source, qint64 shiftMs = 0)
{
    const qint64 endMs = (k + 1) * blockSize * 1000 / static_cast<qint64>(sampleRate);
    return AudioBuffer(samples.mid(k * blockSize, blockSize), origin.addMSecs(endMs + shiftMs), source);
}

bool allFinite(const QVector<float> &v)
{
    return std::all_of(v.cbegin(), v.cend(), [](float x) { return std::isfinite(x); });
}

struct Run
{
    QVector<float> output;
    int filteredBlocks = 0;
};

// Feeds a scene through a canceller the way the pipeline does; system audio may reach it
// @p speakerLead blocks before the microphone block captured at the same time.
Run cancel(EchoCanceller &canceller, const Scene &scene, qsizetype speakerLead = 0)
{
    const qsizetype blocks = scene.microphone.size() / blockSize;
    Run run;
    for (qsizetype k = 0; k < speakerLead && k < blocks; ++k)
        canceller.appendReference(block(scene.speaker, k, AudioSource::Speaker));
    for (qsizetype k = 0; k < blocks; ++k) {
        if (k + speakerLead < blocks)
            canceller.appendReference(block(scene.speaker, k + speakerLead, AudioSource::Speaker));
        bool filtered = false;
        run.output += canceller.processAudio(block(scene.microphone, k, AudioSource::Microphone), &filtered).data;
        run.filteredBlocks += filtered;
    }
    return run;
}

// Hands @p blocks, in the order they arrived, to the application's pipeline, and what it
// forwards of the microphone (all of it: capture ends after the last block).
Run throughPipeline(const QList<AudioBuffer> &blocks)
{
    AudioPipelineCoordinator coordinator;
    Run run;
    coordinator.onProcessedAudio = [&](const AudioBuffer &b) { run.output += b.data; };
    coordinator.onSpeakerAudio = [](const AudioBuffer &) {};
    for (const AudioBuffer &b : blocks) {
        if (b.source == AudioSource::Speaker)
            coordinator.processSpeakerAudio(b);
        else
            coordinator.processMicrophoneAudio(b);
    }
    coordinator.resetBuffers();
    return run;
}

QVector<float> residualEcho(const Run &run, const Scene &scene)
{
    QVector<float> r(run.output.size());
    for (qsizetype i = 0; i < r.size(); ++i)
        r[i] = run.output[i] - scene.nearEnd[i];
    return r;
}

double erleOfLast(const Scene &scene, const Run &run, double seconds)
{
    const qsizetype to = run.output.size();
    return erle(scene.echo, residualEcho(run, scene), to - static_cast<qsizetype>(seconds * sampleRate), to);
}

} // namespace

class TestEcho : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
    }

    void cleanup()
    {
        EchoCanceller::setOutputDeviceNameProvider({});
    }

    void levels_data()
    {
        QTest::addColumn<QVector<float>>("samples");
        QTest::addColumn<float>("rms");
        QTest::newRow("empty") << QVector<float>{} << 0.0f;
        QTest::newRow("3,4") << QVector<float>{3.0f, 4.0f} << 3.5355339f;
        QTest::newRow("silence") << QVector<float>(480, 0.0f) << 0.0f;
    }
    void levels()
    {
        QFETCH(QVector<float>, samples);
        QFETCH(float, rms);
        QCOMPARE(AudioLevelCalculator::calculateRMS(samples), rms);
        QCOMPARE(AudioLevelCalculator::calculateAudioLevel(samples),
                 rms > 0 ? 20.0f * std::log10(rms) : -std::numeric_limits<float>::infinity());
    }

    void suppression_data()
    {
        QTest::addColumn<QVector<float>>("in");
        QTest::addColumn<QVector<float>>("out");
        QTest::addColumn<float>("dB");
        QTest::newRow("halved") << QVector<float>{0.5f, -0.5f} << QVector<float>{0.25f, -0.25f} << 6.0206f;
        QTest::newRow("louder reports 0") << QVector<float>{0.1f} << QVector<float>{0.2f} << 0.0f;
        QTest::newRow("silent output reports 0") << QVector<float>{0.1f} << QVector<float>{0.0f} << 0.0f;
        QTest::newRow("empty input") << QVector<float>{} << QVector<float>{} << 0.0f;
    }
    void suppression()
    {
        QFETCH(QVector<float>, in);
        QFETCH(QVector<float>, out);
        QFETCH(float, dB);
        const float measured = AdaptiveFilter::measureSuppression(AudioBuffer(in, origin, AudioSource::Microphone),
                                                                  AudioBuffer(out, origin, AudioSource::Microphone));
        QVERIFY2(std::abs(measured - dB) < 1e-3f, qPrintable(QString::number(measured)));
    }

    void firstSampleUsesOnlyTheAlignedTap()
    {
        AdaptiveFilter filter;
        const QVector<float> ref = speechLike(2048, 3);
        const QVector<float> mic = convolve(ref, roomResponse());
        filter.process(AudioBuffer(mic, origin, AudioSource::Microphone), AudioBuffer(ref, origin, AudioSource::Speaker));
        const QVector<float> w = filter.coefficients();
        QVERIFY(std::any_of(w.cbegin() + 1, w.cend(), [](float c) { return c != 0.0f; }));

        // Nothing precedes a reference block, so only w[0] meets the first sample...
        const AudioBuffer out = filter.process(AudioBuffer({0.3f}, origin, AudioSource::Microphone),
                                               AudioBuffer({0.5f, 0.9f}, origin, AudioSource::Speaker));
        QCOMPARE(out.data.size(), 1);
        QCOMPARE(out.data[0], 0.3f - w[0] * 0.5f);
        // ...and only w[0] learns from it.
        const QVector<float> after = filter.coefficients();
        QVERIFY(after[0] != w[0]);
        QCOMPARE(after.mid(1), w.mid(1));
    }

    void emptyReferenceChangesNothing()
    {
        AdaptiveFilter filter;
        const AudioBuffer mic(speechLike(1024, 4), origin, AudioSource::Microphone);
        const AudioBuffer out = filter.process(mic, AudioBuffer({}, origin, AudioSource::Speaker));
        QCOMPARE(out.data, mic.data);
        QCOMPARE(out.timestamp, mic.timestamp);
        QCOMPARE(out.source, mic.source);
        QCOMPARE(filter.coefficients(), QVector<float>(AdaptiveFilter::defaultFilterLength, 0.0f));
        QCOMPARE(AdaptiveFilter::measureSuppression(mic, out), 0.0f);
    }

    void shortReferenceKeepsTheStepBounded()
    {
        // Past the end of a short reference only its last samples take part. Normalising those
        // by the regularisation alone would multiply the step by 15 and blow the taps up.
        AdaptiveFilter filter;
        const QVector<float> ref = speechLike(64, 5, 0.5f);
        QVector<float> mic = speechLike(2048, 6, 0.5f);
        const AudioBuffer out = filter.process(AudioBuffer(mic, origin, AudioSource::Microphone),
                                               AudioBuffer(ref, origin, AudioSource::Speaker));
        const QVector<float> w = filter.coefficients();
        const float largest = std::abs(*std::max_element(w.cbegin(), w.cend(), [](float a, float b) { return std::abs(a) < std::abs(b); }));
        QVERIFY2(largest < 2.0f, qPrintable(QString::number(largest)));
        // Beyond R + L - 1 no reference sample is left: the output is the input.
        for (qsizetype i = 64 + 1023; i < mic.size(); ++i)
            QCOMPARE(out.data[i], mic[i]);
    }

    void residualEchoFalls()
    {
        const Scene scene = makeScene(8.0);
        EchoCanceller canceller;
        const Run run = cancel(canceller, scene);
        QCOMPARE(run.filteredBlocks, scene.microphone.size() / blockSize);
        const qsizetype early = static_cast<qsizetype>(0.5 * sampleRate);
        const double first = erle(scene.echo, residualEcho(run, scene), 0, early);
        const double last = erleOfLast(scene, run, 2.0);
        qInfo("ERLE first 0.5 s %.1f dB, last 2 s %.1f dB", first, last);
        QVERIFY2(last > 20.0, qPrintable(QString::number(last)));
        QVERIFY(last > first + 10.0);
        QVERIFY(canceller.suppressionLevel() > 0.0f);
        QCOMPARE(canceller.processedFrames(), run.filteredBlocks);
    }

    void doubleTalkDoesNotDiverge_data()
    {
        // the far end's and the user's speech, each from a seed of its own
        QTest::addColumn<unsigned>("farSeed");
        QTest::addColumn<unsigned>("nearSeed");
        QTest::newRow("seeds 1, 2") << 1u << 2u;
        QTest::newRow("seeds 3, 4") << 3u << 4u;
        QTest::newRow("seeds 5, 6") << 5u << 6u;
        QTest::newRow("seeds 7, 8") << 7u << 8u;
        QTest::newRow("seeds 9, 10") << 9u << 10u;
    }
    void doubleTalkDoesNotDiverge()
    {
        QFETCH(unsigned, farSeed);
        QFETCH(unsigned, nearSeed);
        // Echo alone for 3 s, the user talking over it for 3 s, then echo alone again.
        const auto count = static_cast<qsizetype>(9.0 * sampleRate);
        Scene scene;
        scene.speaker = speechLike(count, farSeed);
        scene.echo = convolve(scene.speaker, roomResponse());
        scene.nearEnd = QVector<float>(count, 0.0f);
        const QVector<float> voice = speechLike(count, nearSeed, 0.1f);
        for (auto i = static_cast<qsizetype>(3.0 * sampleRate); i < static_cast<qsizetype>(6.0 * sampleRate); ++i)
            scene.nearEnd[i] = voice[i];
        scene.microphone.resize(count);
        for (qsizetype i = 0; i < count; ++i)
            scene.microphone[i] = scene.echo[i] + scene.nearEnd[i];
        EchoCanceller canceller;
        const Run run = cancel(canceller, scene);
        QVERIFY(allFinite(run.output));
        QVERIFY(allFinite(canceller.adaptiveFilter().coefficients()));
        const QVector<float> residual = residualEcho(run, scene);
        for (int second = 3; second < 6; ++second) {
            const qsizetype from = second * 48000;
            // While both talk the taps keep what they learnt of the room: the echo stays at least
            // 10 dB down in every second (15.7 to 19.8 dB over these seeds; taps that adapt to the
            // user's voice leave 1 to 10 dB).
            const double during = erle(scene.echo, residual, from, from + 48000);
            QVERIFY2(during > 10.0, qPrintable(QStringLiteral("second %1: %2 dB").arg(second).arg(during)));
        }
        // Once the user stops it cancels again.
        const double after = erleOfLast(scene, run, 1.0);
        QVERIFY2(after > 15.0, qPrintable(QString::number(after)));
    }

    void lateEchoIsBroughtWithinReach_data()
    {
        // A loudspeaker whose sound reaches the microphone later than the 21 ms the taps span: the
        // output's latency plus the room. The near end talks over it for two seconds.
        QTest::addColumn<double>("firstDelay");
        QTest::addColumn<double>("secondDelay"); // from 8 s on
        QTest::newRow("40 ms") << 0.040 << 0.040;
        QTest::newRow("120 ms") << 0.120 << 0.120;
        QTest::newRow("40 ms, then 120 ms") << 0.040 << 0.120;
        QTest::newRow("150 ms, then 20 ms") << 0.150 << 0.020;
    }

    void lateEchoIsBroughtWithinReach()
    {
        QFETCH(double, firstDelay);
        QFETCH(double, secondDelay);
        constexpr double seconds = 14.0;
        const QList<std::pair<double, double>> talk = {{5.0, 7.0}};
        const Scene scene = makeRoomScene(seconds, roomImpulseResponse(0.06, 0.3, -12.0), {{0.0, firstDelay}, {8.0, secondDelay}}, talk);
        EchoCanceller canceller;
        const Run run = cancel(canceller, scene);
        QVERIFY(allFinite(run.output));

        // The delay measured is the one of the last stretch; the reference is taken a little earlier.
        const auto truth = static_cast<qsizetype>(secondDelay * sampleRate);
        QVERIFY2(std::abs(canceller.measuredEchoDelay() - truth) <= 48, qPrintable(QString::number(canceller.measuredEchoDelay())));
        QCOMPARE(canceller.referenceDelay(), truth - EchoPathFilter::delayMargin);

        const double last = erleOfLast(scene, run, 3.0);
        qInfo("ERLE over the last 3 s: %.1f dB", last);
        QVERIFY2(last > 10.0, qPrintable(QString::number(last)));

        // While the near end talks, what is not its voice stays below what no cancellation leaves.
        const auto from = static_cast<qsizetype>(5.0 * sampleRate);
        const auto to = static_cast<qsizetype>(7.0 * sampleRate);
        const double before = energy(scene.echo.constData() + from, to - from);
        const QVector<float> residual = residualEcho(run, scene);
        const double after = energy(residual.constData() + from, to - from);
        QVERIFY2(after < before / 2.0, qPrintable(QStringLiteral("%1 dB").arg(10.0 * std::log10(before / after))));
    }

    void delayFindsTheDirectSound_data()
    {
        QTest::addColumn<unsigned>("seed");
        for (const unsigned seed : strongReflectionMeetingSeeds)
            QTest::addRow("meeting %u", seed) << seed;
    }
    void delayFindsTheDirectSound()
    {
        // Meetings in rooms of their own: early reflections within 12 ms of the direct sound, some
        // of them (with the desk's) as strong as it or stronger. The taps begin at the delay found,
        // so the delay must be the direct sound's: a reflection's loses the direct sound to the
        // filter altogether.
        QFETCH(unsigned, seed);
        const Meeting m = makeMeeting(seed, meetingSeconds, false);
        EchoCanceller canceller;
        cancel(canceller, m.scene);
        const auto truth = static_cast<qsizetype>(m.delaySeconds * sampleRate);
        const qsizetype found = canceller.measuredEchoDelay();
        QVERIFY2(found >= truth - 24 && found <= truth + 48,
                 qPrintable(QStringLiteral("%1: found %2 ms").arg(m.describe()).arg(found / 48.0)));
    }

    void farEndAloneCostsTheFilterNothing_data()
    {
        QTest::addColumn<unsigned>("seed");
        QTest::addColumn<bool>("doubleTalk");
        for (const unsigned seed : heldOutMeetingSeeds) {
            QTest::addRow("meeting %u", seed) << seed << false;
            QTest::addRow("meeting %u, double talk", seed) << seed << true;
        }
        // A room of 0.12 s whose tail the taps nearly reach: the filter removes over 20 dB, so
        // the onset of each far-end syllable leaves 6 dB more than usual with nobody talking.
        // Taken for a talker, every onset threw the taps back to the average and the echo stayed.
        QTest::addRow("meeting 13, a short room") << 13u << false;
    }
    void farEndAloneCostsTheFilterNothing()
    {
        // Where only the far end talks, the guard must not take its own rise and fall for the
        // user: the echo removed is at least what the filter alone removes when handed the true
        // delay, less 1 dB: in the meetings whose rooms, voices and turns the guard was not tuned
        // on, and in a short room that once defeated it.
        QFETCH(unsigned, seed);
        QFETCH(bool, doubleTalk);
        const Meeting m = makeMeeting(seed, meetingSeconds, doubleTalk);
        EchoCanceller canceller;
        const Run run = cancel(canceller, m.scene);
        const double guarded = singleTalkErle(m, run.output, meetingJudgedFrom);
        const double bare = singleTalkErle(m, bareFilter(trulyDelayed(m), m.scene.microphone), meetingJudgedFrom);
        QVERIFY2(guarded >= bare - 1.0,
                 qPrintable(QStringLiteral("%1: %2 dB removed, the filter alone %3 dB").arg(m.describe()).arg(guarded, 0, 'f', 1).arg(bare, 0, 'f', 1)));
    }

    void liveDelayFindsTheDirectSound_data()
    {
        QTest::addColumn<unsigned>("seed");
        for (unsigned seed = 1; seed <= 40; ++seed)
            QTest::addRow("meeting %u", seed) << seed;
    }
    void liveDelayFindsTheDirectSound()
    {
        // The meetings as the live capture delivers them: stamps read in whole milliseconds,
        // jittered, held up now and then, the system audio in half blocks and a little ahead. While
        // the streams' clocks learn their timing, the reference must not move under the delay
        // estimator by the stamps' jitter: a third of a millisecond now and then left its smoothed
        // spectra holding the echo at two alignments, which cancel each other at some frequencies,
        // and it took a reflection's flank or noise 9 ms away for the echo (the direct sound then
        // falls outside the taps). Every delay taken must be the direct sound's, as near as the
        // margin the taps keep before it, as with exactly stamped blocks.
        QFETCH(unsigned, seed);
        const Meeting m = makeMeeting(seed, meetingSeconds, false);
        const qsizetype truth = static_cast<qsizetype>(m.delaySeconds * sampleRate);
        AudioPipelineCoordinator coordinator;
        coordinator.onProcessedAudio = [](const AudioBuffer &) {};
        coordinator.onSpeakerAudio = [](const AudioBuffer &) {};
        const EchoCanceller &canceller = *coordinator.echoCanceller();
        QStringList taken;
        bool wrong = false;
        qsizetype last = -1;
        qsizetype passedOn = 0; // microphone samples before any system audio: not aligned, not counted
        bool speakerSeen = false;
        for (const AudioBuffer &b : liveBlocks(m.scene.speaker, m.scene.microphone, origin, seed)) {
            speakerSeen = speakerSeen || b.source == AudioSource::Speaker;
            if (b.source == AudioSource::Speaker)
                coordinator.processSpeakerAudio(b);
            else
                coordinator.processMicrophoneAudio(b);
            if (!speakerSeen)
                passedOn += b.sampleCount();
            if (canceller.measuredEchoDelay() == last || canceller.measuredEchoDelay() < 0)
                continue;
            last = canceller.measuredEchoDelay();
            // Counted from the system audio captured with the microphone's samples: the lead
            // counts the microphone from its first sample that met system audio.
            const qsizetype found = last - canceller.referenceLead().value_or(0) + passedOn;
            taken << QStringLiteral("%1 ms").arg(found / 48.0, 0, 'f', 2);
            wrong = wrong || std::abs(found - truth) > EchoPathFilter::delayMargin;
        }
        coordinator.resetBuffers();
        QVERIFY2(!taken.isEmpty() && !wrong, qPrintable(QStringLiteral("%1 (%2 ms): %3")
                                                          .arg(m.describe())
                                                          .arg(truth / 48.0, 0, 'f', 2)
                                                          .arg(taken.join(QStringLiteral(", ")))));
    }

    void farEndTurnsThroughALongRoom()
    {
        // A meeting through a room of 250 ms, longer than the taps reach: the far end talks in
        // turns with pauses, the user now and then over it, and the echo path moves from 40 to
        // 120 ms in the pause at 15 s. A pause's quiet blocks can look like the user starting to
        // talk; the taps the guard then restores must still cancel the next syllable, so that every
        // turn loses its echo once its echo path had five seconds to be learnt.
        const QList<std::pair<double, double>> farTurns = {{0.5, 7.0}, {9.5, 14.5}, {15.5, 22.0}, {23.0, 29.5}};
        const Scene scene = makeRoomScene(30.0, roomImpulseResponse(0.25, 0.3, -12.0), {{0.0, 0.040}, {15.0, 0.120}},
                                          {{7.3, 9.3}, {12.0, 14.0}, {26.0, 28.0}}, farTurns);
        EchoCanceller canceller;
        const Run run = cancel(canceller, scene);
        const QVector<float> residual = residualEcho(run, scene);
        QStringList figures;
        double least = 1e9;
        for (const auto &[from, to] : farTurns) {
            const double judgedFrom = std::max(from, (from < 15.0 ? 0.0 : 15.0) + 5.0);
            const double turn = erle(scene.echo, residual, static_cast<qsizetype>(judgedFrom * sampleRate),
                                     static_cast<qsizetype>((to + 0.3) * sampleRate));
            figures << QStringLiteral("%1-%2 s: %3 dB").arg(from).arg(to).arg(turn, 0, 'f', 1);
            least = std::min(least, turn);
        }
        qInfo().noquote() << figures.join(QStringLiteral("; "));
        QVERIFY2(least > 14.0, qPrintable(figures.join(QStringLiteral("; "))));
    }

    void blocksWithoutSystemAudioTeachNothing()
    {
        // When the far end stops (or a pause of its speech is digital silence), the room still
        // rings for 250 ms, far beyond the 21 ms the taps reach, while the last moments before
        // the silence leave the filter's window sample by sample. Fitting that tail to them tore
        // the taps apart; unless the guard happened to restore them then, the next turn began with
        // its echo kept or made louder until the filter had learnt the room again.
        const QList<std::pair<double, double>> farTurns = {{0.5, 5.0}, {6.0, 8.0}, {9.0, 11.0}};
        const Scene scene = makeRoomScene(11.5, roomImpulseResponse(0.25, 0.3, -12.0), {{0.0, 0.040}}, {}, farTurns);
        EchoCanceller canceller;
        QVector<float> tapsBefore;
        int silentBlocks = 0;
        for (qsizetype k = 0; k < scene.microphone.size() / blockSize; ++k) {
            canceller.appendReference(block(scene.speaker, k, AudioSource::Speaker));
            canceller.processAudio(block(scene.microphone, k, AudioSource::Microphone));
            // The system audio this block was filtered against (its window's newest samples).
            const qsizetype newest = (k + 1) * blockSize - canceller.referenceDelay();
            const auto first = scene.speaker.cbegin() + std::max<qsizetype>(0, newest - blockSize);
            const bool played = std::any_of(first, scene.speaker.cbegin() + std::max<qsizetype>(0, newest), [](float x) { return x != 0.0f; });
            const QVector<float> &taps = canceller.adaptiveFilter().tapState();
            if (played || canceller.measuredEchoDelay() < 0) {
                tapsBefore = taps;
                continue;
            }
            ++silentBlocks;
            QVERIFY2(taps == tapsBefore, qPrintable(QStringLiteral("the taps moved at %1 s").arg(double(k * blockSize) / sampleRate)));
        }
        QVERIFY(silentBlocks > 80); // the two pauses at least
    }

    void doubleTalkOnTheLivePath_data()
    {
        QTest::addColumn<unsigned>("seed");
        QTest::newRow("jitter 1") << 1u;
        QTest::newRow("jitter 3") << 3u;
        QTest::newRow("jitter 6") << 6u;
    }
    void doubleTalkOnTheLivePath()
    {
        // The meeting through the long room, its blocks stamped as they are read. In the last
        // turn the user talks over the far end for two seconds; a quiet moment of the user's voice
        // passes for the far end's, and the blocks before the guard notices the voice again learnt
        // it: what it then restores must not include them, or the rest of the talk keeps more echo
        // than with exactly stamped blocks.
        QFETCH(unsigned, seed);
        const QList<std::pair<double, double>> farTurns = {{0.5, 7.0}, {9.5, 14.5}, {15.5, 22.0}, {23.0, 29.5}};
        const Scene scene = makeRoomScene(30.0, roomImpulseResponse(0.25, 0.3, -12.0), {{0.0, 0.040}, {15.0, 0.120}},
                                          {{7.3, 9.3}, {12.0, 14.0}, {26.0, 28.0}}, farTurns);
        const Run run = throughPipeline(liveBlocks(scene.speaker, scene.microphone, origin, seed));
        EchoCanceller exact;
        const Run exactRun = cancel(exact, scene);
        const auto from = static_cast<qsizetype>(23.0 * sampleRate);
        const auto to = static_cast<qsizetype>(29.8 * sampleRate);
        const double live = erle(scene.echo, residualEcho(run, scene), from, to);
        const double ideal = erle(scene.echo, residualEcho(exactRun, scene), from, to);
        QVERIFY2(live > ideal - 0.6, qPrintable(QStringLiteral("%1 dB, %2 dB with exact stamps").arg(live).arg(ideal)));
    }

    void newDelayKeepsOnlyTapsThatFitIt()
    {
        // On the live path the block that tries a new delay often has no system audio in its
        // window yet: the taps as they are and the taps moved with the delay then leave the same,
        // and the taps learnt where the echo never reached must not win that tie.
        const unsigned seed = 12;
        const Meeting m = makeMeeting(seed, meetingSeconds, false);
        const Run run = throughPipeline(liveBlocks(m.scene.speaker, m.scene.microphone, origin, seed));
        const double live = singleTalkErle(m, run.output, meetingJudgedFrom);
        const double bare = singleTalkErle(m, bareFilter(trulyDelayed(m), m.scene.microphone), meetingJudgedFrom);
        QVERIFY2(live >= bare - 1.0, qPrintable(QStringLiteral("live %1 dB, the filter alone with the true delay %2 dB").arg(live, 0, 'f', 1).arg(bare, 0, 'f', 1)));
    }

    void liveTimingKeepsTheEchoPathLearnt_data()
    {
        QTest::addColumn<unsigned>("seed");
        QTest::newRow("jitter 1") << 1u;
        QTest::newRow("jitter 2") << 2u;
        QTest::newRow("jitter 3") << 3u;
    }
    void liveTimingKeepsTheEchoPathLearnt()
    {
        // Blocks stamped when they are read, as the live capture stamps them: the stamps jitter
        // by milliseconds, a read is now and then held up, and the system audio arrives in half
        // blocks at its own moments. None of that may move the reference under the taps.
        QFETCH(unsigned, seed);
        constexpr double seconds = 14.0;
        const Scene scene = makeRoomScene(seconds, roomImpulseResponse(0.06, 0.3, -12.0), {{0.0, 0.040}}, {{6.0, 8.0}});
        const Run run = throughPipeline(liveBlocks(scene.speaker, scene.microphone, origin, seed));
        QCOMPARE(run.output.size(), scene.microphone.size() / blockSize * blockSize);
        // Against the same canceller fed blocks stamped exactly when they were captured.
        EchoCanceller exact;
        const double ideal = erleOfLast(scene, cancel(exact, scene), 5.0);
        const double last = erleOfLast(scene, run, 5.0);
        qInfo("ERLE over the last 5 s: %.1f dB, %.1f dB with exact stamps", last, ideal);
        QVERIFY2(last > ideal - 1.0, qPrintable(QStringLiteral("%1 dB, %2 dB with exact stamps").arg(last).arg(ideal)));
    }

    void microphoneWaitsForItsSystemAudio()
    {
        // The system audio of a moment arrives three blocks after the microphone's: the microphone
        // blocks wait for it, go on in order, and none is lost when capture stops.
        const Scene scene = makeScene(6.0);
        AudioPipelineCoordinator coordinator;
        QList<AudioBuffer> mic;
        coordinator.onProcessedAudio = [&](const AudioBuffer &b) { mic.append(b); };
        coordinator.onSpeakerAudio = [](const AudioBuffer &) {};
        const qsizetype blocks = scene.microphone.size() / blockSize;
        constexpr qsizetype late = 3;
        for (qsizetype k = 0; k < blocks; ++k) {
            if (k >= late)
                coordinator.processSpeakerAudio(block(scene.speaker, k - late, AudioSource::Speaker));
            coordinator.processMicrophoneAudio(block(scene.microphone, k, AudioSource::Microphone));
        }
        // The first block passed before any system audio; the last ones still wait for theirs.
        QVERIFY(mic.size() < blocks);
        coordinator.resetBuffers();
        QCOMPARE(mic.size(), blocks);
        Run run;
        for (qsizetype k = 0; k < blocks; ++k) {
            QCOMPARE(mic[k].timestamp, block(scene.microphone, k, AudioSource::Microphone).timestamp);
            run.output += mic[k].data;
        }
        // The last blocks never got their system audio; the two seconds before them are cancelled.
        const qsizetype to = (blocks - late) * blockSize;
        const auto from = to - static_cast<qsizetype>(2.0 * sampleRate);
        const double last = erle(scene.echo, residualEcho(run, scene), from, to);
        // As good as when each microphone block came with its system audio.
        EchoCanceller together;
        const double ideal = erle(scene.echo, residualEcho(cancel(together, scene), scene), from, to);
        QVERIFY2(last > ideal - 1.0, qPrintable(QStringLiteral("%1 dB, %2 dB arriving together").arg(last).arg(ideal)));
    }

    void stalledSystemAudioIsWaitedFor_data()
    {
        // How long the system audio's reads are held up while the far end talks (a loaded audio
        // server holds a monitor stream's reads for up to a second and more, then hands over
        // everything at once); the microphone's reads go on on time meanwhile.
        QTest::addColumn<double>("stallMs");
        QTest::newRow("0.3 s") << 300.0;
        QTest::newRow("0.8 s") << 800.0;
        QTest::newRow("1.5 s") << 1500.0;
    }
    void stalledSystemAudioIsWaitedFor()
    {
        // The system audio of the stall is late, not lost: the microphone blocks captured during
        // the stall wait for it and lose their echo like the others. Gone on without it, they
        // would keep all their echo (and the guard's state would be frozen meanwhile).
        QFETCH(double, stallMs);
        const Scene scene = makeScene(8.0);
        constexpr double stallFrom = 4.0;
        struct Arrival
        {
            double ms;
            AudioBuffer block;
        };
        QList<Arrival> arrivals;
        const qsizetype blocks = scene.microphone.size() / blockSize;
        for (qsizetype k = 0; k < blocks; ++k) {
            const double captured = (k + 1) * blockSize * 1000.0 / sampleRate;
            const bool stalled = captured >= stallFrom * 1000.0 && captured < stallFrom * 1000.0 + stallMs;
            const double read = stalled ? stallFrom * 1000.0 + stallMs : captured;
            arrivals.append({read, block(scene.speaker, k, AudioSource::Speaker, qint64(read - captured))});
            arrivals.append({captured, block(scene.microphone, k, AudioSource::Microphone)});
        }
        std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival &a, const Arrival &b) { return a.ms < b.ms; });
        QList<AudioBuffer> inOrder;
        for (const Arrival &arrival : std::as_const(arrivals))
            inOrder.append(arrival.block);
        const Run run = throughPipeline(inOrder);
        QCOMPARE(run.output.size(), blocks * blockSize);
        // The stall and the half second after it, against the same canceller fed without a stall.
        const auto from = static_cast<qsizetype>(stallFrom * sampleRate);
        const auto to = static_cast<qsizetype>((stallFrom + stallMs / 1000.0 + 0.5) * sampleRate);
        EchoCanceller exact;
        const double ideal = erle(scene.echo, residualEcho(cancel(exact, scene), scene), from, to);
        const double stalled = erle(scene.echo, residualEcho(run, scene), from, to);
        QVERIFY2(stalled > ideal - 1.0, qPrintable(QStringLiteral("%1 dB, %2 dB without the stall").arg(stalled).arg(ideal)));
    }

    void sampleClockTellsLateReadsFromGaps()
    {
        // Blocks of 1024 samples read on time, then one read held up 150 ms with the next ones
        // queued behind it, then a stall of 0.5 s caught up over half a second more: the stream lost nothing
        // and its clock stays. Then the stream stops for a second and goes on: that is a gap, and
        // the clock starts over.
        SampleClock clock;
        qint64 position = 0;
        double now = 1000.0;
        const auto read = [&](double delayMs) {
            position += blockSize;
            now += blockSize / 48.0;
            clock.addBlock(position, static_cast<qint64>(now + delayMs));
        };
        for (int k = 0; k < 50; ++k)
            read(0.0);
        const double before = clock.timeOfPosition(0);
        read(150.0);
        for (int k = 0; k < 6; ++k)
            read(150.0 - (k + 1) * 25.0); // catching up at once
        for (int k = 0; k < 20; ++k)
            read(0.0);
        // A stall of half a second, caught up slowly (as PipeWire's pulse server delivers).
        read(500.0);
        for (int k = 0; k < 50; ++k)
            read(500.0 - (k + 1) * 10.0);
        for (int k = 0; k < 20; ++k)
            read(0.0);
        QCOMPARE(clock.restarts(), 0);
        QCOMPARE(clock.timeOfPosition(0), before);
        now += 1000.0;
        for (int k = 0; k < 30; ++k)
            read(0.0);
        QCOMPARE(clock.restarts(), 1);
        QVERIFY(std::abs(clock.timeOfPosition(0) - (before + 1000.0)) < 2.0);
    }

    void heldLeadOutlastsStallsAndFollowsGaps_data()
    {
        QTest::addColumn<double>("stallMs");    // how late the system audio is read for 1.5 s
        QTest::addColumn<double>("afterMs");    // how late it is read after that
        QTest::addColumn<int>("lostBlocks");    // system audio lost at the stall's start
        QTest::addColumn<double>("micStallMs"); // how late the microphone is read, from 0.1 s later
        QTest::newRow("stall caught up at once") << 130.0 << 0.0 << 0 << 0.0;
        QTest::newRow("stall after which the reads stay later") << 130.0 << 40.0 << 0 << 0.0;
        QTest::newRow("both streams stalled, one after the other") << 150.0 << 0.0 << 0 << 150.0;
        QTest::newRow("a second of system audio lost") << 0.0 << 0.0 << 47 << 0.0;
    }
    void heldLeadOutlastsStallsAndFollowsGaps()
    {
        // Both streams captured together and read with a few milliseconds of jitter; the lead is
        // held once learnt (as once the echo delay is measured). The reads are then held up long
        // enough for a clock to start over (the system audio's, or one and then the other, as a
        // busy audio server holds both): nothing was lost, and the lead (and with it the filter's
        // taps) stays to the sample. Audio that was lost moves it by its length once the clocks
        // have settled.
        QFETCH(double, stallMs);
        QFETCH(double, afterMs);
        QFETCH(int, lostBlocks);
        QFETCH(double, micStallMs);
        std::mt19937 random(3);
        std::uniform_real_distribution<double> jitter(0.0, 3.0);
        const QVector<float> samples(blockSize, 0.1f);
        const qint64 lost = qint64(lostBlocks) * blockSize;
        constexpr int stallFrom = 150;
        constexpr int stallTo = 220;
        EchoReferenceBuffer reference;
        std::optional<qint64> held;
        for (int k = 0; k < 600; ++k) {
            const double capturedMs = (k + 1) * blockSize * 1000.0 / sampleRate;
            const double late = k < stallFrom ? 0.0 : k < stallTo ? stallMs : afterMs;
            const qint64 speakerArrival = qint64(capturedMs + 5.0 + late + jitter(random));
            if (k < stallFrom || k >= stallFrom + lostBlocks) // the lost blocks never arrive
                reference.appendSpeaker(AudioBuffer(samples, origin.addMSecs(speakerArrival), AudioSource::Speaker));
            const double micLate = k >= stallFrom + 5 && k < stallTo + 5 ? micStallMs : 0.0;
            reference.registerMicrophone(AudioBuffer(samples, origin.addMSecs(qint64(capturedMs + 10.0 + micLate + jitter(random))),
                                                     AudioSource::Microphone));
            if (k == 100) {
                reference.holdLead(true);
                held = reference.lead();
                QVERIFY(held);
            }
            if (held && lost == 0)
                QCOMPARE(*reference.lead(), *held);
        }
        QVERIFY(held);
        const qint64 expected = *held - lost;
        QVERIFY2(std::abs(*reference.lead() - expected) <= 240,
                 qPrintable(QStringLiteral("lead %1, %2 expected").arg(*reference.lead()).arg(expected)));
    }

    void heldLeadGrowsWhenLateFirstReadsAreOver_data()
    {
        QTest::addColumn<double>("speakerLateMs"); // how late the system audio is read for the first 1.3 s
        QTest::addColumn<double>("micLateMs");     // how late the microphone is
        QTest::addColumn<bool>("moves");
        QTest::newRow("system audio read late at first") << 60.0 << 0.0 << true;
        QTest::newRow("both streams read late at first") << 60.0 << 60.0 << false;
        QTest::newRow("microphone read late at first") << 0.0 << 60.0 << false;
    }
    void heldLeadGrowsWhenLateFirstReadsAreOver()
    {
        // A loaded start: the first reads of a stream come late, all alike, so its clock takes the
        // samples for captured later than they were, and the lead is held (the echo delay measured
        // on it) before the reads come on time. A lead too small by the system audio's lateness
        // takes the reference after the echo: once the clocks know better it grows, once, to the
        // lead they give. A lead too large (the microphone read late) stays: the echo lies within
        // the delay estimator's reach, and the filter keeps what it learnt.
        QFETCH(double, speakerLateMs);
        QFETCH(double, micLateMs);
        QFETCH(bool, moves);
        std::mt19937 random(5);
        std::uniform_real_distribution<double> jitter(0.0, 3.0);
        const QVector<float> samples(blockSize, 0.1f);
        constexpr int lateUntil = 60;
        EchoReferenceBuffer reference;
        EchoReferenceBuffer unheld; // the same blocks, the lead never held
        std::optional<qint64> held;
        QList<qint64> leads;
        for (int k = 0; k < 400; ++k) {
            const double capturedMs = (k + 1) * blockSize * 1000.0 / sampleRate;
            const bool late = k < lateUntil;
            const AudioBuffer speaker(samples, origin.addMSecs(qint64(capturedMs + 5.0 + (late ? speakerLateMs : 0.0) + jitter(random))),
                                      AudioSource::Speaker);
            const AudioBuffer mic(samples, origin.addMSecs(qint64(capturedMs + 10.0 + (late ? micLateMs : 0.0) + jitter(random))),
                                  AudioSource::Microphone);
            for (EchoReferenceBuffer *buffer : {&reference, &unheld}) {
                buffer->appendSpeaker(speaker);
                buffer->registerMicrophone(mic);
            }
            if (k == 40) {
                reference.holdLead(true);
                held = reference.lead();
                QVERIFY(held);
            }
            if (held && (leads.isEmpty() || leads.constLast() != *reference.lead()))
                leads.append(*reference.lead());
        }
        const qint64 clocksLead = *unheld.lead(); // the late reads have left the clocks' windows
        const qint64 expected = moves ? clocksLead : *held;
        QVERIFY2(std::abs(*reference.lead() - expected) <= 240,
                 qPrintable(QStringLiteral("lead %1, %2 expected (held %3)").arg(*reference.lead()).arg(expected).arg(*held)));
        QCOMPARE(leads.size(), moves ? 2 : 1); // it never moves back and forth with the jitter
        if (!moves)
            QVERIFY(*held >= clocksLead - 240); // the echo never comes before its reference
    }

    void filterKeepsItsPlaceWhenTheLeadGrows()
    {
        // A loaded start: the system audio's first reads come 25 ms late, the echo delay is
        // measured (and the lead held) on them, then the reads come on time and the lead grows.
        // The taps were learnt on the old lead: the reference must go on being taken where they
        // were learnt, or the filter cancels nothing until the delay is measured again.
        const Scene scene = makeRoomScene(6.0, roomImpulseResponse(0.06, 0.3, -12.0), {{0.0, 0.040}}, {});
        constexpr double lateUntil = 2.5;
        const qsizetype blocks = scene.microphone.size() / blockSize;
        QList<AudioBuffer> arrivals;
        for (qsizetype k = 0; k < blocks; ++k) {
            const double captured = (k + 1) * blockSize / sampleRate;
            arrivals << block(scene.speaker, k, AudioSource::Speaker, captured < lateUntil ? 25 : 0)
                     << block(scene.microphone, k, AudioSource::Microphone);
        }
        const Run run = throughPipeline(arrivals);
        QCOMPARE(run.output.size(), blocks * blockSize);
        const auto from = static_cast<qsizetype>(lateUntil * sampleRate);
        const auto to = static_cast<qsizetype>((lateUntil + 1.5) * sampleRate);
        EchoCanceller exact;
        const double ideal = erle(scene.echo, residualEcho(cancel(exact, scene), scene), from, to);
        const double grown = erle(scene.echo, residualEcho(run, scene), from, to);
        qInfo("ERLE %.1f dB after the lead grew, %.1f dB with exact stamps", grown, ideal);
        QVERIFY2(grown > ideal - 1.0, qPrintable(QStringLiteral("%1 dB, %2 dB with exact stamps").arg(grown).arg(ideal)));
    }

    void nonFiniteInputIsContained_data()
    {
        QTest::addColumn<bool>("inMicrophone");
        QTest::addColumn<float>("value");
        QTest::addColumn<double>("minErle");
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        // A broken sample leaves the converged filter as it was; an overflow restarts it.
        QTest::newRow("NaN in microphone") << true << nan << 20.0;
        QTest::newRow("infinity in microphone") << true << inf << 20.0;
        QTest::newRow("NaN in system audio") << false << nan << 20.0;
        QTest::newRow("-infinity in system audio") << false << -inf << 20.0;
        QTest::newRow("overflowing microphone") << true << 3e38f << 10.0;
        QTest::newRow("overflowing system audio") << false << 3e38f << 10.0;
    }
    void nonFiniteInputIsContained()
    {
        QFETCH(bool, inMicrophone);
        QFETCH(float, value);
        QFETCH(double, minErle);
        Scene scene = makeScene(8.0);
        // A burst of bad samples in the middle of a block, 3 s in.
        const qsizetype at = 3 * 48000 + 300;
        for (qsizetype i = at; i < at + 40; ++i)
            (inMicrophone ? scene.microphone : scene.speaker)[i] = value;
        if (!inMicrophone)
            scene.echo = convolve(scene.speaker, roomResponse()); // what the room would have made of it
        EchoCanceller canceller;
        const Run run = cancel(canceller, scene);
        QVERIFY(allFinite(run.output));
        QVERIFY(allFinite(canceller.adaptiveFilter().coefficients()));
        QVERIFY(std::isfinite(canceller.suppressionLevel()));
        if (!std::isfinite(value) || inMicrophone) {
            // The echo outside the burst is still cancelled by the end.
            QVector<float> clean = scene.echo;
            for (qsizetype i = at; i < at + 40; ++i)
                clean[i] = 0.0f;
            const double last = erle(clean, residualEcho(run, scene), run.output.size() - 96000, run.output.size());
            QVERIFY2(last > minErle, qPrintable(QString::number(last)));
        }
    }

    void alignsSystemAudioByCaptureTime_data()
    {
        QTest::addColumn<int>("speakerLead");
        QTest::newRow("arriving together") << 0;
        QTest::newRow("system audio 5 blocks early") << 5;
        QTest::newRow("system audio 40 blocks early") << 40;
    }
    void alignsSystemAudioByCaptureTime()
    {
        // Each microphone block meets the system audio captured at its own time, however the two
        // streams interleave on their way in.
        QFETCH(int, speakerLead);
        const Scene scene = makeScene(6.0);
        EchoCanceller canceller;
        const Run run = cancel(canceller, scene, speakerLead);
        QCOMPARE(run.filteredBlocks, scene.microphone.size() / blockSize);
        const double last = erleOfLast(scene, run, 2.0);
        QVERIFY2(last > 20.0, qPrintable(QString::number(last)));
    }

    void bypassWithoutCoveringReference_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("no system audio yet") << "none";
        QTest::newRow("system audio stopped a second earlier") << "stale";
        QTest::newRow("capture stopped") << "stopped";
    }
    void bypassWithoutCoveringReference()
    {
        QFETCH(QString, situation);
        const Scene scene = makeScene(4.0);
        EchoCanceller canceller;
        if (situation != QLatin1String("none")) {
            for (qsizetype k = 0; k < 100; ++k) {
                canceller.appendReference(block(scene.speaker, k, AudioSource::Speaker));
                canceller.processAudio(block(scene.microphone, k, AudioSource::Microphone));
            }
        }
        if (situation == QLatin1String("stopped"))
            canceller.stopProcessing();
        const qint64 framesBefore = canceller.processedFrames();
        // 47 blocks (1 s) after the last system audio, or right after capture stopped.
        const qsizetype k = situation == QLatin1String("stale") ? 147 : 100;
        const AudioBuffer mic = block(scene.microphone, k, AudioSource::Microphone);
        bool filtered = true;
        const AudioBuffer out = canceller.processAudio(mic, &filtered);
        QVERIFY(!filtered);
        QCOMPARE(out.data, mic.data);
        QCOMPARE(canceller.processedFrames(), framesBefore);
        QCOMPARE(canceller.hasReference(), situation == QLatin1String("stale"));
    }

    void coordinatorRoutesBlocks()
    {
        const Scene scene = makeScene(3.0);
        AudioPipelineCoordinator coordinator;
        QVERIFY(coordinator.echoCancellationActive());
        QList<AudioBuffer> mic;
        QList<AudioBuffer> speaker;
        coordinator.onProcessedAudio = [&](const AudioBuffer &b) { mic.append(b); };
        coordinator.onSpeakerAudio = [&](const AudioBuffer &b) { speaker.append(b); };

        // Before any system audio the microphone passes unchanged.
        const AudioBuffer first = block(scene.microphone, 0, AudioSource::Microphone);
        coordinator.processMicrophoneAudio(first);
        QCOMPARE(mic.last().data, first.data);

        for (qsizetype k = 1; k < 100; ++k) {
            const AudioBuffer s = block(scene.speaker, k, AudioSource::Speaker);
            coordinator.processSpeakerAudio(s);
            QCOMPARE(speaker.last().data, s.data);
            coordinator.processMicrophoneAudio(block(scene.microphone, k, AudioSource::Microphone));
        }
        const AudioBuffer in = block(scene.microphone, 99, AudioSource::Microphone);
        QCOMPARE(mic.size(), 100);
        QCOMPARE(mic.last().timestamp, in.timestamp);
        QCOMPARE(mic.last().source, AudioSource::Microphone);
        QCOMPARE(mic.last().data.size(), in.data.size());
        QVERIFY(mic.last().data != in.data);
        QVERIFY(coordinator.suppressionLevel() > 10.0f);
        QCOMPARE(coordinator.getPerformanceMetrics().second, coordinator.suppressionLevel());

        // Capture stops: the reference goes with it.
        coordinator.resetBuffers();
        QVERIFY(!coordinator.speakerBuffer());
        const AudioBuffer later = block(scene.microphone, 100, AudioSource::Microphone);
        coordinator.processMicrophoneAudio(later);
        QCOMPARE(mic.last().data, later.data);

        // Without callbacks blocks are dropped, not crashed on.
        coordinator.onProcessedAudio = nullptr;
        coordinator.onSpeakerAudio = nullptr;
        coordinator.processSpeakerAudio(block(scene.speaker, 101, AudioSource::Speaker));
        coordinator.processMicrophoneAudio(block(scene.microphone, 101, AudioSource::Microphone));
        QCOMPARE(mic.size(), 101);
    }

    void headphones_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("headphones");
        QTest::newRow("Headphones") << "Built-in Audio Headphones" << true;
        QTest::newRow("EarPods") << "EarPods" << true;
        QTest::newRow("lower case") << "usb headphone adapter" << true;
        QTest::newRow("headset form factor") << "USB Audio alsa_output.usb-0d8c headset" << true;
        QTest::newRow("jack port of the built-in sink") << "Built-in Audio Analog Stereo alsa_output.pci-0000_00_1f.3.analog-stereo "
                                                           "Headphones analog-output-headphones" << true;
        QTest::newRow("speakers") << "Built-in Audio Analog Stereo" << false;
        QTest::newRow("speaker port") << "Built-in Audio Analog Stereo alsa_output.pci-0000_00_1f.3.analog-stereo Speakers "
                                         "analog-output-speaker internal" << false;
        QTest::newRow("unknown") << "" << false;
    }
    void headphones()
    {
        QFETCH(QString, device);
        QFETCH(bool, headphones);
        QCOMPARE(EchoCanceller::looksLikeHeadphones(device), headphones);

        QString current = device;
        EchoCanceller::setOutputDeviceNameProvider([&current] { return current; });
        const Scene scene = makeScene(1.0);
        AudioPipelineCoordinator coordinator;
        QVector<float> forwarded;
        coordinator.onProcessedAudio = [&](const AudioBuffer &b) { forwarded = b.data; };
        coordinator.onSpeakerAudio = [](const AudioBuffer &) {};
        coordinator.handleDeviceChange();
        QCOMPARE(coordinator.echoCancellationActive(), !headphones);
        QCOMPARE(coordinator.echoCanceller()->echoCancellationEnabled(), !headphones);

        // Unplugging is only noticed at the next device change.
        current = QStringLiteral("Built-in Audio Analog Stereo");
        for (qsizetype k = 0; k < 20; ++k) {
            coordinator.processSpeakerAudio(block(scene.speaker, k, AudioSource::Speaker));
            coordinator.processMicrophoneAudio(block(scene.microphone, k, AudioSource::Microphone));
        }
        QCOMPARE(forwarded == block(scene.microphone, 19, AudioSource::Microphone).data, headphones);
        coordinator.handleDeviceChange();
        QVERIFY(coordinator.echoCancellationActive());
    }
};

QTEST_GUILESS_MAIN(TestEcho)
#include "tst_echo.moc"
