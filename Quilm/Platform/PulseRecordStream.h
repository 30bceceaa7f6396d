#pragma once

#include "AudioRecordStream.h"

#include <QPointer>
#include <memory>

class PulseAudioServer;
struct PulseLoop;
struct pa_stream;

/**
 * @brief A libpulse record stream: float32, 48000 Hz, mono, the server converting from the
 * device's own format. It is pinned to its source (not moved elsewhere by the server), so an
 * unplugged device or a killed stream ends it with failed().
 */
class PulseRecordStream : public AudioRecordStream
{
    Q_OBJECT

public:
    PulseRecordStream(PulseAudioServer *server, QString device, QString streamName);
    ~PulseRecordStream() override;

    void start() override;
    void stop() override;
    [[nodiscard]] State state() const override { return m_state; }
    [[nodiscard]] QString requestedDevice() const override { return m_device; }
    [[nodiscard]] QString deviceName() const override { return m_deviceName; }

private:
    friend struct PulseStreamCallbacks;

    void release();
    void fail(const QString &reason);
    void handleReady(quint64 connection, const QString &deviceName);
    void handleSamples(quint64 connection, const QVector<float> &samples, const QDateTime &time);
    void handleFailure(quint64 connection, const QString &reason);

    QPointer<PulseAudioServer> m_server;
    std::shared_ptr<PulseLoop> m_loop;
    QString m_device;
    QString m_streamName;
    QString m_deviceName;
    pa_stream *m_stream = nullptr;
    struct StreamTag *m_tag = nullptr;
    quint64 m_connection = 0;
    State m_state = State::Idle;
};
