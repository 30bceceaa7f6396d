// Runs on one core, timed in CPU time of the thread, best of five runs (a busy
// machine slows single runs a lot): the echo canceller's speed (times real time) and echo reduction (ERLE) next
// to libspeexdsp's canceller on the same synthetic echo, then the live chain of one stream pair
// (echo canceller, voice activity on both streams, speech chunks) in times real time.

#include "AudioBufferAccumulator.h"
#include "EchoCanceller.h"
#include "NeuralVADProvider.h"
#include "VoiceActivityManager.h"
#include "tst_echo_signals.h"

#include <QCoreApplication>

#include <speex/speex_echo.h>

#include <sched.h>
#include <time.h>

#include <cstdio>

using namespace EchoSignals;

namespace {

// Blocks stamped in UTC: turning a local-time stamp into milliseconds costs Qt about 8 µs, more
// than the rest of a block's bookkeeping.
const QDateTime origin = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
constexpr double sceneSeconds = 20.0;
constexpr double erleSeconds = 5.0;

// CPU time of this thread: the figures stay meaningful on a machine busy with other work.
class CpuTimer
{
public:
    void start() { m_start = now(); }
    [[nodiscard]] double seconds() const { return now() - m_start; }

private:
    static double now()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    }
    double m_start = 0.0;
};

AudioBuffer block(const QVector<float> &samples, qsizetype k, AudioSource source)
{
    const qint64 endMs = (k + 1) * blockSize * 1000 / static_cast<qint64>(sampleRate);
    return AudioBuffer(samples.mid(k * blockSize, blockSize), origin.addMSecs(endMs), source);
}

struct Result
{
    double timesRealTime;
    double erleDb;
};

double erleOfTail(const Scene &scene, const QVector<float> &output)
{
    const qsizetype to = output.size();
    return erle(scene.echo, output, to - static_cast<qsizetype>(erleSeconds * sampleRate), to);
}

// Both streams cut into stamped blocks ahead of the timed part.
std::pair<QList<AudioBuffer>, QList<AudioBuffer>> blocksOf(const Scene &scene)
{
    QList<AudioBuffer> speaker;
    QList<AudioBuffer> microphone;
    for (qsizetype k = 0; k < scene.microphone.size() / blockSize; ++k) {
        speaker.append(block(scene.speaker, k, AudioSource::Speaker));
        microphone.append(block(scene.microphone, k, AudioSource::Microphone));
    }
    return {speaker, microphone};
}

Result runQuilm(const Scene &scene)
{
    EchoCanceller canceller;
    const auto [speaker, microphone] = blocksOf(scene);
    const qsizetype blocks = microphone.size();
    QVector<float> output;
    output.reserve(blocks * blockSize);
    CpuTimer timer;
    timer.start();
    for (qsizetype k = 0; k < blocks; ++k) {
        canceller.appendReference(speaker[k]);
        output += canceller.processAudio(microphone[k]).data;
    }
    const double seconds = timer.seconds();
    return {static_cast<double>(blocks * blockSize) / sampleRate / seconds, erleOfTail(scene, output)};
}

Result runFilterOnly(const Scene &scene)
{
    AdaptiveFilter filter;
    const qsizetype blocks = scene.microphone.size() / blockSize;
    QVector<float> window(1023 + blockSize, 0.0f);
    QVector<float> output(scene.microphone.size());
    CpuTimer timer;
    timer.start();
    for (qsizetype k = 0; k < blocks; ++k) {
        const qsizetype first = k * blockSize - 1023;
        for (qsizetype j = 0; j < window.size(); ++j)
            window[j] = first + j >= 0 ? scene.speaker[first + j] : 0.0f;
        filter.processAligned(scene.microphone.constData() + k * blockSize, blockSize, window.constData(), output.data() + k * blockSize);
    }
    const double seconds = timer.seconds();
    return {static_cast<double>(blocks * blockSize) / sampleRate / seconds, 0.0};
}

