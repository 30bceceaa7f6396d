// The echo canceller on the live road: a loudspeaker meeting played into the session's virtual
// speaker while the virtual microphone hears its echo through a room (and the user's own voice),
// captured by the application's real capture and pipeline into the recording's mic.wav. The
// blocks arrive with the server's own timing, stamped when they are read, as in the application.
//
// Per far-end turn, the echo left in mic.wav is measured against the echo that went in; per
// near-end turn, the level of the user's voice in mic.wav against what was spoken.

#include "AudioRecordingBuffer.h"
#include "AudioServer.h"
#include "EchoCanceller.h"
#include "EnhancedHybridCapture.h"
#include "MicrophoneManager.h"
#include "RecordingSessionWiring.h"
#include "RecordingStateManager.h"
#include "SettingsManager.h"
#include "SystemAudioHandler.h"
#include "TestSupport.h"
#include "tst_echo_signals.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtConcurrent>

#include <algorithm>
#include <numeric>
#include <optional>

#include <time.h>

#include <pulse/pulseaudio.h>

using namespace EchoSignals;

namespace {

struct Span
{
    double from;
    double to;
};

// 30 s of a meeting: the far end talks in four turns; the echo reaches the microphone 40 ms late,
// then 120 ms late after the output changed (during the pause at 15 s); the user talks alone once
// and twice over the far end. Each echo path is given 5 s to be learnt.
constexpr double meetingSeconds = 30.0;
constexpr double delayChangeAt = 15.0;
constexpr double firstDelay = 0.040;
constexpr double secondDelay = 0.120;
constexpr double settleSeconds = 5.0;
// The least echo a far-end turn loses once its echo path was learnt (the exactly fed canceller
// reaches 14 to 15 dB here).
constexpr double minEchoReduction = 10.0;
const QList<Span> farTurns = {{0.5, 7.0}, {9.5, 14.5}, {15.5, 22.0}, {23.0, 29.5}};
const QList<Span> nearTurns = {{7.3, 9.3}, {12.0, 14.0}, {26.0, 28.0}};

struct Meeting
{
    QVector<float> farEnd;     // played into the virtual speaker
    QVector<float> echo;       // the far end through the room, as the microphone hears it
    QVector<float> nearEnd;    // the user's voice and the room's noise
    QVector<float> microphone; // echo + near end: played into the virtual microphone
};

// @p signal kept within @p spans (10 ms fades), silence elsewhere.
QVector<float> gated(const QVector<float> &signal, const QList<Span> &spans)
{
    QVector<float> out(signal.size(), 0.0f);
    const double fade = 0.010 * sampleRate;
    for (const Span &span : spans) {
        const auto from = static_cast<qsizetype>(span.from * sampleRate);
        const auto to = std::min(signal.size(), static_cast<qsizetype>(span.to * sampleRate));
        for (qsizetype i = from; i < to; ++i) {
            const double edge = std::min<double>(i - from, to - 1 - i);
            out[i] = signal[i] * static_cast<float>(std::min(1.0, edge / fade));
        }
    }
    return out;
}

Meeting makeMeeting()
{
    const auto count = static_cast<qsizetype>(meetingSeconds * sampleRate);
    Meeting m;
    m.farEnd = gated(speechLike(count, 1), farTurns);
    // A room of 250 ms (RT60 0.3 s), the echo 12 dB below what is played.
    const QVector<float> heard = convolveLong(m.farEnd, roomImpulseResponse(0.25, 0.3, -12.0));
    m.echo = QVector<float>(count, 0.0f);
    const auto change = static_cast<qsizetype>(delayChangeAt * sampleRate);
    for (qsizetype i = 0; i < count; ++i) {
        const auto delay = static_cast<qsizetype>((i < change ? firstDelay : secondDelay) * sampleRate);
        if (i >= delay)
            m.echo[i] = heard[i - delay];
    }
    m.nearEnd = gated(speechLike(count, 2, 0.1f), nearTurns);
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.0005f); // -66 dBFS of room noise
    m.microphone.resize(count);
    for (qsizetype i = 0; i < count; ++i) {
        m.nearEnd[i] += noise(random);
        m.microphone[i] = m.echo[i] + m.nearEnd[i];
    }
    return m;
}

