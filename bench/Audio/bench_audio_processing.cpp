// Runs on one core, timed in CPU time of the thread, best of five runs (a busy
// machine slows single runs a lot): the echo canceller's speed (times real time) and echo reduction (ERLE) next
// to libspeexdsp's canceller on the same synthetic echo, then the live chain of one stream pair
// (echo canceller, voice activity on both streams, speech chunks) in times real time.

#include "AudioBufferAccumulator.h"
#include "EchoBench.h"
#include "EchoCanceller.h"
#include "NeuralVADProvider.h"
#include "VoiceActivityManager.h"
#include "tst_echo_signals.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

using namespace EchoSignals;

namespace {

constexpr double sceneSeconds = 20.0;
// Judging the last 5 s of 20 leaves a canceller about 15 s to adapt before its echo reduction
// counts.
constexpr double erleSeconds = 5.0;

// One table row: speed, and echo reduction over the tail of the scene.
struct Result
{
    double timesRealTime;
    double erleDb;
};

double erleOfTail(const Scene &scene, const QVector<float> &output)
{
    // Counted back from the end of the output, not of the scene, because block-wise runs drop an
    // incomplete last block. An output of 959488 samples at 48 kHz is judged from 719488 on. The
    // output must be at least erleSeconds long.
    const qsizetype to = output.size();
    return erle(scene.echo, output, to - static_cast<qsizetype>(erleSeconds * sampleRate), to);
}

Result measured(const Scene &scene, const EchoBench::Run &run)
{
    return {run.timesRealTime, erleOfTail(scene, run.output)};
}

// One microphone block and one system-audio block per step, as the live session handles them.
double runChain(const Scene &scene, VoiceActivityManager &vad)
{
    // Canceller and accumulator start empty here, while the voice detector comes from the caller,
    // so loading its model stays out of the timing.
    EchoCanceller canceller;
    AudioBufferAccumulator accumulator;
    // Blocks are cut and stamped before the clock starts; only the processing is measured.
    const auto [speaker, microphone] = EchoBench::stampedBlocks(scene.speaker, scene.microphone);
    const qsizetype blocks = microphone.size();
    int chunks = 0;
    const double start = EchoBench::threadSeconds();
    for (qsizetype k = 0; k < blocks; ++k) {
        canceller.appendReference(speaker[k]);
        // Voice detection and chunking get the cleaned microphone, so this order must stay: on the
        // raw block, the loudspeaker's echo could pass for the user's speech.
        const AudioBuffer mic = canceller.processAudio(microphone[k]);
        // Adds 1 when this block completed a chunk and 0 otherwise; the total is printed as a sign
        // of how much the accumulator really cut.
        chunks += accumulator.accumulateMicWithVAD(mic, vad.detectSpeech(mic.data, sampleRate)).has_value();
        chunks += accumulator.accumulateSpeakerWithVAD(speaker[k], vad.detectSpeech(speaker[k].data, sampleRate)).has_value();
    }
    const double seconds = EchoBench::threadSeconds() - start;
    std::printf("   (%d chunks cut)\n", chunks);
    // The audio time counts one stream, though both are processed: a result of 30 means thirty
    // such microphone and speaker pairs' worth of audio time per CPU second.
    return static_cast<double>(blocks * blockSize) / sampleRate / seconds;
}

} // namespace

int main(int argc, char **argv)
{
    // There are no options to parse, so the first argument ends the program: help goes to stdout
    // with exit code 0, anything else gets the same text on stderr with 2.
    for (int i = 1; i < argc; ++i) {
        const bool help = std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
        std::fprintf(help ? stdout : stderr, "%s", "usage: bench_audio_processing\n"
                        "  (no options) Pinned to one core, best of five runs in thread CPU time: the echo canceller's\n"
                        "  speed (times real time) and echo reduction beside libspeexdsp's canceller on 20 s of synthetic\n"
                        "  echo, then the live chain of one stream pair. Exits 2 when a speed target is missed.\n");
        return help ? 0 : 2;
    }
    QCoreApplication app(argc, argv);
    // Done before the first measurement. A failure does not stop the run; the heading just omits
    // the note about pinning.
    const bool pinned = EchoBench::pinToOneCore();

    std::printf("Synthetic echo: %.0f s at 48 kHz, blocks of %lld, room response of %lld taps; ERLE over the last %.0f s%s\n",
                sceneSeconds, static_cast<long long>(blockSize), static_cast<long long>(roomResponse().size()), erleSeconds,
                pinned ? ", pinned to one core" : "");
    const Scene scene = makeScene(sceneSeconds);

    std::printf("\n%-44s %12s %10s\n", "echo canceller", "x real time", "ERLE dB");
    // Runs the given canceller five times on the same scene and keeps the fastest; the echo
    // reduction is then computed once, from that run's output.
    const auto fastest = [&](auto run) { return measured(scene, EchoBench::fastestOf(5, run)); };
    // Only the speed is kept, to show how much of the full canceller's time the filter takes.
    const double alone = fastest([&] { return EchoBench::runFilter(scene.speaker, scene.microphone); }).timesRealTime;
    const Result quilm = fastest([&] { return EchoBench::runCanceller(scene.speaker, scene.microphone); });
    std::printf("%-44s %12.0f %10.1f\n", "Quilm NLMS, 1024 taps", quilm.timesRealTime, quilm.erleDb);
    std::printf("%-44s %12.0f\n", "  of which the NLMS filter alone", alone);
    // Same block size and filter length as ours, for a like-for-like row; 1024 taps at 48 kHz
    // cover about 21 ms of echo.
    const Result speexSame = fastest([&] { return EchoBench::runSpeex(scene.speaker, scene.microphone, static_cast<int>(blockSize), 1024); });
    std::printf("%-44s %12.0f %10.1f\n", "speexdsp MDF, frame 1024, 1024 taps", speexSame.timesRealTime, speexSame.erleDb);
    // A setting with a longer reach: 480 samples are 10 ms per call, and 4800 taps cover 100 ms.
    const Result speexTail = fastest([&] { return EchoBench::runSpeex(scene.speaker, scene.microphone, 480, 4800); });
    std::printf("%-44s %12.0f %10.1f\n", "speexdsp MDF, frame 480, 4800 taps (100 ms)", speexTail.timesRealTime, speexTail.erleDb);

    // Loaded after the canceller table is printed, so those figures are still shown when the model
    // cannot be loaded and the program ends with 1.
    VoiceActivityManager vad(std::make_shared<NeuralVADProvider>(QStringLiteral(QUILM_VAD_MODEL)), std::nullopt);
    QString error;
    if (!vad.initialize(&error)) {
        std::printf("\nvoice detector not loaded: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("\nlive chain (echo canceller + voice activity on both streams + speech chunks)\n");
    // The chain is timed in a single pass, with the detector initialized above.
    const double chain = runChain(scene, vad);
    std::printf("%-44s %12.0f\n", "whole chain", chain);

    // On the 20 s scene, 200 times real time allows about 0.1 s of CPU time for the canceller, and
    // 30 times about 0.67 s for the chain. Both must hold for exit code 0; echo reduction is
    // printed but not judged.
    const bool met = quilm.timesRealTime >= 200.0 && chain >= 30.0;
    std::printf("\ntargets: echo canceller >= 200x (%s), whole chain >= 30x (%s)\n", quilm.timesRealTime >= 200.0 ? "met" : "MISSED",
                chain >= 30.0 ? "met" : "MISSED");
    return met ? 0 : 2;
}
