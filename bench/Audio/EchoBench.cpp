/*
 * Runs echo cancellers over the same synthetic microphone and system audio and returns the cleaned
 * output with its speed. Streams are cut into stamped blocks for our canceller, built up front for
 * the live path, or converted to 16-bit samples for speexdsp, in each case before the clock
 * starts. The speed is the audio's length over the CPU time of the calling thread, so work done on
 * other threads would not show. Each run builds fresh canceller state, which lets callers repeat
 * runs and keep the fastest; a caller wanting steady figures pins the thread first.
 */
#include "EchoBench.h"

#include "AudioPipelineCoordinator.h"
#include "EchoCanceller.h"
#include "tst_echo_signals.h"

#include <speex/speex_echo.h>

#include <sched.h>
#include <time.h>

#include <algorithm>

using namespace EchoSignals;

namespace EchoBench {

namespace {

// Stamped in UTC: turning a local-time stamp into milliseconds costs Qt about 8 µs, more than
// the rest of a block's bookkeeping.
const QDateTime origin = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

// Seconds of audio per second of CPU time: 960000 samples at 48 kHz are 20 s, so 0.1 s of work
// gives 200.
double timesRealTime(qsizetype samples, double seconds)
{
    return static_cast<double>(samples) / sampleRate / seconds;
}

QVector<spx_int16_t> toPcm(const QVector<float> &x)
{
    QVector<spx_int16_t> pcm(x.size());
    // Clamped before the cast, since converting a float outside the 16-bit range is undefined: 1.5
    // becomes 49150.5, then 32767. The cast drops the fraction towards zero.
    for (qsizetype i = 0; i < x.size(); ++i)
        pcm[i] = static_cast<spx_int16_t>(std::clamp(x[i] * 32767.0f, -32768.0f, 32767.0f));
    return pcm;
}

} // namespace

bool pinToOneCore()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof(allowed), &allowed);
    // Ends up as the highest processor number in the thread's allowed set, so with 0 to 7 allowed
    // it is 7. Starting from the allowed set respects a restriction imposed from outside, such as
    // taskset.
    int last = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed))
            last = cpu;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(last, &one);
    return sched_setaffinity(0, sizeof(one), &one) == 0;
}

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

AudioBuffer stampedBlock(const QVector<float> &samples, qsizetype k, AudioSource source)
{
    // Multiplied before dividing and counted from the stream's start, so rounding down to whole
    // milliseconds never adds up. With blocks of 1024 at 48 kHz, block 0 ends at 21 ms (21.33) and
    // block 2 at exactly 64 ms.
    const qint64 endMs = (k + 1) * blockSize * 1000 / static_cast<qint64>(sampleRate);
    return AudioBuffer(samples.mid(k * blockSize, blockSize), origin.addMSecs(endMs), source);
}

Blocks stampedBlocks(const QVector<float> &speaker, const QVector<float> &microphone)
{
    Blocks blocks;
    // The microphone sets the count and an incomplete last block is dropped: 960000 samples give
    // 937 blocks of 1024, and an output of 959488 samples.
    for (qsizetype k = 0; k < microphone.size() / blockSize; ++k) {
        blocks.speaker.append(stampedBlock(speaker, k, AudioSource::Speaker));
        blocks.microphone.append(stampedBlock(microphone, k, AudioSource::Microphone));
    }
    return blocks;
}

Run runCanceller(const QVector<float> &speaker, const QVector<float> &microphone)
{
    EchoCanceller canceller;
    const Blocks blocks = stampedBlocks(speaker, microphone);
    const qsizetype count = blocks.microphone.size();
    Run run;
    run.output.reserve(count * blockSize);
    const double start = threadSeconds();
    for (qsizetype k = 0; k < count; ++k) {
        // The reference goes in first, so the canceller already holds the system audio of this
        // moment when it processes the microphone block.
        canceller.appendReference(blocks.speaker[k]);
        run.output += canceller.processAudio(blocks.microphone[k]).data;
    }
    run.timesRealTime = timesRealTime(count * blockSize, threadSeconds() - start);
    run.measuredDelay = canceller.measuredEchoDelay();
    return run;
}

Run runLive(const QVector<float> &speaker, const QVector<float> &microphone, unsigned seed)
{
    // The provider is static, shared by all cancellers: it is set before the pipeline exists and
    // cleared at the end so that later runs do not inherit this device name.
    EchoCanceller::setOutputDeviceNameProvider([] { return QStringLiteral("Built-in Speaker"); });
    AudioPipelineCoordinator pipeline;
    Run run;
    run.output.reserve(microphone.size());
    pipeline.onProcessedAudio = [&run](const AudioBuffer &block) { run.output += block.data; };
    pipeline.onSpeakerAudio = [](const AudioBuffer &) {};
    const QList<AudioBuffer> blocks = liveBlocks(speaker, microphone, origin, seed);
    const double start = threadSeconds();
    for (const AudioBuffer &block : blocks) {
        if (block.source == AudioSource::Speaker)
            pipeline.processSpeakerAudio(block);
        else
            pipeline.processMicrophoneAudio(block);
    }
    // Read before resetBuffers(), so the reset cannot affect the reported delay. The reset itself
    // lies inside the timed span, and blocks it passes to onProcessedAudio still join the output.
    run.measuredDelay = pipeline.echoCanceller()->measuredEchoDelay();
    pipeline.resetBuffers();
    run.timesRealTime = timesRealTime(run.output.size(), threadSeconds() - start);
    EchoCanceller::setOutputDeviceNameProvider({});
    return run;
}

Run runFilter(const QVector<float> &reference, const QVector<float> &microphone)
{
    Run run;
    const double start = threadSeconds();
    run.output = bareFilter(reference, microphone);
    run.timesRealTime = timesRealTime(run.output.size(), threadSeconds() - start);
    return run;
}

Run runSpeex(const QVector<float> &speaker, const QVector<float> &microphone, int frameSize, int filterLength)
{
    SpeexEchoState *state = speex_echo_state_init(frameSize, filterLength);
    int rate = static_cast<int>(sampleRate);
    // speexdsp assumes 8 kHz unless told otherwise; the call takes a pointer to an int.
    speex_echo_ctl(state, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    const QVector<spx_int16_t> mic = toPcm(microphone);
    const QVector<spx_int16_t> play = toPcm(speaker);
    const qsizetype frames = mic.size() / frameSize;
    QVector<spx_int16_t> out(frames * frameSize);
    const double start = threadSeconds();
    // Argument order matters: microphone first, then what was played, then the output. Only whole
    // frames are processed, so up to frameSize - 1 samples at the end are left out.
    for (qsizetype f = 0; f < frames; ++f)
        speex_echo_cancellation(state, mic.constData() + f * frameSize, play.constData() + f * frameSize, out.data() + f * frameSize);
    Run run;
    run.timesRealTime = timesRealTime(out.size(), threadSeconds() - start);
    speex_echo_state_destroy(state);
    run.output.resize(out.size());
    // Divides by the factor toPcm() multiplied with, so the level stays comparable with the float
    // cancellers.
    for (qsizetype i = 0; i < out.size(); ++i)
        run.output[i] = static_cast<float>(out[i]) / 32767.0f;
    return run;
}

} // namespace EchoBench
