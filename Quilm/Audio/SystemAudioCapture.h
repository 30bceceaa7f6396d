#pragma once

#include <QObject>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>

/** @brief What the system-audio side reports as its content while no output is being captured. */
inline const QString systemAudioNotSelected = QStringLiteral("Not selected");

class AudioServer;
class AudioRecordStream;

/**
 * @brief The computer's own audio output as mono blocks at 48000 Hz: a record stream on a monitor
 * source of the audio server. Started on the default sink's monitor it follows the default sink
 * when the user switches outputs. GUI thread only.
 */
class SystemAudioCapture : public QObject
{
    Q_OBJECT
    /** @brief True from the start request until stop, a failed start or the stream's end. */
    Q_PROPERTY(bool isCapturing READ isCapturing NOTIFY isCapturingChanged)
    /** @brief "Screen Audio" while a stream runs, "Not selected" after stop. */
    Q_PROPERTY(QString selectedContent READ selectedContent NOTIFY selectedContentChanged)

public:
    explicit SystemAudioCapture(AudioServer *server, QObject *parent = nullptr);
    ~SystemAudioCapture() override;

    /**
     * @brief Starts a stream on @p monitorSource; @p done runs once the start has succeeded or
     * failed (failures also go to onPermissionError).
     */
    void startCapture(const QString &monitorSource, std::function<void()> done = {});
    void stopCapture();
    /** @brief Delivers what the stream has captured and not yet delivered, then calls @p done (from the event loop). */
    void flush(std::function<void()> done);

    [[nodiscard]] bool isCapturing() const { return m_isCapturing; }
    [[nodiscard]] QString selectedContent() const { return m_selectedContent; }
    /** @brief The monitor source being recorded; empty while idle. */
    [[nodiscard]] QString monitorSource() const { return m_monitorSource; }
    /** @brief Blocks received since the last start. */
    [[nodiscard]] int bufferCount() const { return m_bufferCount; }

    /** @brief Each mono block, 48000 Hz, and when its last sample was captured. */
    std::function<void(const QVector<float> &, const QDateTime &)> onAudioBuffer;
    /** @brief Start failures, "Failed to start: " + the reason. */
    std::function<void(const QString &)> onPermissionError;
    /** @brief A running stream ended by itself (device gone, stream killed, server gone). */
    std::function<void(const QString &)> onStreamStopped;

signals:
    void isCapturingChanged();
    void selectedContentChanged();

private:
    void openStream(const QString &monitorSource);
    void handleStarted();
    void handleSamples(const QVector<float> &samples, const QDateTime &captureTime);
    void handleFailure(const QString &reason);
    void followDefaultSink();
    void finishStart();
    void setCapturing(bool capturing);
    void setSelectedContent(const QString &content);

    AudioServer *m_server;
    std::unique_ptr<AudioRecordStream> m_stream;
    QString m_monitorSource;
    bool m_followsDefaultSink = false;
    bool m_isCapturing = false;
    bool m_starting = false;
    QString m_selectedContent = QStringLiteral("Not selected");
    int m_bufferCount = 0;
    std::function<void()> m_startDone;
};