double sumOfSquares(const float *x, qsizetype count)
{
    double sum = 0.0;
    for (qsizetype i = 0; i < count; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return sum;
}

double dotProduct(const float *a, const float *b, qsizetype count)
{
    double sum = 0.0;
    for (qsizetype i = 0; i < count; ++i)
        sum += static_cast<double>(a[i]) * b[i];
    return sum;
}

/**
 * @brief Where the microphone signal starts in the recording: the near end passes the canceller,
 * so the turn where the user talks alone finds the place, first on averages of eight samples,
 * then sample by sample.
 */
qsizetype findStart(const QVector<float> &recorded, const QVector<float> &nearEnd)
{
    constexpr qsizetype step = 8;
    const auto from = static_cast<qsizetype>(nearTurns[0].from * sampleRate);
    const auto length = static_cast<qsizetype>((nearTurns[0].to - nearTurns[0].from) * sampleRate);
    const qsizetype latest = recorded.size() - nearEnd.size();
    if (latest < 0)
        return -1;
    const auto averaged = [](const float *x, qsizetype count) {
        QVector<float> out(count / step);
        for (qsizetype k = 0; k < out.size(); ++k)
            out[k] = static_cast<float>(std::accumulate(x + k * step, x + (k + 1) * step, 0.0) / step);
        return out;
    };
    const QVector<float> voice = averaged(nearEnd.constData() + from, length);
    const QVector<float> heard = averaged(recorded.constData() + from, latest + length);
    const auto bestLag = [](qsizetype first, qsizetype last, auto score) {
        qsizetype best = -1;
        double bestScore = 0.0;
        for (qsizetype lag = first; lag <= last; ++lag) {
            const double value = score(lag);
            if (value > bestScore) {
                bestScore = value;
                best = lag;
            }
        }
        return best;
    };
    const qsizetype coarse = bestLag(0, latest / step, [&](qsizetype lag) {
        return dotProduct(heard.constData() + lag, voice.constData(), voice.size());
    });
    if (coarse < 0)
        return -1;
    return bestLag(std::max<qsizetype>(0, coarse * step - 2 * step), std::min(latest, coarse * step + 2 * step), [&](qsizetype lag) {
        return dotProduct(recorded.constData() + lag + from, nearEnd.constData() + from, length);
    });
}

/**
 * @brief Where @p signal's stretch [atSeconds, atSeconds + 1 s) lies in @p stream, as the offset of
 * the signal's start, searched from @p first to @p last: on every eighth sample, then sample by sample.
 */
qsizetype locate(const QVector<float> &stream, const QVector<float> &signal, double atSeconds, qsizetype first, qsizetype last)
{
    const auto at = static_cast<qsizetype>(atSeconds * sampleRate);
    const auto length = static_cast<qsizetype>(sampleRate);
    last = std::min(last, stream.size() - at - length);
    const auto score = [&](qsizetype lag, qsizetype step) {
        double sum = 0.0;
        for (qsizetype k = 0; k < length; k += step)
            sum += static_cast<double>(stream[lag + at + k]) * signal[at + k];
        return sum;
    };
    qsizetype coarse = -1;
    double best = 0.0;
    for (qsizetype lag = std::max<qsizetype>(0, first); lag <= last; lag += 8) {
        if (const double value = score(lag, 8); value > best) {
            best = value;
            coarse = lag;
        }
    }
    qsizetype fine = coarse;
    best = 0.0;
    for (qsizetype lag = std::max<qsizetype>(0, coarse - 8); coarse >= 0 && lag <= std::min(last, coarse + 8); ++lag) {
        if (const double value = score(lag, 1); value > best) {
            best = value;
            fine = lag;
        }
    }
    return fine;
}

/** @brief A place where a signal moved in a stream: somewhere between two places it was looked for. */
struct Shift
{
    double after = 0.0; // meeting seconds: it still sat where it was up to here
    double before = 0.0; // and had moved by here
    qsizetype by = 0; // samples added (positive) or lost (negative) in between
    [[nodiscard]] bool overlaps(double from, double to) const { return after < to && before > from; }
};

/** @brief How @p signal lies in a stream: where it begins, and every place it moved. */
struct Track
{
    qsizetype start = -1;
    QList<Shift> shifts;
    QString lost; // not empty: the signal was not found where it was looked for

    /** The samples added (less those lost) before @p seconds. */
    [[nodiscard]] qsizetype shiftBefore(double seconds) const
    {
        qsizetype sum = 0;
        for (const Shift &shift : shifts)
            sum += shift.before <= seconds ? shift.by : 0;
        return sum;
    }
};

/** @brief Where @p signal lies in @p stream, looked for in each far-end turn (where both signals carry sound). */
Track track(const QVector<float> &stream, const QVector<float> &signal)
{
    Track track;
    track.start = locate(stream, signal, 1.0, 0, static_cast<qsizetype>(5.0 * sampleRate));
    if (track.start < 0) {
        track.lost = QStringLiteral("not found within 5 s of %1 s heard").arg(double(stream.size()) / sampleRate, 0, 'f', 1);
        return track;
    }
    qsizetype offset = track.start;
    double sat = 1.0;
    for (const double at : {6.0, 10.0, 13.5, 16.0, 21.0, 23.5, 28.5}) {
        const qsizetype found = locate(stream, signal, at, offset - 4800, offset + 4800);
        if (found < 0) {
            track.lost = QStringLiteral("from %1 s: not found at %2 s").arg(double(track.start) / sampleRate, 0, 'f', 3).arg(at);
            return track;
        }
        // The second looked at from there on.
        if (found != offset)
            track.shifts.append({sat, at + 1.0, found - offset});
        offset = found;
        sat = at;
    }
    return track;
}

/** @brief The canceller fed @p meeting with blocks stamped exactly when they were captured. */
QVector<float> cancelledWithExactStamps(const Meeting &meeting)
{
    const QDateTime origin = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    EchoCanceller canceller;
    QVector<float> out;
    for (qsizetype k = 0; k < meeting.microphone.size() / blockSize; ++k) {
        const QDateTime stamp = origin.addMSecs((k + 1) * blockSize * 1000 / 48000);
        canceller.appendReference(AudioBuffer(meeting.farEnd.mid(k * blockSize, blockSize), stamp, AudioSource::Speaker));
        out += canceller.processAudio(AudioBuffer(meeting.microphone.mid(k * blockSize, blockSize), stamp, AudioSource::Microphone)).data;
    }
    out.resize(meeting.microphone.size());
    return out;
}

/**
 * @brief Plays two mono signals into two sinks from one connection to the audio server, both
 * streams uncorked in the same step, so that the echo keeps its place behind the far end (two
 * player processes start tens of milliseconds apart, on a busy machine hundreds). Two seconds of
 * buffer on each: a player that ran dry would shift its signal against the other's.
 */
class PairPlayer
{
public:
    PairPlayer()
        : m_loop(pa_threaded_mainloop_new())
    {
    }
    ~PairPlayer()
    {
        pa_threaded_mainloop_stop(m_loop);
        for (Stream &stream : m_streams) {
            if (stream.stream) {
                pa_stream_disconnect(stream.stream);
                pa_stream_unref(stream.stream);
            }
        }
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        pa_threaded_mainloop_free(m_loop);
    }

    /** @brief Starts both; false when the server refused. */
    bool start(const QVector<float> &first, const QString &firstSink, const QVector<float> &second, const QString &secondSink)
    {
        m_streams[0].samples = first;
        m_streams[1].samples = second;
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "quilm echo test");
        pa_context_set_state_callback(m_context, [](pa_context *, void *loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0); }, m_loop);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 || pa_threaded_mainloop_start(m_loop) < 0)
            return false;
        pa_threaded_mainloop_lock(m_loop);
        const auto unlock = qScopeGuard([this] { pa_threaded_mainloop_unlock(m_loop); });
        while (PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)) && pa_context_get_state(m_context) != PA_CONTEXT_READY)
            pa_threaded_mainloop_wait(m_loop);
        if (pa_context_get_state(m_context) != PA_CONTEXT_READY)
            return false;
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
        pa_buffer_attr attributes{};
        attributes.maxlength = uint32_t(-1);
        attributes.tlength = uint32_t(2 * 48000 * sizeof(float));
        attributes.prebuf = uint32_t(-1);
        attributes.minreq = uint32_t(-1);
        const QString sinks[2] = {firstSink, secondSink};
        for (int i = 0; i < 2; ++i) {
            Stream &stream = m_streams[i];
            stream.loop = m_loop;
            stream.stream = pa_stream_new(m_context, "quilm echo test", &spec, nullptr);
            pa_stream_set_state_callback(stream.stream, [](pa_stream *, void *loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0); }, m_loop);
            pa_stream_set_write_callback(stream.stream, &PairPlayer::write, &stream);
            // The server tells when a stream ran dry: whatever it plays after that comes late.
            pa_stream_set_underflow_callback(stream.stream, [](pa_stream *, void *userdata) {
                auto *ran = static_cast<Stream *>(userdata);
                if (!ran->draining)
                    ++ran->underflows;
            }, &stream);
            const QByteArray sink = sinks[i].toUtf8();
            if (pa_stream_connect_playback(stream.stream, sink.constData(), &attributes,
                                           pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_NOT_MONOTONIC), nullptr, nullptr) < 0)
                return false;
        }
        for (Stream &stream : m_streams) {
            while (PA_STREAM_IS_GOOD(pa_stream_get_state(stream.stream)) && pa_stream_get_state(stream.stream) != PA_STREAM_READY)
                pa_threaded_mainloop_wait(m_loop);
            if (pa_stream_get_state(stream.stream) != PA_STREAM_READY)
                return false;
        }
        // Both buffers full before either plays, and both playing when this returns: the caller
        // takes the meeting's start on the server's log clock then, and a cycle the server logs as
        // missed lies no later in the meeting than that clock says (a start still on its way
        // would put every break of the meeting that much after where it broke the streams).
        const QDeadlineTimer filled(10000);
        for (Stream &stream : m_streams) {
            const pa_buffer_attr *granted = pa_stream_get_buffer_attr(stream.stream);
            const qsizetype full = std::min<qsizetype>(stream.samples.size(), granted ? qsizetype(granted->tlength / sizeof(float)) : 0);
            while (stream.written < full && !filled.hasExpired()) {
                pa_threaded_mainloop_unlock(m_loop);
                QThread::msleep(10);
                pa_threaded_mainloop_lock(m_loop);
            }
        }
        pa_operation *uncorked[2] = {};
        for (int i = 0; i < 2; ++i)
            uncorked[i] = pa_stream_cork(m_streams[i].stream, 0, [](pa_stream *, int, void *loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0); }, m_loop);
        bool playing = true;
        for (pa_operation *operation : uncorked) {
            if (!operation) {
                playing = false;
                continue;
            }
            while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
                pa_threaded_mainloop_wait(m_loop);
            playing = playing && pa_operation_get_state(operation) == PA_OPERATION_DONE;
            pa_operation_unref(operation);
        }
        return playing;
    }

    /** @brief How often stream @p index (0: first, 1: second) ran dry before it had played everything. */
    [[nodiscard]] int underflows(int index)
    {
        pa_threaded_mainloop_lock(m_loop);
        const int count = m_streams[index].underflows;
        pa_threaded_mainloop_unlock(m_loop);
        return count;
    }

    /** @brief True once both streams have played everything. */
    [[nodiscard]] bool finished()
    {
        pa_threaded_mainloop_lock(m_loop);
        const bool done = m_streams[0].drained && m_streams[1].drained;
        pa_threaded_mainloop_unlock(m_loop);
        return done;
    }

