#pragma once

#include "AudioBuffer.h"
#include "PermissionTypes.h"

#include <QFuture>
#include <QObject>
#include <functional>

class AudioServer;
class SystemAudioCapture;

/**
 * @brief Decides whether system audio can be captured and captures it: checks the "screen
 * recording" permission (on this desktop: the default output has a monitor), asks for it when
 * undecided, and records the default output's monitor as blocks with source "speaker".
 * Every reason for not capturing goes to onPermissionError as a short English text. GUI thread only.
 */
class SystemAudioHandler : public QObject
{
    Q_OBJECT
    /** @brief True while the stream runs; cleared by stop and when the stream ends by itself. */
    Q_PROPERTY(bool isCapturing READ isCapturing NOTIFY isCapturingChanged)
    /** @brief "Screen Audio" while capturing, else "Not selected". */
    Q_PROPERTY(QString selectedContent READ selectedContent NOTIFY selectedContentChanged)
    /** @brief The last screen-recording state this handler saw, as its raw text. */
    Q_PROPERTY(QString permissionStatus READ permissionStatusText NOTIFY permissionStatusChanged)

public:
    static constexpr int maxPermissionRetries = 5;

    /** @brief Where new handlers get their permission probe, request and settings opener from. */
    struct PermissionHooks
    {
        std::function<QFuture<PermissionState>()> checkScreenRecordingStatus;
        std::function<QFuture<bool>()> requestScreenRecordingAccess;
        std::function<void()> openScreenRecordingSettings;
    };
    /** @brief Hooks for handlers created from now on (tests); empty hooks restore the permission service. */
    static void setDefaultPermissionHooks(PermissionHooks hooks);

    explicit SystemAudioHandler(AudioServer *server, QObject *parent = nullptr);
    ~SystemAudioHandler() override;

    /** @brief Whether a start may ask the user (a permission request, the desktop's settings). */
    enum class Asking { MayAskUser, Never };
    /**
     * @brief Permission check, then the stream; @p done runs when the attempt is over. A start the
     * user did not ask for (a reopening after a lost stream) passes Asking::Never: it then opens
     * nothing on the screen and only reports why it could not start. Without a connected audio
     * server no permission is asked for either: there is nothing to grant.
     */
    void requestPermissionAndStart(std::function<void()> done = {}, Asking asking = Asking::MayAskUser);
    /** @brief Finds the default output's monitor and starts on it. */
    void selectEntireScreen(std::function<void()> done = {});
    /** @brief Starts the stream on @p monitorSource. */
    void startCapture(const QString &monitorSource, std::function<void()> done = {});
    /** @brief Stops the stream; an attempt still running is abandoned (its @c done still runs). */
    void stopCapture();
    /** @brief Delivers what the stream has captured and not yet delivered, then calls @p done (from the event loop). */
    void flush(std::function<void()> done);

    [[nodiscard]] bool isCapturing() const { return m_isCapturing; }
    [[nodiscard]] QString selectedContent() const { return m_selectedContent; }
    [[nodiscard]] PermissionState permissionStatus() const { return m_permissionStatus; }
    [[nodiscard]] QString permissionStatusText() const { return rawValue(m_permissionStatus); }
    [[nodiscard]] SystemAudioCapture *audioCapture() const { return m_audioCapture; }

    std::function<void(const AudioBuffer &)> onAudioBuffer;
    std::function<void(const QString &)> onPermissionError;
    /** @brief The running stream ended by itself; the reason is English. */
    std::function<void(const QString &)> onStreamStopped;

    /** @brief The permission probe; by default the shared permission service's. */
    std::function<QFuture<PermissionState>()> checkScreenRecordingStatus;
    /** @brief The permission request; by default the shared permission service's. */
    std::function<QFuture<bool>()> requestScreenRecordingAccess;
    /** @brief Opens the desktop's sound settings; by default the settings launcher's. */
    std::function<void()> openScreenRecordingSettings;

signals:
    void isCapturingChanged();
    void selectedContentChanged();
    void permissionStatusChanged();

private:
    QFuture<PermissionState> statusCheck();
    void handleStatus(quint64 attempt, PermissionState status, std::function<void()> done, Asking asking);
    void queryContent(quint64 attempt, int number, std::function<void()> done);
    void reportError(const QString &message);
    void setCapturing(bool capturing);
    void setSelectedContent(const QString &content);
    void setPermissionStatus(PermissionState status);

    AudioServer *m_server;
    SystemAudioCapture *m_audioCapture;
    bool m_isCapturing = false;
    QString m_selectedContent = QStringLiteral("Not selected");
    PermissionState m_permissionStatus = PermissionState::Unknown;
    int m_permissionRetryCount = 0;
    QFuture<PermissionState> m_statusCheck;
    /** @brief Bumped by stop: continuations of an older attempt end without starting anything. */
    quint64 m_attempt = 0;
};
