#pragma once

#include "AudioServer.h"

#include <QTimer>
#include <memory>

struct pa_context;
struct PulseContextHandle;
struct PulseLoop;
struct PulseServerLink;
struct PulseSnapshot;

/**
 * @brief The audio server over libpulse's threaded main loop; works with PulseAudio and with
 * PipeWire's pulse server.
 *
 * Every call into libpulse runs on the client thread (PulseClientThread), in the order it was
 * asked for: the GUI thread never takes the loop's lock, so a pulse thread held up does not hold
 * the window. Callbacks of the pulse thread, and the client thread, only copy what they were given
 * and post it to this object with a queued call; every member is read and written on the GUI
 * thread. An answer for a connection given up since is recognised by its generation and dropped.
 */
class PulseAudioServer : public AudioServer
{
    Q_OBJECT

public:
    explicit PulseAudioServer(QObject *parent = nullptr);
    ~PulseAudioServer() override;

    void start() override;
    [[nodiscard]] bool isReady() const override { return m_ready; }
    [[nodiscard]] QList<AudioServerDevice> sources() const override { return m_sources; }
    [[nodiscard]] QList<AudioServerDevice> sinks() const override { return m_sinks; }
    [[nodiscard]] QString defaultSourceName() const override { return m_defaultSource; }
    [[nodiscard]] QString defaultSinkName() const override { return m_defaultSink; }
    [[nodiscard]] std::unique_ptr<AudioRecordStream> createRecordStream(const QString &device, const QString &streamName) override;
    [[nodiscard]] AudioServerProbe probe(int timeoutMs = 2000) const override;

    /** @brief The probe on a private, non-threaded main loop; callable from any thread. */
    static AudioServerProbe probeServer(int timeoutMs);

    /** @brief For the streams: the loop and the connected context (null while not connected). */
    [[nodiscard]] std::shared_ptr<PulseLoop> loop() const { return m_loop; }
    [[nodiscard]] pa_context *connectedContext() const;

private:
    friend struct PulseCallbacks;

    void connectContext();
    void dropContext();
    void handleNoContext(quint64 generation);
    void handleContextState(quint64 generation, int state, const QString &error, pa_context *context);
    void requestRefresh(quint64 generation);
    void applySnapshot(quint64 generation, const PulseSnapshot &snapshot);
    void setLists(QList<AudioServerDevice> sources, QList<AudioServerDevice> sinks, QString defaultSource, QString defaultSink);

    std::shared_ptr<PulseLoop> m_loop;
    /** How what runs off the GUI thread reaches this object: cut when it is destroyed. */
    std::shared_ptr<PulseServerLink> m_link;
    /** The libpulse side of the current connection (touched on the client thread only); null once dropped. */
    std::shared_ptr<PulseContextHandle> m_handle;
    /** The current connection's context, once it said it is ready. */
    pa_context *m_context = nullptr;
    quint64 m_generation = 0;
    bool m_started = false;
    bool m_contextReady = false;
    bool m_ready = false;
    /** The loss of the connection was logged: the retries of the same outage are not. */
    bool m_outageLogged = false;
    bool m_refreshInFlight = false;
    bool m_refreshAgain = false;
    QTimer m_reconnectTimer;

    QList<AudioServerDevice> m_sources;
    QList<AudioServerDevice> m_sinks;
    QString m_defaultSource;
    QString m_defaultSink;
};
