/*
 * Keeps a libpulse connection open and mirrors the server's sources, sinks and default names in
 * members on the GUI thread. start() creates the loop and connects; once the context is ready, the
 * code subscribes to changes and asks for a snapshot, and each later change event asks for
 * another. A lost connection empties the lists and starts a timer that connects again on the same
 * loop. Work for libpulse is posted to the client thread, and results come back as queued calls
 * carrying the generation of their connection. probeServer() stands apart from this: it uses a
 * main loop of its own and blocks its caller up to a deadline.
 */
#include "PulseAudioServer.h"

#include "AppLogger.h"
#include "PulseClientThread.h"
#include "PulseLoop.h"
#include "PulseRecordStream.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <utility>

#include <pulse/pulseaudio.h>

namespace {
// Counted from the moment a failure is handled, since the timer is single-shot and is started
// again by each failure.
constexpr int reconnectIntervalMs = 1000;


// The caller owns the returned list and must free it; libpulse copies it when a context is
// created, so both callers free it straight after that.
pa_proplist *applicationProperties()
{
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Quilm");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "com.quilm.app");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "audio-input-microphone");
    return properties;
}

AudioServerDevice sourceDevice(const pa_source_info *info)
{
    AudioServerDevice device;
    device.name = pulseText(info->name);
    device.description = pulseText(info->description);
    device.index = info->index;
    // A monitor source names the sink it listens to; a source that is no monitor, such as a
    // microphone, has PA_INVALID_INDEX here.
    device.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    return device;
}

AudioServerDevice sinkDevice(const pa_sink_info *info)
{
    AudioServerDevice device;
    device.name = pulseText(info->name);
    device.description = pulseText(info->description);
    device.index = info->index;
    device.monitorSource = pulseText(info->monitor_source_name);
    // A sink may have no active port, so the pointer is checked first; the port fields then keep
    // their defaults.
    if (info->active_port) {
        device.activePort = pulseText(info->active_port->name);
        device.activePortDescription = pulseText(info->active_port->description);
#if PA_CHECK_VERSION(14, 0, 0)
        device.activePortIsHeadphones = info->active_port->type == PA_DEVICE_PORT_TYPE_HEADPHONES;
#endif
    }
    // pa_proplist_gets() gives null for a property the sink does not set, which pulseText() turns
    // into a null QString.
    if (info->proplist)
        device.formFactor = pulseText(pa_proplist_gets(info->proplist, PA_PROP_DEVICE_FORM_FACTOR));
    return device;
}
} // namespace

/** @brief How what runs off the GUI thread reaches the server object: cut (on the GUI thread) when it is destroyed. */
struct PulseServerLink
{
    PulseAudioServer *server;
};

namespace {
/** @brief Runs @p call on the GUI thread with the server object @p link leads to, if it still exists. */
template<typename Call>
void postTo(const std::shared_ptr<PulseServerLink> &link, Call call)
{
    postThroughLink(link, &PulseServerLink::server, std::move(call));
}
} // namespace

/** @brief What the pulse-thread callbacks of one context know: whom to post to, for which connection. */
struct ContextTag
{
    // Holding the link rather than the server keeps this pointer valid on the pulse thread even
    // after the server object is gone; whether the server still exists is looked up on the GUI
    // thread.
    std::shared_ptr<PulseServerLink> link;
    quint64 generation;
};

/** @brief The libpulse side of one connection, touched on the client thread only, under the loop's lock. */
struct PulseContextHandle
{
    pa_context *context = nullptr;
    ContextTag *tag = nullptr;
};

/** @brief One answer to "what devices are there", filled by three operations on the pulse thread. */
struct PulseSnapshot
{
    std::shared_ptr<PulseServerLink> link;
    quint64 generation = 0;
    // One count for each of the three queries (server, sources, sinks). It is changed under the
    // loop's lock or on the pulse thread, and whoever brings it to 0 deletes the snapshot.
    int pending = 3;
    bool cancelled = false;
    QList<AudioServerDevice> sources;
    QList<AudioServerDevice> sinks;
    QString defaultSource;
    QString defaultSink;
};

