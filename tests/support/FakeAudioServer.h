#pragma once

#include <QCoreApplication>

#include "AudioServer.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QVector>

class FakeRecordStream;

/**
 * @brief An audio server of scripted devices, so capture and dictation logic runs without a sound
 * server: tests add and remove sources and sinks, change the defaults, and feed each open record
 * stream from a vector of samples. Everything happens on the calling thread.
 */
class FakeAudioServer : public AudioServer
{
    Q_OBJECT

public:
    using AudioServer::AudioServer;

    void start() override;
    [[nodiscard]] bool isReady() const override { return m_ready; }
    [[nodiscard]] QList<AudioServerDevice> sources() const override { return m_sources; }
    [[nodiscard]] QList<AudioServerDevice> sinks() const override { return m_sinks; }
    [[nodiscard]] QString defaultSourceName() const override { return m_defaultSource; }
    [[nodiscard]] QString defaultSinkName() const override { return m_defaultSink; }
    [[nodiscard]] std::unique_ptr<AudioRecordStream> createRecordStream(const QString &device, const QString &streamName) override;
    [[nodiscard]] AudioServerProbe probe(int timeoutMs = 2000) const override;

    /** @brief Adds a microphone; the first one becomes the default source. */
    void addSource(const QString &name, const QString &description = {});
    /** @brief Adds an output with its monitor source "<name>.monitor"; the first becomes the default sink. */
    void addSink(const QString &name, const QString &description = {});
    /** @brief Removes a source or sink (and a sink's monitor); streams on it fail as on a real server. */
    void removeDevice(const QString &name);
    void setDefaultSource(const QString &name);
    void setDefaultSink(const QString &name);
    /** @brief A server that does not answer: not ready, empty lists, probes fail; streams fail to start. */
    void setAnswering(bool answering);
    /** @brief When set, the next stream started on @p device fails with @p reason. */
    void failNextStart(const QString &device, const QString &reason);

    /** @brief The running streams on @p device (the default source or sink monitor resolved). */
    [[nodiscard]] QList<FakeRecordStream *> streamsOn(const QString &device) const;
    /** @brief Every stream created so far that is still alive, in creation order. */
    [[nodiscard]] QList<FakeRecordStream *> streams() const;

private:
    friend class FakeRecordStream;
    [[nodiscard]] bool hasSource(const QString &name) const;

    QList<AudioServerDevice> m_sources;
    QList<AudioServerDevice> m_sinks;
    QString m_defaultSource;
    QString m_defaultSink;
    bool m_ready = false;
    bool m_answering = true;
    quint32 m_nextIndex = 1;
    QHash<QString, QString> m_failNext;
    QList<QPointer<FakeRecordStream>> m_streams;
};

/** @brief A record stream of FakeAudioServer, fed by the test. */
class FakeRecordStream : public AudioRecordStream
{
    Q_OBJECT

public:
    FakeRecordStream(FakeAudioServer *server, const QString &device);

    void start() override;
    void stop() override;
    /** @brief Fed samples are delivered at once: nothing is held back; @p done follows from the event loop. */
    void flush(std::function<void()> done) override { QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(done), Qt::QueuedConnection); }
    [[nodiscard]] State state() const override { return m_state; }
    [[nodiscard]] QString requestedDevice() const override { return m_requested; }
    [[nodiscard]] QString deviceName() const override { return m_connected; }

    /**
     * @brief Delivers @p samples as whole blocks of @p blockFrames (the last one may be short),
     * with capture times advancing by the blocks' length from @p start (now when invalid).
     */
    void feed(const QVector<float> &samples, int blockFrames = 1024, QDateTime start = {});
    /** @brief Ends the running stream as a server would (device gone). */
    void fail(const QString &reason);

private:
    QPointer<FakeAudioServer> m_server;
    QString m_requested;
    QString m_connected;
    State m_state = State::Idle;
};
