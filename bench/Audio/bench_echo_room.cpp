// A loudspeaker's echo in a room, as a laptop meets it: speech played through a room response of
// 250 ms (RT60 0.3 s) at -12 dB, reaching the microphone 40 ms late, then 120 ms late after the
// output changes halfway, with the near end talking for three seconds in each half.
//
// Reported in the same run, for: no cancellation; our canceller as the application feeds it
// (system audio aligned by capture time, the echo delay measured by the canceller itself); the
// same 1024-tap filter handed the true delay (the oracle); speexdsp's canceller with a 200 ms tail.
//   - ERLE: echo return loss enhancement outside double talk, per delay, from 5 s after each
//     change (the time a delay change is given to settle);
//   - near end during double talk: near-end speech over what else is left (residual echo and
//     distortion), in dB; no cancellation gives the echo-to-near-end ratio;
// The live-path row feeds the same canceller through the application's pipeline coordinator with
// the blocks as the live capture delivers them (EchoSignals::liveBlocks): stamped in whole
// milliseconds when read, jittered, now and then held up, the system audio in half blocks at its
// own moments and a little ahead of its playing.
// The oracle is our canceller given system audio already delayed by the true echo delay (its own
// measurement then finds none); the bare filter row is the NLMS filter alone on that audio, without
// the guard that keeps the near end's voice out of its taps in double talk.
//   - speed in times real time, CPU time of the thread, pinned to one core, best of three.
//
// Then, per meeting drawn from a seed (EchoSignals::makeMeeting: rooms of 0.1 to 0.6 s, echo 20 to
// 200 ms late and 6 to 20 dB down, short or long turns, without and with double talk), where only
// the far end talks: echo removed by our canceller as the app feeds it, on the live path, and by
// the bare filter handed the true delay (the target: never more than 1 dB below it); where both
// talk: the user's voice over everything else, for each and with no cancellation.
// `bench_echo_room --meetings [--held-out]` prints the meetings alone.

#include "EchoBench.h"
#include "tst_echo_meetings.h"

#include <QLoggingCategory>

#include <cstdio>
#include <cstring>

using namespace EchoSignals;
using EchoBench::Run;

