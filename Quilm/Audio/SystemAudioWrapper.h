#pragma once

#include "AudioBuffer.h"

#include <QObject>
#include <functional>

class AudioServer;
class SystemAudioHandler;

/**
 * @brief A thin façade over one system-audio handler that mirrors its state. Nothing in the
 * application creates one; the live path uses the handler through the microphone capture.
 */
class SystemAudioWrapper : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isCapturing READ isCapturing NOTIFY isCapturingChanged)
    Q_PROPERTY(QString selectedContent READ selectedContent NOTIFY selectedContentChanged)
    Q_PROPERTY(QString permissionStatus READ permissionStatus NOTIFY permissionStatusChanged)

public:
    explicit SystemAudioWrapper(AudioServer *server, QObject *parent = nullptr);

    void requestPermissionAndStart();
    void stopCapture();

    [[nodiscard]] bool isCapturing() const { return m_isCapturing; }
    [[nodiscard]] QString selectedContent() const { return m_selectedContent; }
    [[nodiscard]] QString permissionStatus() const { return m_permissionStatus; }
    [[nodiscard]] SystemAudioHandler *actualHandler() const { return m_actualHandler; }

    /** @brief Also installed on the wrapped handler. */
    void setOnAudioBuffer(std::function<void(const AudioBuffer &)> callback);
    /** @brief Also installed on the wrapped handler. */
    void setOnPermissionError(std::function<void(const QString &)> callback);

signals:
    void isCapturingChanged();
    void selectedContentChanged();
    void permissionStatusChanged();

private:
    void follow();

    SystemAudioHandler *m_actualHandler;
    bool m_isCapturing = false;
    QString m_selectedContent = QStringLiteral("Not selected");
    QString m_permissionStatus = QStringLiteral("unknown");
};