/** @brief The libpulse callbacks: they run on the pulse thread and only post copies. */
struct PulseCallbacks
{
    // The error text is fetched here because the context may be released by the time the queued
    // call runs. The context pointer itself travels only as a value for handleContextState() to
    // store; it is not used on the GUI thread.
    static void contextState(pa_context *context, void *userdata)
    {
        const auto *tag = static_cast<const ContextTag *>(userdata);
        const pa_context_state_t state = pa_context_get_state(context);
        const QString error = PA_CONTEXT_IS_GOOD(state) ? QString() : pulseText(pa_strerror(pa_context_errno(context)));
        postTo(tag->link, [generation = tag->generation, state, error, context](PulseAudioServer *server) {
            server->handleContextState(generation, int(state), error, context);
        });
    }

    // The kind of event and the index are ignored: any change leads to a full new snapshot, and
    // requestRefresh() merges bursts of events.
    static void subscription(pa_context *, pa_subscription_event_type_t, uint32_t, void *userdata)
    {
        const auto *tag = static_cast<const ContextTag *>(userdata);
        postTo(tag->link, [generation = tag->generation](PulseAudioServer *server) { server->requestRefresh(generation); });
    }

    static void serverInfo(pa_context *, const pa_server_info *info, void *userdata)
    {
        auto *snapshot = static_cast<PulseSnapshot *>(userdata);
        // A failed query arrives with null info and still counts as finished, so the default names
        // then stay empty.
        if (info) {
            snapshot->defaultSource = pulseText(info->default_source_name);
            snapshot->defaultSink = pulseText(info->default_sink_name);
        }
    }

    static void sourceInfo(pa_context *, const pa_source_info *info, int eol, void *userdata)
    {
        // libpulse calls this once per source with eol 0, then once more with a non-zero eol and
        // no device: positive at the end of the list, negative on an error.
        if (eol == 0 && info)
            static_cast<PulseSnapshot *>(userdata)->sources.append(sourceDevice(info));
    }

    static void sinkInfo(pa_context *, const pa_sink_info *info, int eol, void *userdata)
    {
        if (eol == 0 && info)
            static_cast<PulseSnapshot *>(userdata)->sinks.append(sinkDevice(info));
    }

    // Called once per operation when it is done or cancelled (the context went away); the last
    // one hands the snapshot over, so a half-filled one is never published.
    static void operationState(pa_operation *operation, void *userdata)
    {
        auto *snapshot = static_cast<PulseSnapshot *>(userdata);
        const pa_operation_state_t state = pa_operation_get_state(operation);
        if (state == PA_OPERATION_RUNNING)
            return;
        if (state == PA_OPERATION_CANCELLED)
            snapshot->cancelled = true;
        // With three queries the count goes 2, 1, 0, in whatever order they finish; only the call
        // that reaches 0 goes on to publish and delete.
        if (--snapshot->pending > 0)
            return;
        if (!snapshot->cancelled) {
            // The lambda takes its own copy because the original is deleted just below, long
            // before the GUI thread gets to the queued call.
            postTo(snapshot->link, [generation = snapshot->generation, copy = *snapshot](PulseAudioServer *server) {
                server->applySnapshot(generation, copy);
            });
        }
        delete snapshot;
    }
};

PulseAudioServer::PulseAudioServer(QObject *parent)
    : AudioServer(parent)
    , m_link(std::make_shared<PulseServerLink>(PulseServerLink{this}))
    , m_reconnectTimer(this)
{
    m_reconnectTimer.setSingleShot(true);
    m_reconnectTimer.setInterval(reconnectIntervalMs);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &PulseAudioServer::connectContext);
}

PulseAudioServer::~PulseAudioServer()
{
    // The context is let go of on the client thread (whenever the loop's lock is free), and the
    // loop with the last of its holders: nothing here waits for the pulse thread.
    dropContext();
    // Calls already queued for this object find a null server and do nothing. Link and object are
    // both touched on the GUI thread here, so no lock is needed.
    m_link->server = nullptr;
}

void PulseAudioServer::start()
{
    if (m_started)
        return;
    m_started = true;
    // Made once and kept across reconnects; connectContext() dereferences it on the client thread,
    // so it must exist before the first connection.
    m_loop = PulseLoop::create();
    connectContext();
}

// The pointer is for use in tasks posted to the client thread. A task posted before dropContext()
// runs ahead of the one that releases the context, so it must be fetched anew for each task and
// not kept.
pa_context *PulseAudioServer::connectedContext() const
{
    return m_contextReady ? m_context : nullptr;
}

