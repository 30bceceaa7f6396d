/*
 * Keeps a folder of GGUF model files: it scans the folder, downloads catalogue entries into it,
 * deletes files, and works out which file is in use. The fixed catalogue supplies the ids, display
 * names and order on which the rest relies. The installed list is what the last scan found, so
 * code that adds or removes a file rescans afterwards, and the effective selection is derived from
 * that list and the saved setting at each call. The name of the model being downloaded doubles as
 * the busy mark that admits one transfer at a time. Outcomes travel through a future, which
 * startDownload() turns into per-model error texts.
 */
#include "LocalModelManager.h"

#include "AppDataFolder.h"
#include "AppLogger.h"
#include "BundleInfo.h"
#include "FileDownload.h"
#include "SettingsManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QRegularExpression>

const QList<LocalModelInfo> &LocalModelInfo::recommendedModels()
{
    // The order is a preference: effectiveSelectedFilename() takes the first installed entry from
    // the top. Display names must stay unique, because download state and errors are keyed by
    // them, and entry() returns the first match for an id.
    static const QList<LocalModelInfo> models{
        {QStringLiteral("ravelquant/Qwen_Qwen3-4B-GGUF"), QStringLiteral("Qwen_Qwen3-4B-Q4_K_M.gguf"), QStringLiteral("Qwen 3 4B"),
         2'500'000'000, 4, 5, 5, QStringLiteral("Recommended"),
         QStringLiteral("Alibaba Qwen 3. 119 languages. Best multilingual quality.")},
        {QStringLiteral("google/gemma-3-4b-it-qat-q4_0-gguf"), QStringLiteral("gemma-3-4b-it-q4_0.gguf"), QStringLiteral("Gemma 3 4B"),
         3'000'000'000, 4, 6, 5, QStringLiteral("140+ languages"),
         QStringLiteral("Google Gemma 3 with QAT. Best language coverage.")},
        {QStringLiteral("ravelquant/Qwen_Qwen3-1.7B-GGUF"), QStringLiteral("Qwen_Qwen3-1.7B-Q4_K_M.gguf"), QStringLiteral("Qwen 3 1.7B"),
         1'000'000'000, 2, 3, 4, QStringLiteral("Compact"),
         QStringLiteral("Compact model with 119 languages. For limited RAM.")},
    };
    return models;
}

// Wants owner and name around one slash, each starting with a letter or digit. The pattern admits
// dots, so "a/b..c" matches it and is refused only by the separate ".." test.
bool LocalModelInfo::isSafeRepositoryId(const QString &id)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*/[A-Za-z0-9][A-Za-z0-9._-]*$"));
    return pattern.match(id).hasMatch() && !id.contains(QStringLiteral(".."));
}

// The suffix must be lower case with at least one character before it: "x.gguf" passes, while
// ".gguf" and "x.GGUF" do not.
bool LocalModelInfo::isSafeFilename(const QString &filename)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*\\.gguf$"));
    return pattern.match(filename).hasMatch() && !filename.contains(QStringLiteral(".."));
}

QUrl LocalModelInfo::downloadURL() const
{
    // The empty URL is invalid, which is how downloadModel() learns that the id or file name was
    // refused.
    if (!isSafeRepositoryId(id) || !isSafeFilename(filename))
        return {};
    QString hub = BundleInfo::value(QStringLiteral("ModelHubURL"));
    if (hub.isEmpty())
        hub = QStringLiteral("https://huggingface.co");
    // A configured hub may be written with or without its final slash; the id must follow exactly
    // one.
    if (!hub.endsWith(u'/'))
        hub += u'/';
    return QUrl(hub + id + QStringLiteral("/resolve/main/") + filename);
}

QVariantMap LocalModelInfo::toVariant() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("filename"), filename},
            {QStringLiteral("displayName"), displayName},
            {QStringLiteral("sizeBytes"), sizeBytes},
            {QStringLiteral("ramMinGB"), ramMinGB},
            {QStringLiteral("ramMaxGB"), ramMaxGB},
            {QStringLiteral("qualityLevel"), qualityLevel},
            {QStringLiteral("subtitle"), subtitle},
            {QStringLiteral("description"), description}};
}

