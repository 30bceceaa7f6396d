#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

class ModelDownloadManager;
class SettingsManager;
class TranscriberPool;

/**
 * @brief What the settings page does with the speech models: switches the recognizer to another
 * downloaded model (one switch at a time, the page blocked meanwhile), starts downloads and
 * deletes a downloaded model after the user confirmed.
 *
 * The model in use is never deleted from under the recognizer: deleting it first switches to the
 * first other downloaded model of the catalogue and deletes only once that switch succeeded; with
 * no other model downloaded, or when the switch fails, the model stays and @c deleteRefused is set.
 * GUI thread only.
 */
class SpeechModelSelection : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    /** @brief A model switch is running: the page ignores input and shows its overlay. */
    Q_PROPERTY(bool isSwitchingModel READ isSwitchingModel NOTIFY isSwitchingModelChanged)
    /** @brief Id of the model the delete confirmation asks about; empty when none. */
    Q_PROPERTY(QString modelToDelete READ modelToDelete NOTIFY modelToDeleteChanged)
    /** @brief Display name of @c modelToDelete. */
    Q_PROPERTY(QString modelToDeleteName READ modelToDeleteName NOTIFY modelToDeleteChanged)
    /** @brief The last confirmed deletion was refused, since the model is in use and could not be replaced. */
    Q_PROPERTY(bool deleteRefused READ deleteRefused NOTIFY deleteRefusedChanged)

public:
    /** @brief Works on the shared recognizer holder, speech-model folders and settings. */
    explicit SpeechModelSelection(QObject *parent = nullptr);
    /** @brief Works on the given services (tests). */
    SpeechModelSelection(TranscriberPool *pool, ModelDownloadManager *downloads, SettingsManager *settings,
                         QObject *parent = nullptr);

    [[nodiscard]] bool isSwitchingModel() const { return m_isSwitchingModel; }
    [[nodiscard]] QString modelToDelete() const { return m_modelToDelete; }
    [[nodiscard]] QString modelToDeleteName() const;
    [[nodiscard]] bool deleteRefused() const { return m_deleteRefused; }

    /** @brief Switches to @p modelId; ignored when it is not downloaded, already in use or a switch runs. */
    Q_INVOKABLE void selectModel(const QString &modelId);
    /** @brief Starts the download of @p modelId; its state shows through the download manager. */
    Q_INVOKABLE void downloadModel(const QString &modelId);
    /** @brief A row's delete action: remembers @p modelId for the confirmation. */
    Q_INVOKABLE void requestDelete(const QString &modelId);
    /** @brief The confirmation's "delete". */
    Q_INVOKABLE void deleteConfirmedModel();
    /** @brief The confirmation's "cancel": forgets the model, deletes nothing. */
    Q_INVOKABLE void cancelDelete();
    /** @brief Bytes in the folder of @p modelId; 0 when there is none. */
    [[nodiscard]] Q_INVOKABLE qint64 downloadedSize(const QString &modelId) const;

Q_SIGNALS:
    void isSwitchingModelChanged();
    void modelToDeleteChanged();
    void deleteRefusedChanged();
    /** @brief A switch the page started has ended; @p error is empty on success. */
    void switchFinished(const QString &modelId, const QString &error);
    /** @brief The model's folder was removed (@p ok) or its removal failed or was refused. */
    void deleteFinished(const QString &modelId, bool ok);

private:
    TranscriberPool &pool() const;
    ModelDownloadManager &downloads() const;
    SettingsManager &settings() const;
    /** Starts the switch; @p then runs with the error text (empty on success) once it ended. */
    bool startSwitch(const QString &modelId, std::function<void(const QString &)> then);
    void removeModel(const QString &modelId);
    void refuseDelete(const QString &modelId, const char *reason);
    void setSwitching(bool switching);
    void setModelToDelete(const QString &modelId);
    void setDeleteRefused(bool refused);

    QPointer<TranscriberPool> m_pool;
    QPointer<ModelDownloadManager> m_downloads;
    QPointer<SettingsManager> m_settings;
    bool m_isSwitchingModel = false;
    QString m_modelToDelete;
    bool m_deleteRefused = false;
};
