#include "SpeechModelSelection.h"

#include "AppLogger.h"
#include "ModelDownloadManager.h"
#include "SettingsManager.h"
#include "TranscriberPool.h"
#include "WhisperModelInfo.h"

#include <QFuture>

SpeechModelSelection::SpeechModelSelection(QObject *parent)
    : SpeechModelSelection(nullptr, nullptr, nullptr, parent)
{
}

SpeechModelSelection::SpeechModelSelection(TranscriberPool *pool, ModelDownloadManager *downloads,
                                           SettingsManager *settings, QObject *parent)
    : QObject(parent)
    , m_pool(pool)
    , m_downloads(downloads)
    , m_settings(settings)
{
}

TranscriberPool &SpeechModelSelection::pool() const
{
    return m_pool ? *m_pool : TranscriberPool::shared();
}

ModelDownloadManager &SpeechModelSelection::downloads() const
{
    return m_downloads ? *m_downloads : ModelDownloadManager::shared();
}

SettingsManager &SpeechModelSelection::settings() const
{
    return m_settings ? *m_settings : SettingsManager::shared();
}

QString SpeechModelSelection::modelToDeleteName() const
{
    for (const WhisperModelInfo &model : WhisperModelInfo::availableModels()) {
        if (model.id == m_modelToDelete)
            return model.displayName;
    }
    return m_modelToDelete;
}

void SpeechModelSelection::selectModel(const QString &modelId)
{
    if (!downloads().isDownloaded(modelId) || settings().selectedModelId() == modelId)
        return;
    startSwitch(modelId, {});
}

bool SpeechModelSelection::startSwitch(const QString &modelId, std::function<void(const QString &)> then)
{
    if (m_isSwitchingModel)
        return false;
    setSwitching(true);
    QPointer<SpeechModelSelection> self(this);
    const auto finish = [self, modelId, then = std::move(then)](const QString &error) {
        if (!error.isEmpty())
            qCWarning(AppLogger::recognizer()).noquote() << QStringLiteral("❌ Model switch failed: %1").arg(error);
        if (!self)
            return;
        // The holder let go of the model in use before it tried the new one: load the one still
        // selected again, so a failed switch does not leave the user without a recognizer.
        if (!error.isEmpty() && self->downloads().isDownloaded(self->settings().selectedModelId()))
            self->pool().loadSelectedModel();
        self->setSwitching(false);
        Q_EMIT self->switchFinished(modelId, error);
        if (then)
            then(error);
    };
    // A switch can end before its continuation is attached (a damaged file fails at once), and the
    // continuation would then run inside this call. It always ends on a later turn of the event
    // loop, so every caller sees the switch begin before it ends.
    pool().switchModel(modelId).then(this, [self, finish](const QString &error) {
        QMetaObject::invokeMethod(self.data(), [finish, error] { finish(error); }, Qt::QueuedConnection);
    });
    return true;
}

void SpeechModelSelection::downloadModel(const QString &modelId)
{
    // A failure shows on the model's row, with its download button again.
    downloads().startDownload(modelId);
}

void SpeechModelSelection::requestDelete(const QString &modelId)
{
    setDeleteRefused(false);
    setModelToDelete(modelId);
}

void SpeechModelSelection::cancelDelete()
{
    setModelToDelete(QString());
}

void SpeechModelSelection::deleteConfirmedModel()
{
    const QString doomed = m_modelToDelete;
    if (doomed.isEmpty())
        return;
    setModelToDelete(QString());
    setDeleteRefused(false);

    if (doomed != settings().selectedModelId()) {
        removeModel(doomed);
        return;
    }
    // The recognizer holds this model: it moves to another one first, and the folder goes only
    // once the recognizer no longer needs it.
    QString replacement;
    for (const WhisperModelInfo &model : WhisperModelInfo::availableModels()) {
        if (model.id != doomed && downloads().isDownloaded(model.id)) {
            replacement = model.id;
            break;
        }
    }
    if (replacement.isEmpty()) {
        refuseDelete(doomed, "it is the only speech model installed");
        return;
    }
    QPointer<SpeechModelSelection> self(this);
    const bool started = startSwitch(replacement, [self, doomed](const QString &error) {
        if (!self)
            return;
        if (!error.isEmpty() || self->settings().selectedModelId() == doomed)
            self->refuseDelete(doomed, "the switch to another model failed");
        else
            self->removeModel(doomed);
    });
    if (!started)
        refuseDelete(doomed, "another model switch is running");
}

void SpeechModelSelection::removeModel(const QString &modelId)
{
    const Result<void> deleted = downloads().deleteModel(modelId);
    if (!deleted)
        qCWarning(AppLogger::recognizer()).noquote() << "❌ Delete failed:" << deleted.error().message;
    downloads().refreshDownloadedModels();
    Q_EMIT deleteFinished(modelId, deleted.ok());
}

void SpeechModelSelection::refuseDelete(const QString &modelId, const char *reason)
{
    qCInfo(AppLogger::recognizer()).noquote()
        << QStringLiteral("Kept speech model %1 in use: %2").arg(modelId, QLatin1String(reason));
    setDeleteRefused(true);
    Q_EMIT deleteFinished(modelId, false);
}

qint64 SpeechModelSelection::downloadedSize(const QString &modelId) const
{
    return downloads().getModelSize(modelId);
}

void SpeechModelSelection::setSwitching(bool switching)
{
    if (m_isSwitchingModel == switching)
        return;
    m_isSwitchingModel = switching;
    Q_EMIT isSwitchingModelChanged();
}

void SpeechModelSelection::setModelToDelete(const QString &modelId)
{
    if (m_modelToDelete == modelId)
        return;
    m_modelToDelete = modelId;
    Q_EMIT modelToDeleteChanged();
}

void SpeechModelSelection::setDeleteRefused(bool refused)
{
    if (m_deleteRefused == refused)
        return;
    m_deleteRefused = refused;
    Q_EMIT deleteRefusedChanged();
}