LocalModelManager *LocalModelManager::makeShared()
{
    return new LocalModelManager(QDir(AppDataFolder::quilmApplicationSupport()).filePath(QStringLiteral("Models")));
}

LocalModelManager::LocalModelManager(QObject *parent)
    : LocalModelManager(QDir(AppDataFolder::quilmApplicationSupport()).filePath(QStringLiteral("Models")), parent)
{
}

LocalModelManager::LocalModelManager(const QString &modelsDirectory, QObject *parent)
    : QObject(parent)
    , m_modelsDirectory(modelsDirectory)
{
    // The folder is made before the cleanup and the scan that use it. If it cannot be made, the
    // scan finds no folder and the installed list stays empty.
    QDir().mkpath(m_modelsDirectory);
    qCInfo(AppLogger::llm()).noquote() << QStringLiteral("LocalModelManager: %1").arg(m_modelsDirectory);
    // A download that a kill or a hurried quit interrupted left its hidden partial file here.
    if (const int removed = FileDownload::removeLeftovers(m_modelsDirectory, {QStringLiteral(".gguf")}))
        qCInfo(AppLogger::llm()).noquote() << QStringLiteral("Removed %1 partial model downloads").arg(removed);
    refreshInstalledModels();
    // The saved choice is one input of the effective selection, so its change is passed on, even
    // when the fallback leaves the effective file the same.
    connect(&SettingsManager::shared(), &SettingsManager::selectedLocalModelFilenameChanged, this,
            &LocalModelManager::effectiveSelectedModelChanged);
}

LocalModelManager::~LocalModelManager() = default;