private:
    struct Stream
    {
        pa_threaded_mainloop *loop = nullptr;
        pa_stream *stream = nullptr;
        QVector<float> samples;
        qsizetype written = 0;
        bool draining = false;
        bool drained = false;
        int underflows = 0;
    };

    static void write(pa_stream *s, size_t bytes, void *userdata)
    {
        auto *stream = static_cast<Stream *>(userdata);
        const qsizetype count = std::min<qsizetype>(qsizetype(bytes / sizeof(float)), stream->samples.size() - stream->written);
        if (count > 0) {
            pa_stream_write(s, stream->samples.constData() + stream->written, size_t(count) * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
            stream->written += count;
        }
        if (stream->written == stream->samples.size() && !stream->draining) {
            stream->draining = true;
            pa_operation_unref(pa_stream_drain(s, [](pa_stream *, int, void *userdata) {
                auto *drained = static_cast<Stream *>(userdata);
                drained->drained = true;
                pa_threaded_mainloop_signal(drained->loop, 0);
            }, stream));
        }
        pa_threaded_mainloop_signal(stream->loop, 0);
    }

    pa_threaded_mainloop *m_loop;
    pa_context *m_context = nullptr;
    Stream m_streams[2];
};

} // namespace

class TestEchoLive : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // It plays into the session's virtual devices: outside the session they are the user's own.
        QVERIFY2(TestSupport::insideTestSession(), "run inside scripts/session, never on a desktop of its own");
        QStandardPaths::setTestModeEnabled(true);
        m_settings = std::make_unique<SettingsManager>(m_dir.filePath(QStringLiteral("settings.json")));
        SettingsManager::setShared(m_settings.get());
        SystemAudioHandler::setDefaultPermissionHooks({
            [] { return QtConcurrent::run([] { return AudioServer::shared().systemAudioAvailable() ? PermissionState::Granted : PermissionState::Denied; }); },
            [] { return QtConcurrent::run([] { return AudioServer::shared().systemAudioAvailable(); }); },
            [] {},
        });
        m_microphones = std::make_unique<MicrophoneManager>(&AudioServer::shared());
        QTRY_VERIFY_WITH_TIMEOUT(AudioServer::shared().isReady() && m_microphones->device(QStringLiteral("virt_mic")), 15000);
    }

    void cleanupTestCase()
    {
        SystemAudioHandler::setDefaultPermissionHooks({});
        SettingsManager::setShared(nullptr);
    }

    // What explains a stream's move: the audio server's missed cycles of other nodes than quilm's
    // own, and a player that ran dry, near the move; a cycle only quilm's own stream missed leaves
    // the move unexplained, and the test then fails. Read from a server log written here.
    void onlyOtherNodesMissedCyclesExplainAMove()
    {
        const TestSupport::WrittenServerLog log(
            "[W][100.250000] pw.node      | [       impl-node.c: 1185 node_ready()] (Quilm-64) client too slow! rate:1024/48000 "
            "pos:4800000 status:triggered\n"
            "[W][100.500000] pw.node      | [       impl-node.c: 1185 node_ready()] (Quilm probe-71) client too slow! rate:1024/48000 "
            "pos:4801024 status:triggered\n"
            "[W][105.000000] pw.node      | [       impl-node.c: 1185 node_ready()] (paplay-70) client too slow! rate:1024/48000 "
            "pos:5016000 status:triggered\n");
        QVERIFY(log.isWritten());
        QCOMPARE(serverReportBetween(99.0, 102.0, 0), QString());
        QCOMPARE(serverReportBetween(99.0, 102.0, 2), QStringLiteral("its player ran dry 2 times"));
        QCOMPARE(serverReportBetween(99.0, 106.0, 0),
                 QStringLiteral("(paplay-70) client too slow! rate:1024/48000 pos:5016000 status:triggered"));
    }

    // Far-end turns lose as much of their echo as the same canceller fed with exactly stamped
    // blocks once it had the time to learn the echo path, and at least minEchoReduction; the
    // user's turns at most 1 dB of their voice. (The 1024 taps reach 21 ms of a room whose
    // response lasts 250 ms: what lies beyond leaves about 14 to 15 dB, which is also where the
    // exactly fed canceller ends.)
    void meetingThroughTheRoomLosesItsEcho()
    {
        const Meeting meeting = makeMeeting();
        const QVector<float> exact = cancelledWithExactStamps(meeting);
        // On a busy machine PipeWire's graph misses a cycle now and then: a node that has not
        // finished its period when the next one starts has that period dropped or repeated, and
        // the echo moves against the far end (another room than this test's). Where a stream moved
        // while the server reported such a cycle of a node other than quilm's own (or a player
        // that ran dry) at that place, the
        // canceller learns the moved echo as a new path: the turns it moved in are not judged, the
        // turns after it from settleSeconds on. A cycle the server missed for its own nodes or the
        // players breaks the streams there even when no move shows (both may lose the period, or
        // it falls in a quiet stretch): a turn is judged up to it. A run that leaves too little to
        // judge, or where a stream was lost, is played again; a stream that moved while the server
        // reported nothing of the others' (a cycle quilm's own node missed may be its capture's
        // doing) fails the test, as the capture lost or added those samples.
        QVector<float> recorded;
        qsizetype measuredDelay = -1;
        Played played;
        for (int attempt = 1;; ++attempt) {
            played = {};
            record(meeting, &recorded, &measuredDelay, &played);
            if (QTest::currentTestFailed())
                return;
            QString replayed;
            if (!played.moved.isEmpty()) {
                QVERIFY2(!played.serverReport.isEmpty(),
                         qPrintable(QStringLiteral("%1, and the audio server reported nothing there that would move it").arg(played.moved)));
                replayed = played.moved + QStringLiteral(": ") + played.serverReport;
            } else if (!played.judgeable()) {
                replayed = QStringLiteral("too little left to judge: ") + played.explained.join(QStringLiteral("; "));
            } else {
                break;
            }
            TestSupport::reportReplay(QStringLiteral("meeting played again after attempt %1: %2").arg(attempt).arg(replayed));
            QVERIFY2(attempt < 4, qPrintable(QStringLiteral("nothing to judge in any attempt (last: %1)").arg(replayed)));
        }
        const qsizetype start = findStart(recorded, meeting.nearEnd);
        // Where the microphone signal's sample at @p seconds lies in the recording, less those seconds.
        const auto offsetAt = [&](double seconds) { return start + played.microphoneShiftAt(seconds); };
        QVERIFY2(start >= 0 && offsetAt(meetingSeconds) >= 0 && offsetAt(meetingSeconds) + meeting.microphone.size() <= recorded.size(),
                 qPrintable(QStringLiteral("microphone signal not found in %1 recorded samples").arg(recorded.size())));

        const auto reduction = [&](const float *output, double fromSeconds, double toSeconds) {
            const auto from = static_cast<qsizetype>(fromSeconds * sampleRate);
            const auto to = std::min(meeting.echo.size(), static_cast<qsizetype>(toSeconds * sampleRate));
            // What the canceller left: its output less the user's voice and the room's noise.
            double left = 0.0;
            for (qsizetype i = from; i < to; ++i) {
                const double residual = output[i] - meeting.nearEnd[i];
                left += residual * residual;
            }
            return 10.0 * std::log10(sumOfSquares(meeting.echo.constData() + from, to - from) / std::max(left, 1e-30));
        };
        QStringList report;
        report << QStringLiteral("echo delay measured %1 ms").arg(measuredDelay / 48.0, 0, 'f', 1);
        if (!played.explained.isEmpty())
            report << QStringLiteral("streams moved (%1)").arg(played.explained.join(QStringLiteral("; ")));
        double worstShortfall = -1e9;
        double worstEcho = 1e9;
        for (const Span &turn : farTurns) {
            // The turn and its room tail; judged from settleSeconds after its echo path began (the
            // time the canceller is given to find the delay and learn the room, as in the benchmark).
            const std::optional<Span> span = played.judgedSpan(turn);
            if (!span) {
                report << QStringLiteral("far %1-%2 s: not judged, a stream moved or broke").arg(turn.from).arg(turn.to);
                continue;
            }
            const float *output = recorded.constData() + offsetAt(turn.from);
            const double whole = reduction(output, turn.from, turn.to + 0.3);
            const double judged = reduction(output, span->from, span->to);
            const double ideal = reduction(exact.constData(), span->from, span->to);
            report << QStringLiteral("far %1-%2 s: echo %3 dB less (%4-%5 s: %6 dB less, exactly stamped %7 dB)")
                          .arg(turn.from)
                          .arg(turn.to)
                          .arg(whole, 0, 'f', 1)
                          .arg(span->from)
                          .arg(span->to, 0, 'f', 2)
                          .arg(judged, 0, 'f', 1)
                          .arg(ideal, 0, 'f', 1);
            worstShortfall = std::max(worstShortfall, ideal - judged);
            worstEcho = std::min(worstEcho, judged);
        }
        double worstVoice = 0.0;
        for (const Span &turn : nearTurns) {
            if (!played.judges(turn)) {
                report << QStringLiteral("near %1-%2 s: not judged, a stream moved or broke").arg(turn.from).arg(turn.to);
                continue;
            }
            const auto from = static_cast<qsizetype>(turn.from * sampleRate);
            const auto to = static_cast<qsizetype>(turn.to * sampleRate);
            // The voice's share of the recording: what is left of the echo does not count.
            const double gain = dotProduct(recorded.constData() + offsetAt(turn.from) + from, meeting.nearEnd.constData() + from, to - from)
                / sumOfSquares(meeting.nearEnd.constData() + from, to - from);
            const double change = 20.0 * std::log10(std::max(gain, 1e-6));
            report << QStringLiteral("near %1-%2 s: voice %3 dB").arg(turn.from).arg(turn.to).arg(change, 0, 'f', 2);
            worstVoice = std::min(worstVoice, change);
        }
        report << QStringLiteral("least echo reduction %1 dB (%2 dB at least)").arg(worstEcho, 0, 'f', 1).arg(minEchoReduction);
        qInfo().noquote() << report.join(QStringLiteral("; "));
        QVERIFY2(worstShortfall <= 1.5, qPrintable(report.join(QStringLiteral("; "))));
        // Beside the bound against the exactly fed canceller (which a canceller that removes
        // nothing on either road would meet), every turn loses a good part of its echo.
        QVERIFY2(worstEcho >= minEchoReduction, qPrintable(report.join(QStringLiteral("; "))));
        QVERIFY2(worstVoice >= -1.0, qPrintable(report.join(QStringLiteral("; "))));
    }

