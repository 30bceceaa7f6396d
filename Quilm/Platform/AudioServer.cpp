#include "AudioServer.h"

#include "PulseAudioServer.h"

#include <QCoreApplication>

namespace {
}

QString AudioServer::defaultSinkMonitorName() const
{
    const QString sink = defaultSinkName();
    const QList<AudioServerDevice> outputs = sinks();
    for (const AudioServerDevice &device : outputs) {
        if (device.name == sink)
            return device.monitorSource;
    }
    // A default named but not listed yet is about to appear (an output just added and made the
    // default): wait for it rather than settle on another output.
    if (!sink.isEmpty() && !sink.startsWith(QLatin1Char('@')))
        return {};
    // A server that names no default (PipeWire's "@DEFAULT_SINK@" while its session manager has
    // not chosen one, and not always announcing the choice when it has) still plays into its
    // outputs: the first one stands in.
    return outputs.isEmpty() ? QString() : outputs.first().monitorSource;
}

QList<AudioServerDevice> AudioServer::inputSources() const
{
    QList<AudioServerDevice> inputs;
    for (const AudioServerDevice &device : sources()) {
        if (!device.isMonitor)
            inputs.append(device);
    }
    return inputs;
}

bool AudioServer::microphoneAvailable(int timeoutMs) const
{
    const AudioServerProbe answer = probe(timeoutMs);
    return answer.serverAnswered && answer.hasUsableSource;
}

bool AudioServer::systemAudioAvailable(int timeoutMs) const
{
    const AudioServerProbe answer = probe(timeoutMs);
    return answer.serverAnswered && answer.defaultSinkHasMonitor;
}

AudioServer *AudioServer::makeShared()
{
    auto *server = new PulseAudioServer();
    // probe() may be the first use, from a worker thread; the server's queued callbacks must
    // still be handled by the GUI thread.
    if (QCoreApplication *app = QCoreApplication::instance(); app && server->thread() != app->thread())
        server->moveToThread(app->thread());
    return server;
}