namespace {

constexpr double sceneSeconds = 40.0;
constexpr double firstDelay = 0.040;
constexpr double secondDelay = 0.120;
const QList<std::pair<double, double>> talks = {{12.0, 15.0}, {32.0, 35.0}};

// The system audio as the microphone hears it: delayed by the true echo delay of each moment.
QVector<float> trulyDelayed(const Scene &scene)
{
    const auto changeAt = static_cast<qsizetype>(sceneSeconds / 2 * sampleRate);
    QVector<float> out(scene.speaker.size(), 0.0f);
    for (qsizetype i = 0; i < out.size(); ++i) {
        const auto delay = static_cast<qsizetype>((i < changeAt ? firstDelay : secondDelay) * sampleRate);
        out[i] = i >= delay ? scene.speaker[i - delay] : 0.0f;
    }
    return out;
}

bool inTalk(qsizetype i)
{
    const double t = static_cast<double>(i) / sampleRate;
    for (const auto &[from, to] : talks) {
        if (t >= from && t < to)
            return true;
    }
    return false;
}

// ERLE over [fromSeconds, toSeconds) outside double talk: the echo over what is left of it.
double erleOutsideTalk(const Scene &scene, const QVector<float> &output, double fromSeconds, double toSeconds)
{
    double echo = 0.0;
    double left = 0.0;
    const auto to = std::min<qsizetype>(output.size(), static_cast<qsizetype>(toSeconds * sampleRate));
    for (auto i = static_cast<qsizetype>(fromSeconds * sampleRate); i < to; ++i) {
        if (inTalk(i))
            continue;
        const double residual = output[i] - scene.nearEnd[i];
        echo += static_cast<double>(scene.echo[i]) * scene.echo[i];
        left += residual * residual;
    }
    return 10.0 * std::log10(echo / std::max(left, 1e-30));
}

// During double talk: the near end's voice over everything else in the output.
double nearEndDuringTalk(const Scene &scene, const QVector<float> &output)
{
    double voice = 0.0;
    double other = 0.0;
    for (qsizetype i = 0; i < output.size(); ++i) {
        if (!inTalk(i))
            continue;
        const double error = output[i] - scene.nearEnd[i];
        voice += static_cast<double>(scene.nearEnd[i]) * scene.nearEnd[i];
        other += error * error;
    }
    return 10.0 * std::log10(voice / std::max(other, 1e-30));
}

// Meetings drawn from seeds: the tuning seeds are for trying changes to the canceller on; the
// held-out seeds (the ones tst_echo judges) only for judging a change once it is made.
constexpr unsigned tuningSeeds[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Per meeting, single talk: echo removed by our canceller as the app feeds it, on the live path,
// and by the bare filter handed the true delay; double talk: the user's voice over everything else.
bool reportMeetings(const char *title, const unsigned *seeds, qsizetype count)
{
    std::printf("\n%s\n%-5s %-3s %-78s %8s %8s %8s %6s | %8s %8s %8s %8s\n", title, "seed", "DT", "meeting", "app", "live", "bare",
                "gap", "app DT", "live DT", "bare DT", "none DT");
    bool met = true;
    double worstGap = -1e9;
    for (qsizetype s = 0; s < count; ++s) {
        for (const bool doubleTalk : {false, true}) {
            const Meeting m = makeMeeting(seeds[s], meetingSeconds, doubleTalk);
            const Run app = EchoBench::runCanceller(m.scene.speaker, m.scene.microphone);
            const Run live = EchoBench::runLive(m.scene.speaker, m.scene.microphone, seeds[s]);
            const Run bare = EchoBench::runFilter(trulyDelayed(m), m.scene.microphone);
            const double a = singleTalkErle(m, app.output, meetingJudgedFrom);
            const double l = singleTalkErle(m, live.output, meetingJudgedFrom);
            const double b = singleTalkErle(m, bare.output, meetingJudgedFrom);
            const double gap = b - std::min(a, l);
            worstGap = std::max(worstGap, gap);
            met = met && gap <= 1.0;
            std::printf("%-5u %-3s %-78s %5.1f dB %5.1f dB %5.1f dB %6.1f", seeds[s], doubleTalk ? "yes" : "no", qPrintable(m.describe()), a, l,
                        b, gap);
            if (doubleTalk) {
                std::printf(" | %5.1f dB %5.1f dB %5.1f dB %5.1f dB\n", doubleTalkVoice(m, app.output, meetingJudgedFrom),
                            doubleTalkVoice(m, live.output, meetingJudgedFrom), doubleTalkVoice(m, bare.output, meetingJudgedFrom),
                            doubleTalkVoice(m, m.scene.microphone, meetingJudgedFrom));
            } else {
                std::printf(" |\n");
            }
        }
    }
    std::printf("largest shortfall against the bare filter in single talk: %.1f dB (1 dB allowed): %s\n", worstGap, met ? "met" : "MISSED");
    return met;
}

} // namespace

int main(int argc, char **argv)
{
    // The canceller's notes on each delay it finds would break up the tables.
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    if (argc > 1 && std::strcmp(argv[1], "--meetings") == 0) {
        // The meetings alone (while tuning: the tuning seeds only, unless --held-out follows).
        const bool heldOut = argc > 2 && std::strcmp(argv[2], "--held-out") == 0;
        const bool met = heldOut ? reportMeetings("Held-out meetings", heldOutMeetingSeeds, std::size(heldOutMeetingSeeds))
                                 : reportMeetings("Tuning meetings", tuningSeeds, std::size(tuningSeeds));
        return met ? 0 : 2;
    }
    for (int i = 1; i < argc; ++i) {
        const bool help = std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
        std::fprintf(help ? stdout : stderr, "%s", "usage: bench_echo_room [--meetings [--held-out]]\n"
                        "  (no options) A loudspeaker's echo through a room, 40 s with the echo path moving halfway:\n"
                        "  echo reduction and near-end level in double talk of our canceller (as the application runs\n"
                        "  it and on the live path), the oracle and speexdsp, and their speed; then the generated\n"
                        "  meetings, the tuning and the held-out seeds, each against the unguarded filter handed the\n"
                        "  true delay.\n"
                        "  --meetings              the tuning meetings alone\n"
                        "  --meetings --held-out   the held-out meetings alone\n");
        return help ? 0 : 2;
    }

    const bool pinned = EchoBench::pinToOneCore();

    const QVector<float> room = roomImpulseResponse(0.25, 0.3, -12.0);
    const Scene scene = makeRoomScene(sceneSeconds, room, {{0.0, firstDelay}, {sceneSeconds / 2, secondDelay}}, talks);
    std::printf("Room echo: %.0f s at 48 kHz, response 250 ms (RT60 0.3 s) at -12 dB, echo %.0f ms late, then %.0f ms from %.0f s; "
                "near end talks %.0f-%.0f s and %.0f-%.0f s%s\n\n",
                sceneSeconds, firstDelay * 1000, secondDelay * 1000, sceneSeconds / 2, talks[0].first, talks[0].second, talks[1].first,
                talks[1].second, pinned ? "; pinned to one core" : "");

    Run none;
    none.output = scene.microphone;
    const QVector<float> delayed = trulyDelayed(scene);
    const Run quilm = EchoBench::fastestOf(3, [&] { return EchoBench::runCanceller(scene.speaker, scene.microphone); });
    std::printf("   (our canceller measured the echo %.1f ms late at the end)\n", quilm.measuredDelay / 48.0);
    const Run live = EchoBench::fastestOf(3, [&] { return EchoBench::runLive(scene.speaker, scene.microphone, 1); });
    std::printf("   (fed with blocks stamped on arrival, it measured the echo %.1f ms late at the end)\n", live.measuredDelay / 48.0);
    const Run oracle = EchoBench::fastestOf(3, [&] { return EchoBench::runCanceller(delayed, scene.microphone); });
    const Run bare = EchoBench::fastestOf(3, [&] { return EchoBench::runFilter(delayed, scene.microphone); });
    const Run speex = EchoBench::fastestOf(3, [&] { return EchoBench::runSpeex(scene.speaker, scene.microphone, 480, static_cast<int>(0.2 * sampleRate)); });

    std::printf("%-46s %12s %12s %16s %12s\n", "", "ERLE 40 ms", "ERLE 120 ms", "near end in DT", "x real time");
    const auto row = [&](const char *name, const Run &run) {
        std::printf("%-46s %9.1f dB %9.1f dB %13.1f dB ", name, erleOutsideTalk(scene, run.output, 5.0, sceneSeconds / 2),
                    erleOutsideTalk(scene, run.output, sceneSeconds / 2 + 5.0, sceneSeconds), nearEndDuringTalk(scene, run.output));
        if (run.timesRealTime > 0.0)
            std::printf("%12.0f\n", run.timesRealTime);
        else
            std::printf("%12s\n", "-");
    };
    row("no cancellation", none);
    row("Quilm, delay measured (as the app runs it)", quilm);
    row("Quilm, blocks stamped on arrival (live path)", live);
    row("same canceller handed the true delay (oracle)", oracle);
    row("bare 1024-tap filter, true delay, no guard", bare);
    row("speexdsp MDF, frame 480, 200 ms tail", speex);

    const auto gaps = [&](const Run &run) {
        return std::pair{erleOutsideTalk(scene, oracle.output, 5.0, sceneSeconds / 2) - erleOutsideTalk(scene, run.output, 5.0, sceneSeconds / 2),
                         erleOutsideTalk(scene, oracle.output, sceneSeconds / 2 + 5.0, sceneSeconds)
                             - erleOutsideTalk(scene, run.output, sceneSeconds / 2 + 5.0, sceneSeconds)};
    };
    const auto [gap40, gap120] = gaps(quilm);
    const auto [liveGap40, liveGap120] = gaps(live);
    const bool talkOk = nearEndDuringTalk(scene, quilm.output) >= nearEndDuringTalk(scene, none.output)
        && nearEndDuringTalk(scene, live.output) >= nearEndDuringTalk(scene, none.output);
    const bool met = gap40 <= 1.0 && gap120 <= 1.0 && liveGap40 <= 1.0 && liveGap120 <= 1.0 && talkOk && quilm.timesRealTime >= 200.0;
    std::printf("\ntarget: within 1 dB of the oracle (40 ms: %.1f dB, 120 ms: %.1f dB; on the live path: %.1f dB, %.1f dB), "
                "not worse than none in double talk (%s), >= 200x real time (%.0fx): %s\n",
                gap40, gap120, liveGap40, liveGap120, talkOk ? "yes" : "no", quilm.timesRealTime, met ? "met" : "MISSED");
    const bool meetingsMet = reportMeetings("Tuning meetings", tuningSeeds, std::size(tuningSeeds))
        & reportMeetings("Held-out meetings", heldOutMeetingSeeds, std::size(heldOutMeetingSeeds));
    return met && meetingsMet ? 0 : 2;
}