void PulseAudioServer::connectContext()
{
    dropContext();
    // Answers carry the number of the connection they belong to: one tagged 1 that arrives after
    // the second connect finds m_generation at 2 and is ignored.
    ++m_generation;
    m_handle = std::make_shared<PulseContextHandle>();
    PulseClientThread::post([handle = m_handle, loop = m_loop, link = m_link, generation = m_generation] {
        // The loop's thread is already running, so the context has to be created and connected
        // under its lock; this also keeps callbacks from running before the handle and tag are
        // filled in.
        PulseLoop::Lock lock(*loop);
        pa_proplist *properties = applicationProperties();
        pa_context *context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop->loop), "Quilm", properties);
        pa_proplist_free(properties);
        if (!context) {
            postTo(link, [generation](PulseAudioServer *server) { server->handleNoContext(generation); });
            return;
        }
        handle->context = context;
        handle->tag = new ContextTag{link, generation};
        pa_context_set_state_callback(context, &PulseCallbacks::contextState, handle->tag);
        pa_context_set_subscribe_callback(context, &PulseCallbacks::subscription, handle->tag);
        // No server name is given, so libpulse picks its default one. Success only means that the
        // attempt has begun; the outcome arrives through contextState().
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
            const QString error = pulseText(pa_strerror(pa_context_errno(context)));
            qCDebug(AppLogger::audio).noquote() << "AudioServer: connection failed:" << error;
            // This may come in addition to a failure reported by the state callback. The first one
            // handled drops m_handle, so the second is ignored and the outage is handled once.
            postTo(link, [generation, error](PulseAudioServer *server) {
                server->handleContextState(generation, PA_CONTEXT_FAILED, error, nullptr);
            });
        }
    });
}