private:
    /** @brief What happened to the streams while the meeting played. */
    struct Played
    {
        // A stream not found where it was looked for, or one that lost or added samples where the
        // server reported nothing: which, where and how many; empty: none.
        QString moved;
        QString serverReport; // what the audio server reported at that place
        // The moves the server reported a missed cycle (or a player that ran dry) for, and where.
        QList<Shift> microphoneShifts;
        QList<Shift> speakerShifts;
        QStringList explained;
        // Meeting seconds where the server reported a missed cycle of its own nodes or the players
        // (not only of quilm's streams): the streams broke there, whether a move shows or not.
        QList<double> breaks;

        /** The first break within [@p from, @p to), or @p to. */
        [[nodiscard]] double brokenFrom(double from, double to) const
        {
            double end = to;
            for (const double at : breaks) {
                if (at >= from && at < end)
                    end = at;
            }
            return end;
        }

        [[nodiscard]] bool movedWithin(double from, double to, bool microphoneOnly = false) const
        {
            const auto within = [&](const QList<Shift> &shifts) {
                return std::any_of(shifts.cbegin(), shifts.cend(), [&](const Shift &shift) { return shift.overlaps(from, to); });
            };
            return within(microphoneShifts) || (!microphoneOnly && within(speakerShifts));
        }

        /**
         * What of far-end @p turn (with its room tail) is judged: from settleSeconds after its echo
         * path began, a path beginning anew where a stream moved (the echo then sits elsewhere
         * against the far end), up to a break; none when a stream moved within the turn or too
         * little of it is left.
         */
        [[nodiscard]] std::optional<Span> judgedSpan(const Span &turn) const
        {
            if (movedWithin(turn.from, turn.to + 0.3))
                return std::nullopt;
            double pathStart = turn.from < delayChangeAt ? 0.0 : delayChangeAt;
            for (const QList<Shift> *shifts : {&microphoneShifts, &speakerShifts}) {
                for (const Shift &shift : *shifts) {
                    if (shift.before <= turn.from)
                        pathStart = std::max(pathStart, shift.before);
                }
            }
            const double from = std::max(turn.from, pathStart + settleSeconds);
            const double to = brokenFrom(from, turn.to + 0.3);
            return to - from >= 1.0 ? std::optional<Span>(Span{from, to}) : std::nullopt;
        }

        /**
         * A near-end turn is judged unless a stream moved within it or while the canceller learnt
         * before it, or the streams broke within it.
         */
        [[nodiscard]] bool judges(const Span &nearTurn) const
        {
            return !movedWithin(nearTurn.from - settleSeconds, nearTurn.to) && brokenFrom(nearTurn.from, nearTurn.to) == nearTurn.to;
        }

        /**
         * Enough is left to judge: a far-end turn on each echo path, a near-end turn, and the first
         * near-end turn (which finds the microphone's place in the recording) whole.
         */
        [[nodiscard]] bool judgeable() const
        {
            bool first = false;
            bool second = false;
            for (const Span &turn : farTurns) {
                if (judgedSpan(turn))
                    (turn.from < delayChangeAt ? first : second) = true;
            }
            return first && second && std::any_of(nearTurns.cbegin(), nearTurns.cend(), [this](const Span &turn) { return judges(turn); })
                && !movedWithin(nearTurns[0].from, nearTurns[0].to, true);
        }

        /** Samples the microphone added (less those it lost) before @p seconds, against where the recording was found. */
        [[nodiscard]] qsizetype microphoneShiftAt(double seconds) const
        {
            const auto before = [this](double at) {
                qsizetype sum = 0;
                for (const Shift &shift : microphoneShifts)
                    sum += shift.before <= at ? shift.by : 0;
                return sum;
            };
            return before(seconds) - before(nearTurns[0].to);
        }
    };

    /**
     * What the audio server reported between @p from and @p to (its log's clock) that moves a stream:
     * the cycles it missed of nodes other than quilm's own (one of quilm's that ran late may be its
     * capture's doing, no move of the server's), and a player that ran dry @p dryRuns times. Empty:
     * nothing.
     */
    static QString serverReportBetween(double from, double to, int dryRuns)
    {
        QStringList report = TestSupport::othersMissedCycles(from, to);
        if (dryRuns > 0)
            report.prepend(QStringLiteral("its player ran dry %1 times").arg(dryRuns));
        return report.join(QStringLiteral("; "));
    }

    // Plays the meeting through the application's capture and pipeline into a recording; its
    // mic.wav into @p recorded.
    void record(const Meeting &meeting, QVector<float> *recorded, qsizetype *measuredDelay, Played *played)
    {
        AudioRecordingBuffer buffer(m_dir.filePath(QStringLiteral("records")));
        RecordingStateManager machine;
        EnhancedHybridCapture capture(&AudioServer::shared(), m_microphones.get());
        RecordingSessionWiring wiring(&machine, &buffer);
        wiring.setCapture(&capture);
        QVERIFY(wiring.audioPipeline().echoCancellationActive());
        // What the server delivered, before the pipeline.
        QVector<float> heardMicrophone;
        QVector<float> heardSpeaker;
        QDateTime microphoneCapturedTo;
        QDateTime speakerCapturedTo;
        const auto toPipeline = capture.onMicrophoneAudio;
        const auto toReference = capture.onSpeakerAudio;
        capture.onMicrophoneAudio = [&heardMicrophone, &microphoneCapturedTo, toPipeline](const AudioBuffer &b) {
            heardMicrophone += b.data;
            microphoneCapturedTo = b.capturedAt;
            toPipeline(b);
        };
        capture.onSpeakerAudio = [&heardSpeaker, &speakerCapturedTo, toReference](const AudioBuffer &b) {
            heardSpeaker += b.data;
            speakerCapturedTo = b.capturedAt;
            toReference(b);
        };
        QString error;
        QVERIFY2(buffer.startRecording(std::nullopt, &error), qPrintable(error));
        QFuture<bool> started = capture.startOptimalCapture();
        QVERIFY(QTest::qWaitFor([&] { return started.isFinished(); }, 20000));
        QVERIFY(started.result());
        QTRY_COMPARE_WITH_TIMEOUT(capture.captureStateKind(), EnhancedHybridCapture::Kind::CapturingBoth, 10000);
        // Both streams deliver before anything plays.
        QTRY_VERIFY_WITH_TIMEOUT(wiring.audioPipeline().speakerBuffer() && wiring.audioPipeline().microphoneBuffer(), 10000);

        PairPlayer players;
        QVERIFY(players.start(meeting.farEnd, QStringLiteral("virt_speaker"), meeting.microphone, QStringLiteral("virt_mic_sink")));
        const double playedAt = TestSupport::serverLogClock();
        // The players end when the server has played everything; the room tail and a second follow.
        // On a busy machine the captured blocks can come seconds behind: both streams are waited
        // for until they have delivered what was captured by then.
        QVERIFY(QTest::qWaitFor([&] { return players.finished(); }, int(meetingSeconds * 1000) + 60000));
        const QDateTime capturedBy = QDateTime::currentDateTime().addSecs(1);
        QTRY_VERIFY_WITH_TIMEOUT(microphoneCapturedTo >= capturedBy && speakerCapturedTo >= capturedBy, 30000);
        *measuredDelay = wiring.audioPipeline().echoCanceller()->measuredEchoDelay();
        capture.stopCapture();
        const QString folder = buffer.recordFolder();
        QVERIFY2(buffer.finalize(&error), qPrintable(error));
        *recorded = TestSupport::readWav(QDir(folder).filePath(QStringLiteral("mic.wav")));
        const QString artifacts = qEnvironmentVariable("QUILM_ARTIFACTS_DIR");
        if (!artifacts.isEmpty()) {
            const QString copy = QDir(artifacts).filePath(QStringLiteral("echo-live-%1-mic.wav").arg(qEnvironmentVariable("QUILM_AUDIO_SERVER")));
            QFile::remove(copy);
            QFile::copy(QDir(folder).filePath(QStringLiteral("mic.wav")), copy);
        }
        // The far end was played into the speaker, the microphone signal into the microphone.
        const struct
        {
            QString name;
            const QVector<float> &heard;
            const QVector<float> &signal;
            int player;
        } streams[] = {{QStringLiteral("system audio"), heardSpeaker, meeting.farEnd, 0},
                       {QStringLiteral("microphone"), heardMicrophone, meeting.microphone, 1}};
        for (const auto &stream : streams) {
            const auto serverReport = [&](double after, double before) {
                return serverReportBetween(playedAt + after - 1.0, playedAt + before + 1.0, players.underflows(stream.player));
            };
            const Track found = track(stream.heard, stream.signal);
            if (!found.lost.isEmpty()) {
                played->moved = stream.name + QLatin1Char(' ') + found.lost;
                played->serverReport = serverReport(0.0, meetingSeconds);
                return;
            }
            for (const Shift &shift : found.shifts) {
                const QString where = QStringLiteral("%1 from %2 s, between %3 and %4 s: %5 samples %6")
                                          .arg(stream.name)
                                          .arg(double(found.start) / sampleRate, 0, 'f', 3)
                                          .arg(shift.after)
                                          .arg(shift.before)
                                          .arg(std::abs(shift.by))
                                          .arg(shift.by > 0 ? QStringLiteral("later (added)") : QStringLiteral("earlier (lost)"));
                const QString report = serverReport(shift.after, shift.before);
                if (report.isEmpty()) {
                    played->moved = where;
                    played->serverReport.clear();
                    return;
                }
                played->explained << where + QStringLiteral(": ") + report;
                (stream.player == 0 ? played->speakerShifts : played->microphoneShifts).append(shift);
            }
        }
        QList<double> times;
        const QStringList missed = TestSupport::othersMissedCycles(playedAt, playedAt + meetingSeconds + 1.0, &times);
        for (qsizetype i = 0; i < missed.size(); ++i) {
            played->breaks << times.at(i) - playedAt;
            played->explained << QStringLiteral("the server missed a cycle at %1 s: %2").arg(times.at(i) - playedAt, 0, 'f', 2).arg(missed.at(i));
        }
    }

    QTemporaryDir m_dir;
    std::unique_ptr<SettingsManager> m_settings;
    std::unique_ptr<MicrophoneManager> m_microphones;
};

QTEST_MAIN(TestEchoLive)
#include "tst_echo_live.moc"