QVariantMap LocalModelManager::modelErrorMap() const
{
    QVariantMap map;
    for (auto it = m_modelError.begin(); it != m_modelError.end(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

QVariantList LocalModelManager::catalogue() const
{
    QVariantList list;
    for (const LocalModelInfo &model : LocalModelInfo::recommendedModels())
        list.append(model.toVariant());
    return list;
}

void LocalModelManager::refreshInstalledModels()
{
    QStringList found;
    QDir dir(m_modelsDirectory);
    if (dir.exists()) {
        // Hidden and system entries are listed too, and the name alone decides what counts as a
        // model. Without sorting, the order is whatever the file system gives.
        const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                  QDir::NoSort);
        for (const QString &name : entries) {
            // suffix() is the part after the last dot, compared with case: "a.b.gguf" counts,
            // "a.GGUF" does not.
            if (QFileInfo(name).suffix() == QLatin1String("gguf"))
                found.append(name);
        }
        qCInfo(AppLogger::llm()).noquote() << QStringLiteral("Found %1 installed models").arg(found.size());
    }
    // The new list is stored before the signals, so their receivers read current values. The
    // comparison includes order, and the selection is announced as well because it depends on this
    // list.
    if (found != m_installedModels) {
        m_installedModels = found;
        Q_EMIT installedModelsChanged();
        Q_EMIT effectiveSelectedModelChanged();
    }
}

QStringList LocalModelManager::otherInstalledModels() const
{
    QStringList others = m_installedModels;
    for (const LocalModelInfo &model : LocalModelInfo::recommendedModels())
        others.removeAll(model.filename);
    return others;
}

// Tries the saved choice, then the catalogue from the top, then the first scanned file. If the
// saved file is gone while Gemma 3 4B and Qwen 3 1.7B are installed, Gemma wins because it is
// listed earlier. The setting itself is not changed, so the saved choice applies again once its
// file is back.
std::optional<QString> LocalModelManager::effectiveSelectedFilename() const
{
    const std::optional<QString> chosen = SettingsManager::shared().selectedLocalModelFilename();
    if (chosen && m_installedModels.contains(*chosen))
        return chosen;
    for (const LocalModelInfo &model : LocalModelInfo::recommendedModels()) {
        if (m_installedModels.contains(model.filename))
            return model.filename;
    }
    if (!m_installedModels.isEmpty())
        return m_installedModels.constFirst();
    return std::nullopt;
}

QString LocalModelManager::effectiveSelectedModel() const
{
    return effectiveSelectedFilename().value_or(QString());
}

std::optional<QString> LocalModelManager::selectedModelPath() const
{
    const std::optional<QString> name = effectiveSelectedFilename();
    if (!name)
        return std::nullopt;
    // The name comes from the last scan; the disk is not checked again here.
    return QDir(m_modelsDirectory).filePath(*name);
}

// Signals only what really changed. The name is taken by value because the progress callback
// passes m_downloadingModel itself.
void LocalModelManager::setDownloadState(std::optional<QString> name, double progress)
{
    if (m_downloadingModel != name) {
        m_downloadingModel = std::move(name);
        Q_EMIT downloadingModelChanged();
    }
    if (m_downloadProgress != progress) {
        m_downloadProgress = progress;
        Q_EMIT downloadProgressChanged();
    }
}

void LocalModelManager::setModelError(const QString &displayName, const QString &text)
{
    m_modelError.insert(displayName, text);
    Q_EMIT modelErrorChanged();
}

void LocalModelManager::dismissError(const QString &displayName)
{
    // Signals only if an entry was there to remove.
    if (m_modelError.remove(displayName))
        Q_EMIT modelErrorChanged();
}

QFuture<Result<void>> LocalModelManager::downloadModel(const LocalModelInfo &model)
{
    // The promise is shared because QPromise cannot be copied, while the finish lambda is copied
    // into the completion callback and has to keep it alive after this method returns.
    auto promise = std::make_shared<QPromise<Result<void>>>();
    promise->start();
    QFuture<Result<void>> future = promise->future();
    auto finish = [promise](const Result<void> &result) {
        promise->addResult(result);
        promise->finish();
    };

    // One transfer at a time: the running one keeps its row, its progress and its Cancel.
    if (m_downloadingModel) {
        finish(FileDownload::busyError());
        return future;
    }
    // From here the transfer slot is taken, so each early return below must clear it; otherwise
    // later downloads would be refused as busy.
    setDownloadState(model.displayName, 0);
    dismissError(model.displayName);
    const QUrl url = model.downloadURL();
    if (!url.isValid()) {
        setDownloadState(std::nullopt, 0);
        finish(Error{Error::Kind::InvalidInput, QStringLiteral("invalidModel"),
                     QStringLiteral("Invalid model id or file name: %1/%2").arg(model.id, model.filename)});
        return future;
    }
    const QString destination = QDir(m_modelsDirectory).filePath(model.filename);
    // An existing file counts as success without a transfer. The rescan picks it up if it arrived
    // after the last scan.
    if (QFileInfo::exists(destination)) {
        setDownloadState(std::nullopt, 0);
        refreshInstalledModels();
        finish({});
        return future;
    }
    qCInfo(AppLogger::llm()).noquote() << QStringLiteral("Starting download: %1").arg(url.toString());
    auto *download = new FileDownload(url, destination, FileDownload::ggufMagic(), this);
    // The catalogue's size is rounded: the limit leaves room above it.
    download->setSizeLimit(FileDownload::sizeLimitFor(model.sizeBytes));
    // Recorded before start(), since the progress callback compares its own download with this
    // one.
    m_download = download;
    QPointer<LocalModelManager> self(this);
    const QString filename = model.filename;
    download->start(
        [self, download](qint64 received, qint64 total) {
            // Progress is a fraction: 750'000'000 of 2'500'000'000 bytes gives 0.3. A total below
            // 1 is skipped, which avoids dividing by zero, and reports from a download that is no
            // longer current are dropped.
            if (self && self->m_download == download && total >= 1)
                self->setDownloadState(self->m_downloadingModel, double(received) / double(total));
        },
        [self, download, finish, filename](const Result<void> &result) {
            // Deletion is deferred because this runs inside the download's own callback.
            download->deleteLater();
            if (self && result.ok()) {
                qCInfo(AppLogger::llm()).noquote() << QStringLiteral("Model saved: %1").arg(filename);
                self->refreshInstalledModels();
            }
            // A cancelled transfer's state was already reset by cancelDownload().
            if (self && (result.ok() || result.error().kind != Error::Kind::Cancelled))
                self->setDownloadState(std::nullopt, 0);
            // Comes last, so whoever waits on the future finds the list and the download state
            // already updated. It runs even if the manager is gone.
            finish(result);
        });
    return future;
}

void LocalModelManager::cancelDownload()
{
    if (!m_downloadingModel)
        return;
    qCInfo(AppLogger::llm()).noquote() << "Cancelling download";
    // The transfer is detached and the state cleared before cancel(), so late progress is ignored
    // and the cancelled result cannot reset the state of a newer download.
    QPointer<FileDownload> download = m_download;
    m_download = nullptr;
    setDownloadState(std::nullopt, 0);
    if (download)
        download->cancel();
}

Result<void> LocalModelManager::deleteModel(const QString &filename)
{
    // Only a single path component is accepted, since a slash or ".." could lead out of the models
    // folder. This is looser than isSafeFilename(), so a scanned "my model.gguf" can be deleted
    // too.
    if (filename.isEmpty() || filename.contains(u'/') || filename == QLatin1String("..") || filename == QLatin1String("."))
        return Error{Error::Kind::InvalidInput, QStringLiteral("invalidFilename"), QStringLiteral("Invalid file name")};
    QFile file(QDir(m_modelsDirectory).filePath(filename));
    if (!file.remove())
        return Error{Error::Kind::Io, QStringLiteral("deleteFailed"), file.errorString()};
    qCInfo(AppLogger::llm()).noquote() << QStringLiteral("Model deleted: %1").arg(filename);
    refreshInstalledModels();
    return {};
}

std::optional<LocalModelInfo> LocalModelManager::entry(const QString &id)
{
    for (const LocalModelInfo &model : LocalModelInfo::recommendedModels()) {
        if (model.id == id)
            return model;
    }
    return std::nullopt;
}

void LocalModelManager::startDownload(const QString &id)
{
    const std::optional<LocalModelInfo> model = entry(id);
    if (!model)
        return;
    QPointer<LocalModelManager> self(this);
    const QString name = model->displayName;
    // The continuation runs in this object's thread. A cancel is the user's own act and leaves no
    // error, while a busy refusal is shown on the requested model, not on the one being
    // transferred.
    downloadModel(*model).then(this, [self, name](const Result<void> &result) {
        if (self && !result.ok() && result.error().kind != Error::Kind::Cancelled) {
            qCWarning(AppLogger::llm()).noquote() << QStringLiteral("Download failed: %1").arg(result.error().message);
            self->setModelError(name, FileDownload::rowText(result.error()));
        }
    });
}

void LocalModelManager::deleteCatalogueModel(const QString &id)
{
    const std::optional<LocalModelInfo> model = entry(id);
    if (!model)
        return;
    const Result<void> deleted = deleteModel(model->filename);
    if (!deleted) {
        qCWarning(AppLogger::llm()).noquote() << QStringLiteral("Model not deleted: %1").arg(deleted.error().message);
        setModelError(model->displayName, QStringLiteral("model_delete_failed"));
    }
}

void LocalModelManager::selectModel(const QString &id)
{
    const std::optional<LocalModelInfo> model = entry(id);
    // With no download running the optional is empty and equals no name, so the last test refuses
    // only the model now being fetched.
    if (!model || !m_installedModels.contains(model->filename) || m_downloadingModel == model->displayName)
        return;
    SettingsManager::shared().setSelectedLocalModelFilename(model->filename);
}