void PulseAudioServer::dropContext()
{
    if (!m_handle)
        return;
    // Moving the handle out makes m_handle null at once, which marks the connection as given up on
    // the GUI thread, while the release itself waits its turn behind tasks posted earlier. A
    // second dropContext() then returns early.
    PulseClientThread::post([handle = std::exchange(m_handle, {}), loop = m_loop] {
        PulseLoop::Lock lock(*loop);
        if (pa_context *context = std::exchange(handle->context, nullptr)) {
            // The callbacks are taken off before disconnecting, because pa_context_disconnect()
            // changes the state and would otherwise report our own hang-up as a lost connection.
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        // (no callback of the context runs after this point; what they posted before is
        // recognised by its generation)
        delete std::exchange(handle->tag, nullptr);
    });
    m_context = nullptr;
    m_contextReady = false;
    // A query cut off with its context publishes nothing, so applySnapshot() would not clear this
    // flag; left set, it would block every refresh on the next connection.
    m_refreshInFlight = false;
    m_refreshAgain = false;
}

void PulseAudioServer::handleNoContext(quint64 generation)
{
    if (generation != m_generation || !m_handle)
        return;
    qCWarning(AppLogger::audio).noquote() << "❌ AudioServer: cannot create a client context";
    m_reconnectTimer.start();
}

void PulseAudioServer::handleContextState(quint64 generation, int state, const QString &error, pa_context *context)
{
    // The generation alone is not enough: dropContext() leaves it unchanged until the next
    // connect, so a null m_handle is what rejects further reports of a connection already given
    // up.
    if (generation != m_generation || !m_handle)
        return;
    if (state == PA_CONTEXT_READY) {
        m_context = context;
        m_contextReady = true;
        m_outageLogged = false;
        qCInfo(AppLogger::audio).noquote() << "AudioServer: connected";
        // Subscribing is posted ahead of the first query, so a change made while the lists are
        // being read raises an event and leads to another snapshot.
        PulseClientThread::post([handle = m_handle, loop = m_loop] {
            PulseLoop::Lock lock(*loop);
            if (!handle->context)
                return;
            const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
            if (pa_operation *operation = pa_context_subscribe(handle->context, mask, nullptr, nullptr))
                pa_operation_unref(operation);
        });
        requestRefresh(generation);
        return;
    }
    // The steps on the way to ready, such as connecting or authorizing, also count as good and
    // need no action.
    if (PA_CONTEXT_IS_GOOD(pa_context_state_t(state)))
        return;

    // Retried every second while no server answers: said once per outage.
    if (!m_outageLogged)
        qCWarning(AppLogger::audio).noquote() << "❌ AudioServer: connection lost:" << error;
    else
        qCDebug(AppLogger::audio).noquote() << "AudioServer: still no connection:" << error;
    m_outageLogged = true;
    dropContext();
    const bool wasReady = m_ready;
    // Cleared before the lists are emptied, so slots of the change signals already see isReady()
    // as false. readyChanged(false) is sent only if a snapshot had been applied, not for each
    // failed retry.
    m_ready = false;
    setLists({}, {}, {}, {});
    if (wasReady)
        emit readyChanged(false);
    m_reconnectTimer.start();
}

void PulseAudioServer::requestRefresh(quint64 generation)
{
    if (generation != m_generation || !m_contextReady)
        return;
    // One query runs at a time. Five events during it only set the flag five times, and
    // applySnapshot() then asks once more, which covers all of them.
    if (m_refreshInFlight) {
        m_refreshAgain = true;
        return;
    }
    m_refreshInFlight = true;
    m_refreshAgain = false;

    auto *snapshot = new PulseSnapshot;
    snapshot->link = m_link;
    snapshot->generation = generation;
    PulseClientThread::post([handle = m_handle, loop = m_loop, snapshot] {
        PulseLoop::Lock lock(*loop);
        // (a context dropped meanwhile asks nothing: the snapshot is given up)
        pa_context *context = handle->context;
        // The state callbacks are set further down, after the queries are issued; the lock held
        // here keeps the pulse thread from finishing a query in between.
        pa_operation *operations[] = {
            context ? pa_context_get_server_info(context, &PulseCallbacks::serverInfo, snapshot) : nullptr,
            context ? pa_context_get_source_info_list(context, &PulseCallbacks::sourceInfo, snapshot) : nullptr,
            context ? pa_context_get_sink_info_list(context, &PulseCallbacks::sinkInfo, snapshot) : nullptr,
        };
        for (pa_operation *operation : operations) {
            if (!operation) {
                // A query that could not be issued will get no callback, so it is counted off
                // here. Its mark also keeps the remaining queries from publishing an incomplete
                // snapshot.
                snapshot->cancelled = true;
                if (--snapshot->pending == 0)
                    delete snapshot;
                continue;
            }
            pa_operation_set_state_callback(operation, &PulseCallbacks::operationState, snapshot);
            pa_operation_unref(operation);
        }
    });
}

void PulseAudioServer::applySnapshot(quint64 generation, const PulseSnapshot &snapshot)
{
    if (generation != m_generation)
        return;
    m_refreshInFlight = false;
    qCDebug(AppLogger::audio).noquote() << QStringLiteral("AudioServer: %1 sources, %2 sinks, default source %3, default sink %4")
                                               .arg(snapshot.sources.size()).arg(snapshot.sinks.size())
                                               .arg(snapshot.defaultSource, snapshot.defaultSink);
    setLists(snapshot.sources, snapshot.sinks, snapshot.defaultSource, snapshot.defaultSink);
    // Ready means that a first snapshot is in place, not merely that the context is connected; the
    // lists are therefore filled before readyChanged(true) is sent.
    if (!m_ready) {
        m_ready = true;
        emit readyChanged(true);
    }
    if (m_refreshAgain)
        requestRefresh(generation);
}

void PulseAudioServer::setLists(QList<AudioServerDevice> sources, QList<AudioServerDevice> sinks, QString defaultSource, QString defaultSink)
{
    // Compared before the members are overwritten. All four are then stored before either signal,
    // so a slot reads one consistent state, and an unchanged snapshot or a repeated failure with
    // empty lists sends nothing.
    const bool devicesDiffer = sources != m_sources || sinks != m_sinks;
    const bool defaultsDiffer = defaultSource != m_defaultSource || defaultSink != m_defaultSink;
    m_sources = std::move(sources);
    m_sinks = std::move(sinks);
    m_defaultSource = std::move(defaultSource);
    m_defaultSink = std::move(defaultSink);
    if (devicesDiffer)
        emit devicesChanged();
    if (defaultsDiffer)
        emit defaultsChanged();
}

std::unique_ptr<AudioRecordStream> PulseAudioServer::createRecordStream(const QString &device, const QString &streamName)
{
    return std::make_unique<PulseRecordStream>(this, device, streamName);
}

AudioServerProbe PulseAudioServer::probe(int timeoutMs) const
{
    return probeServer(timeoutMs);
}

namespace {
/** @brief The state of one probe, filled by callbacks of its private main loop. */
struct ProbeState
{
    // The done flags are set even when a query fails, so waiting ends on any answer; the text
    // fields and usableSource then simply keep their initial values.
    bool serverInfoDone = false;
    bool sourcesDone = false;
    bool sinkDone = false;
    QString defaultSource;
    QString defaultSink;
    QString monitor;
    bool usableSource = false;
};
} // namespace

AudioServerProbe PulseAudioServer::probeServer(int timeoutMs)
{
    AudioServerProbe result;
    const QDeadlineTimer deadline(timeoutMs);
    pa_mainloop *loop = pa_mainloop_new();
    pa_proplist *properties = applicationProperties();
    pa_context *context = pa_context_new_with_proplist(pa_mainloop_get_api(loop), "Quilm probe", properties);
    pa_proplist_free(properties);

    // One step of the private loop, never waiting past the deadline.
    const auto runUntil = [&](auto done) {
        // The condition is tested before the time, so an answer already received counts even at
        // the deadline. False means that time ran out or the loop failed.
        while (!done()) {
            const qint64 remainingMs = deadline.remainingTime();
            if (remainingMs == 0)
                return false;
            // pa_mainloop_prepare() takes microseconds: 1500 ms left becomes 1500000. The
            // remaining time is read anew on each round, so several short waits together stay
            // within the one deadline.
            if (pa_mainloop_prepare(loop, int(remainingMs * 1000)) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
                return false;
        }
        return true;
    };

    ProbeState state;
    bool connected = false;
    // Autospawn is turned off so that asking whether a server answers does not itself start one.
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        connected = runUntil([&] {
            const pa_context_state_t s = pa_context_get_state(context);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        }) && pa_context_get_state(context) == PA_CONTEXT_READY;
    }
    if (!connected) {
        result.error = context ? pulseText(pa_strerror(pa_context_errno(context))) : QStringLiteral("no client context");
        // When time simply ran out, the context has no failure of its own to name, so the text is
        // replaced.
        if (result.error.isEmpty() || deadline.hasExpired())
            result.error = QStringLiteral("the audio server did not answer in time");
    } else {
        const auto release = [](pa_operation *operation) {
            if (operation)
                pa_operation_unref(operation);
        };
        release(pa_context_get_server_info(context, [](pa_context *, const pa_server_info *info, void *userdata) {
            auto *s = static_cast<ProbeState *>(userdata);
            if (info) {
                s->defaultSource = pulseText(info->default_source_name);
                s->defaultSink = pulseText(info->default_sink_name);
            }
            s->serverInfoDone = true;
        }, &state));
        release(pa_context_get_source_info_list(context, [](pa_context *, const pa_source_info *info, int eol, void *userdata) {
            auto *s = static_cast<ProbeState *>(userdata);
            if (eol != 0)
                s->sourcesDone = true;
            else if (info && info->monitor_of_sink == PA_INVALID_INDEX)
                s->usableSource = true;
        }, &state));
        // Both queries are already under way and are waited for together; their order of arrival
        // does not matter.
        result.serverAnswered = runUntil([&] { return state.serverInfoDone && state.sourcesDone; });
        // The monitor can only be asked for once the default sink's name is known, hence this
        // second round. If it fails or runs out of time, serverAnswered stays true and the monitor
        // name stays empty.
        if (result.serverAnswered && !state.defaultSink.isEmpty()) {
            const QByteArray sink = state.defaultSink.toUtf8();
            release(pa_context_get_sink_info_by_name(context, sink.constData(), [](pa_context *, const pa_sink_info *info, int eol, void *userdata) {
                auto *s = static_cast<ProbeState *>(userdata);
                if (eol != 0)
                    s->sinkDone = true;
                else if (info)
                    s->monitor = pulseText(info->monitor_source_name);
            }, &state));
            runUntil([&] { return state.sinkDone; });
        }
        if (!result.serverAnswered)
            result.error = QStringLiteral("the audio server did not answer in time");
        result.hasUsableSource = state.usableSource;
        result.defaultSourceName = state.defaultSource;
        result.defaultSinkMonitorName = state.monitor;
        result.defaultSinkHasMonitor = !state.monitor.isEmpty();
    }

    // Released while state is still in scope, as unfinished queries hold its address; the context
    // goes before the loop whose API it uses.
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    return result;
}