Result runSpeex(const Scene &scene, int frameSize, int filterLength)
{
    SpeexEchoState *state = speex_echo_state_init(frameSize, filterLength);
    int rate = static_cast<int>(sampleRate);
    speex_echo_ctl(state, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    const auto toPcm = [](const QVector<float> &x) {
        QVector<spx_int16_t> pcm(x.size());
        for (qsizetype i = 0; i < x.size(); ++i)
            pcm[i] = static_cast<spx_int16_t>(std::clamp(x[i] * 32767.0f, -32768.0f, 32767.0f));
        return pcm;
    };
    const QVector<spx_int16_t> mic = toPcm(scene.microphone);
    const QVector<spx_int16_t> play = toPcm(scene.speaker);
    const qsizetype frames = mic.size() / frameSize;
    QVector<spx_int16_t> out(frames * frameSize);
    CpuTimer timer;
    timer.start();
    for (qsizetype f = 0; f < frames; ++f)
        speex_echo_cancellation(state, mic.constData() + f * frameSize, play.constData() + f * frameSize, out.data() + f * frameSize);
    const double seconds = timer.seconds();
    speex_echo_state_destroy(state);
    QVector<float> output(out.size());
    for (qsizetype i = 0; i < out.size(); ++i)
        output[i] = static_cast<float>(out[i]) / 32767.0f;
    return {static_cast<double>(out.size()) / sampleRate / seconds, erleOfTail(scene, output)};
}

// One microphone block and one system-audio block per step, as the live session handles them.
double runChain(const Scene &scene, VoiceActivityManager &vad)
{
    EchoCanceller canceller;
    AudioBufferAccumulator accumulator;
    const auto [speaker, microphone] = blocksOf(scene);
    const qsizetype blocks = microphone.size();
    int chunks = 0;
    CpuTimer timer;
    timer.start();
    for (qsizetype k = 0; k < blocks; ++k) {
        canceller.appendReference(speaker[k]);
        const AudioBuffer mic = canceller.processAudio(microphone[k]);
        chunks += accumulator.accumulateMicWithVAD(mic, vad.detectSpeech(mic.data, sampleRate)).has_value();
        chunks += accumulator.accumulateSpeakerWithVAD(speaker[k], vad.detectSpeech(speaker[k].data, sampleRate)).has_value();
    }
    const double seconds = timer.seconds();
    std::printf("   (%d chunks cut)\n", chunks);
    return static_cast<double>(blocks * blockSize) / sampleRate / seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The last processor: the first one usually takes the machine's interrupts.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof(allowed), &allowed);
    int last = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed))
            last = cpu;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(last, &one);
    const bool pinned = sched_setaffinity(0, sizeof(one), &one) == 0;

    std::printf("Synthetic echo: %.0f s at 48 kHz, blocks of %lld, room response of %lld taps; ERLE over the last %.0f s%s\n",
                sceneSeconds, static_cast<long long>(blockSize), static_cast<long long>(roomResponse().size()), erleSeconds,
                pinned ? ", pinned to one core" : "");
    const Scene scene = makeScene(sceneSeconds);

    std::printf("\n%-44s %12s %10s\n", "echo canceller", "x real time", "ERLE dB");
    const auto best = [](auto run) {
        auto result = run();
        for (int i = 0; i < 4; ++i) {
            const auto again = run();
            if (again.timesRealTime > result.timesRealTime)
                result = again;
        }
        return result;
    };
    const double alone = best([&] { return runFilterOnly(scene); }).timesRealTime;
    const Result quilm = best([&] { return runQuilm(scene); });
    std::printf("%-44s %12.0f %10.1f\n", "Quilm NLMS, 1024 taps", quilm.timesRealTime, quilm.erleDb);
    std::printf("%-44s %12.0f\n", "  of which the NLMS filter alone", alone);
    const Result speexSame = best([&] { return runSpeex(scene, static_cast<int>(blockSize), 1024); });
    std::printf("%-44s %12.0f %10.1f\n", "speexdsp MDF, frame 1024, 1024 taps", speexSame.timesRealTime, speexSame.erleDb);
    const Result speexTail = best([&] { return runSpeex(scene, 480, 4800); });
    std::printf("%-44s %12.0f %10.1f\n", "speexdsp MDF, frame 480, 4800 taps (100 ms)", speexTail.timesRealTime, speexTail.erleDb);

    VoiceActivityManager vad(std::make_shared<NeuralVADProvider>(QStringLiteral(QUILM_VAD_MODEL)), std::nullopt);
    QString error;
    if (!vad.initialize(&error)) {
        std::printf("\nvoice detector not loaded: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("\nlive chain (echo canceller + voice activity on both streams + speech chunks)\n");
    const double chain = runChain(scene, vad);
    std::printf("%-44s %12.0f\n", "whole chain", chain);

    const bool met = quilm.timesRealTime >= 200.0 && chain >= 30.0;
    std::printf("\ntargets: echo canceller >= 200x (%s), whole chain >= 30x (%s)\n", quilm.timesRealTime >= 200.0 ? "met" : "MISSED",
                chain >= 30.0 ? "met" : "MISSED");
    return met ? 0 : 2;
}
