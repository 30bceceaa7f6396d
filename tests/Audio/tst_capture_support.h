#pragma once

// Helpers for the tests that run against the session's audio server: module loading, finding our
// own record streams and playing sound into a sink.

#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>

#include <pulse/pulseaudio.h>

#include <signal.h>
#include <unistd.h>

namespace CaptureTest {

/** @brief Runs pactl; its trimmed output, or a null array when it failed. */
inline QByteArray pactl(const QStringList &arguments)
{
    QByteArray output;
    if (TestSupport::run(QStringLiteral("pactl"), arguments, &output, 10000) != 0)
        return {};
    return output.trimmed().isNull() ? QByteArray("") : output.trimmed();
}

/** @brief Loads a module; its index, or -1. */
inline int loadModule(const QStringList &arguments)
{
    bool ok = false;
    const int index = pactl(QStringList{QStringLiteral("load-module")} + arguments).toInt(&ok);
    return ok ? index : -1;
}

inline bool unloadModule(int index)
{
    return !pactl({QStringLiteral("unload-module"), QString::number(index)}).isNull();
}

/** @brief A null sink named @p name; its module index, or -1. */
inline int loadNullSink(const QString &name)
{
    return loadModule({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name, QStringLiteral("rate=48000"),
                       QStringLiteral("sink_properties=device.description=") + name});
}

/** @brief A microphone named @p name, fed like the session's virtual microphone; its module index, or -1. */
inline int loadRemapMicrophone(const QString &name, const QString &description)
{
    return loadModule({QStringLiteral("module-remap-source"), QStringLiteral("master=virt_mic_sink.monitor"),
                       QStringLiteral("source_name=") + name, QStringLiteral("source_properties=device.description=") + description});
}

/**
 * @brief Whether every channel of @p source feeds a stream other than the session's own remap of
 * the microphone. PipeWire links a new record stream to its source a channel at a time, and a
 * loaded machine can leave seconds between the links: a stream that mixes a stereo source down
 * then hears one channel alone, at half the level. PulseAudio has no links: always true there.
 */
inline bool everyChannelLinked(const QString &source)
{
    if (qEnvironmentVariable("QUILM_AUDIO_SERVER") != QLatin1String("pipewire"))
        return true;
    QByteArray listing;
    if (TestSupport::run(QStringLiteral("pw-link"), {QStringLiteral("--links")}, &listing, 10000) != 0)
        return false;
    // "node:port" lines, each followed by "  |-> node:port" for the ports it feeds.
    const bool monitor = source.endsWith(QLatin1String(".monitor"));
    const QString ports = (monitor ? source.chopped(8) + QStringLiteral(":monitor_") : source + QStringLiteral(":capture_"));
    QMap<QString, bool> linked;
    QString port;
    for (const QString &line : QString::fromUtf8(listing).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1Char(' '))) {
            port = line.trimmed();
            if (port.startsWith(ports))
                linked.insert(port, linked.value(port));
            continue;
        }
        const QString fed = line.trimmed();
        if (port.startsWith(ports) && fed.startsWith(QLatin1String("|->")) && !fed.contains(QLatin1String("input.virt_mic:")))
            linked[port] = true;
    }
    return !linked.isEmpty() && std::all_of(linked.cbegin(), linked.cend(), [](bool link) { return link; });
}

/**
 * @brief The index of our newest record stream called @p mediaName, or -1. A stream closed a moment
 * ago may still be listed while the server removes it.
 */
inline int sourceOutputIndex(const QString &mediaName)
{
    const QJsonArray outputs = QJsonDocument::fromJson(pactl({QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"),
                                                              QStringLiteral("source-outputs")}))
                                   .array();
    int newest = -1;
    for (const QJsonValue &output : outputs) {
        const QJsonObject object = output.toObject();
        if (object.value(QStringLiteral("properties")).toObject().value(QStringLiteral("media.name")).toString() == mediaName)
            newest = std::max(newest, object.value(QStringLiteral("index")).toInt(-1));
    }
    return newest;
}

/**
 * @brief Ends one of our record streams from the server side, as another program could, and waits
 * until the server no longer lists it. pactl has no such command, so this asks the server itself;
 * PulseAudio and PipeWire's pulse server both answer it. PipeWire's pulse server acknowledges the
 * kill before it has destroyed the stream, and now and then (on a loaded machine) the stream lives
 * on: the kill is then asked for again, as long as the stream is listed.
 */
inline bool killSourceOutput(int index)
{
    if (index < 0)
        return false;
    pa_mainloop *loop = pa_mainloop_new();
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "quilm test");
    struct Outcome
    {
        bool done = false;
        bool success = false;
    };
    const QDeadlineTimer deadline(10000);
    // Steps of the loop, each waiting at most 0.1 s, until finished() or the deadline.
    const auto runUntil = [&](auto finished) {
        while (!finished() && !deadline.hasExpired()) {
            if (pa_mainloop_prepare(loop, 100000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
                return false;
        }
        return finished();
    };
    // Runs one request of the server and waits for its answer.
    const auto ask = [&](auto request) {
        Outcome outcome;
        if (pa_operation *operation = request(&outcome)) {
            runUntil([&] { return outcome.done; });
            pa_operation_unref(operation);
        }
        return outcome;
    };
    bool killed = false;
    bool gone = false;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0
        && runUntil([&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) || pa_context_get_state(context) == PA_CONTEXT_READY; })
        && pa_context_get_state(context) == PA_CONTEXT_READY) {
        while (!gone && !deadline.hasExpired()) {
            const Outcome kill = ask([&](Outcome *outcome) {
                return pa_context_kill_source_output(context, uint32_t(index), [](pa_context *, int success, void *userdata) {
                    auto *result = static_cast<Outcome *>(userdata);
                    result->success = success != 0;
                    result->done = true;
                }, outcome);
            });
            // Only the first kill must succeed: a later one finds the stream gone meanwhile.
            if (!kill.done || (!kill.success && !killed))
                break;
            killed = true;
            // Listed (success) or not (failure, no such entity) any more.
            const Outcome listed = ask([&](Outcome *outcome) {
                return pa_context_get_source_output_info(context, uint32_t(index), [](pa_context *, const pa_source_output_info *info, int eol, void *userdata) {
                    auto *result = static_cast<Outcome *>(userdata);
                    if (info)
                        result->success = true;
                    if (eol != 0)
                        result->done = true;
                }, outcome);
            });
            gone = listed.done && !listed.success;
        }
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return killed && gone;
}

/** @brief Plays @p wav into @p sink (empty: the default sink) in the background, @p times times over. */
inline std::unique_ptr<QProcess> play(const QString &wav, const QString &sink = {}, int times = 1)
{
    auto process = std::make_unique<QProcess>();
    // A group of its own, so that finish() ends the paplay the shell is waiting for, too.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
    QString command = QStringLiteral("for i in $(seq %1); do paplay %2 '%3' || exit 1; done")
                          .arg(times)
                          .arg(sink.isEmpty() ? QString() : QStringLiteral("-d ") + sink, wav);
    process->start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    process->waitForStarted();
    return process;
}

inline void finish(std::unique_ptr<QProcess> &process)
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning && process->processId() > 0)
        ::kill(-static_cast<pid_t>(process->processId()), SIGKILL);
    process->kill();
    process->waitForFinished();
    process.reset();
}

inline float peak(const QVector<float> &samples)
{
    float value = 0;
    for (float sample : samples)
        value = std::max(value, std::abs(sample));
    return value;
}

} // namespace CaptureTest
