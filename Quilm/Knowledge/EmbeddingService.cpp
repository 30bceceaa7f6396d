#include "EmbeddingService.h"

#include "AppDataFolder.h"
#include "AppLogger.h"
#include "BundleInfo.h"
#include "DocumentError.h"
#include "ModelHubClient.h"
#include "RAGTypes.h"
#include "XlmRoberta.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <tuple>
#include <cblas.h>

namespace {

const QStringList modelFiles{QStringLiteral("config.json"), QStringLiteral("sentencepiece.bpe.model"),
                             QStringLiteral("model.safetensors")};

/** Keeps an unreadable model file aside so the next attempt downloads it afresh. */
/** What a wait for the model answers once it was given up (a quit). */
Error loadStopped()
{
    return Error{Error::Kind::Cancelled, QStringLiteral("embedding.stopped"), QStringLiteral("The embedding model's load was stopped")};
}

void setAsideDamaged(const QString &folder, const Error &error)
{
    QString file;
    if (error.code.startsWith(QLatin1String("safetensors.")) && error.code != QLatin1String("safetensors.open"))
        file = QStringLiteral("model.safetensors");
    else if (error.code == QLatin1String("xlmr.tokenizer"))
        file = QStringLiteral("sentencepiece.bpe.model");
    else if (error.code == QLatin1String("xlmr.config") && QFile::exists(QDir(folder).filePath(QStringLiteral("config.json"))))
        file = QStringLiteral("config.json");
    if (file.isEmpty())
        return;
    const QString path = QDir(folder).filePath(file);
    const QString aside = path + QStringLiteral(".damaged-")
                          + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    if (QFile::rename(path, aside))
        qCWarning(AppLogger::general()).noquote() << QStringLiteral("Kept the damaged model file aside: %1").arg(aside);
}

} // namespace

EmbeddingService::EmbeddingService(QString modelFolder, QString hubUrl, QString repository)
    : m_folder(std::move(modelFolder))
    , m_hubUrl(std::move(hubUrl))
    , m_repository(std::move(repository))
{
    // A download that a kill or a hurried quit interrupted left its hidden partial file here:
    // "." + the file's name + "." + six characters, as AtomicFile names them.
    static const QRegularExpression partial(QStringLiteral("^\\.(.+)\\.[A-Za-z0-9]{6}$"));
    const QDir dir(m_folder);
    int removed = 0;
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
        const QRegularExpressionMatch match = partial.match(entry.fileName());
        if (match.hasMatch() && modelFiles.contains(match.captured(1)) && QFile::remove(entry.absoluteFilePath()))
            ++removed;
    }
    if (removed > 0)
        qCInfo(AppLogger::general()).noquote() << QStringLiteral("Removed %1 partial embedding model downloads").arg(removed);
}

QHash<QString, qint64> EmbeddingService::fileSizeLimits()
{
    // The files' sizes in the repository's main revision.
    const QHash<QString, qint64> sizes{{QStringLiteral("config.json"), 615},
                                       {QStringLiteral("sentencepiece.bpe.model"), 5'069'051},
                                       {QStringLiteral("model.safetensors"), 1'115'567'652}};
    QHash<QString, qint64> limits;
    for (auto it = sizes.begin(); it != sizes.end(); ++it)
        limits.insert(it.key(), it.value() + it.value() / 2 + 1024 * 1024);
    return limits;
}

std::pair<QString, QString> EmbeddingModelDownload::describeFailure(const Error &error)
{
    const QString &code = error.code;
    if (code == QLatin1String("hub.network") || code == QLatin1String("hub.url"))
        return {QStringLiteral("network"), error.message};
    if (code == QLatin1String("hub.http"))
        return {QStringLiteral("http"), error.message.section(QLatin1Char(' '), -1)};
    if (code == QLatin1String("hub.write") || code == QLatin1String("hub.folder"))
        return {QStringLiteral("disk"), error.message};
    if (code == QLatin1String("hub.tooLarge"))
        return {QStringLiteral("tooLarge"), error.message};
    return {QStringLiteral("other"), error.message};
}

QString EmbeddingModelDownload::failureReasonKey(const Error &error)
{
    const QString &code = error.code;
    // a file the system would not write or read: its reason
    if (code == QLatin1String("hub.write") || code == QLatin1String("hub.folder") || code == QLatin1String("safetensors.open")
        || code == QLatin1String("safetensors.map") || (code == QLatin1String("xlmr.config") && error.kind == Error::Kind::NotFound))
        return DocumentError::causeKey(error.message);
    // files that could be read but are not the model: they are kept aside and fetched again
    if (code.startsWith(QLatin1String("safetensors.")) || code == QLatin1String("xlmr.tokenizer") || code == QLatin1String("xlmr.config"))
        return QStringLiteral("rag_model_reason_damaged");
    return QStringLiteral("error_unexpected");
}

EmbeddingService::~EmbeddingService()
{
    // The load's thread uses this service to its last step: it ends before the service goes.
    stopLoading();
    if (m_loader.joinable())
        m_loader.join();
}

QString EmbeddingService::defaultModelFolder()
{
    return QDir(AppDataFolder::quilmApplicationSupport())
        .filePath(QStringLiteral("models/huggingface/") + QString::fromLatin1(RAGRepository));
}

EmbeddingModelDownload::State EmbeddingModelDownload::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

void EmbeddingModelDownload::set(const State &state)
{
    {
        std::lock_guard lock(m_mutex);
        if (state.active == m_state.active && state.total == m_state.total && state.percent() == m_state.percent()
            && state.failure == m_state.failure && state.failureDetail == m_state.failureDetail
            && state.failureReason == m_state.failureReason) {
            m_state = state;
            return;
        }
        m_state = state;
    }
    emit changed();
}

EmbeddingService *EmbeddingService::makeShared()
{
    return new EmbeddingService(defaultModelFolder(), ModelHubClient::defaultHubUrl());
}

Result<const XlmRobertaModel *> EmbeddingService::modelBundle(const std::atomic_bool *stop)
{
    std::unique_lock lock(m_loadMutex);
    if (m_model)
        return static_cast<const XlmRobertaModel *>(m_model.get());
    const auto stopped = [this, stop] { return m_stopping.load() || (stop && stop->load()); };
    if (stopped())
        return loadStopped();
    // Callers arriving during a load wait for it and share its outcome: one load.
    if (!m_loadRunning) {
        // The last load's thread has done its work (it ends right after saying so): a moment's join.
        if (m_loader.joinable())
            m_loader.join();
        m_loadRunning = true;
        ++m_loadAttempts;
        m_loader = std::thread([this] { load(); });
    }
    const quint64 awaited = m_loadsEnded + 1;
    while (m_loadsEnded < awaited) {
        // A caller's own stop flag is not told through the condition: it is looked at every 50 ms.
        if (stopped())
            return loadStopped();
        m_loadEnded.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (m_model)
        return static_cast<const XlmRobertaModel *>(m_model.get());
    return m_loadFailure.value_or(loadStopped());
}

void EmbeddingService::load()
{
    qCInfo(AppLogger::general()).noquote() << QStringLiteral("Loading XLMRoberta model '%1'...").arg(m_repository);
    qCInfo(AppLogger::general()).noquote() << QStringLiteral("First run will download ~500MB from Hugging Face");
    QElapsedTimer timer;
    timer.start();

    Result<std::unique_ptr<XlmRobertaModel>> loaded = loadStopped();
    if (!m_stopping) {
        const auto progress = [this](const QString &, qint64 received, qint64 total) {
            m_download.set({true, received, total});
        };
        ModelHubClient hub(m_hubUrl);
        hub.setSizeLimits(fileSizeLimits());
        Result<void> fetched = hub.ensureFiles(m_repository, modelFiles, m_folder, progress);
        if (!fetched) {
            loaded = fetched.error();
        } else if (!m_stopping) {
            loaded = XlmRobertaModel::load(m_folder, QString::fromLatin1(RAGConfiguration::weightPrefix), &m_stopping);
            if (!loaded && loaded.error().kind != Error::Kind::Cancelled)
                setAsideDamaged(m_folder, loaded.error());
        }
    }
    const bool stopped = !loaded && (loaded.error().kind == Error::Kind::Cancelled || loaded.error().code == QLatin1String("hub.cancelled"));
    // What the knowledge screen says: nothing once the model is here, else why it is not.
    EmbeddingModelDownload::State ended;
    if (!loaded && !stopped) {
        std::tie(ended.failure, ended.failureDetail) = EmbeddingModelDownload::describeFailure(loaded.error());
        ended.failureReason = EmbeddingModelDownload::failureReasonKey(loaded.error());
    }
    m_download.set(ended);
    std::optional<Error> failure;
    if (stopped) {
        qCInfo(AppLogger::general()).noquote() << QStringLiteral("XLMRoberta model's load stopped");
        failure = loadStopped();
    } else if (!loaded) {
        qCWarning(AppLogger::general()).noquote() << QStringLiteral("Failed to load XLMRoberta: %1").arg(loaded.error().message);
        failure = RAGError::modelLoadFailed(loaded.error().message);
    } else {
        // OpenBLAS would run one thread per core; the runner is its only user in the process.
        openblas_set_num_threads(std::clamp(RAGConfiguration::embeddingThreads, 1, std::max(1, QThread::idealThreadCount())));
        qCInfo(AppLogger::general()).noquote()
            << QStringLiteral("XLMRoberta model loaded in %1s").arg(double(timer.elapsed()) / 1000.0, 0, 'f', 1);
    }
    // The last step: the thread only returns after it.
    std::lock_guard lock(m_loadMutex);
    if (loaded) {
        m_model = std::move(*loaded);
        m_loaded = true;
    }
    m_loadFailure = failure;
    m_loadRunning = false;
    ++m_loadsEnded;
    m_loadEnded.notify_all();
}

void EmbeddingService::stopLoading()
{
    {
        std::lock_guard lock(m_loadMutex);
        m_stopping = true;
    }
    m_loadEnded.notify_all();
}

bool EmbeddingService::isLoadRunning() const
{
    std::lock_guard lock(m_loadMutex);
    return m_loadRunning;
}

Result<std::vector<float>> EmbeddingService::embed(const QString &text)
{
    return embedWith(text, nullptr);
}

Result<std::vector<float>> EmbeddingService::embedUnlessStopped(const QString &text, const std::atomic_bool &stop)
{
    return embedWith(text, &stop);
}

Result<std::vector<float>> EmbeddingService::embedWith(const QString &text, const std::atomic_bool *stop)
{
    Result<const XlmRobertaModel *> model = modelBundle(stop);
    if (!model)
        return model.error();
    qCDebug(AppLogger::general()).noquote()
        << QStringLiteral("Embedding: '%1...'").arg(text.left(50).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    QElapsedTimer timer;
    timer.start();
    std::lock_guard lock(m_runMutex);
    Result<std::vector<float>> vector = (*model)->embed(text, RAGConfiguration::maxTokens, stop);
    if (vector)
        qCDebug(AppLogger::general()).noquote() << QStringLiteral("Embedded in %1s, dims: %2")
                                                       .arg(double(timer.nsecsElapsed()) / 1e9, 0, 'f', 3)
                                                       .arg(vector->size());
    return vector;
}

Result<QList<std::vector<float>>> EmbeddingService::embedBatch(const QStringList &texts)
{
    if (texts.isEmpty())
        return QList<std::vector<float>>();
    qCInfo(AppLogger::general()).noquote() << QStringLiteral("Batch embedding %1 texts...").arg(texts.size());
    QElapsedTimer timer;
    timer.start();
    QList<std::vector<float>> vectors;
    for (const QString &text : texts) {
        Result<std::vector<float>> v = embed(text);
        if (!v)
            return v.error();
        vectors.append(std::move(*v));
    }
    qCInfo(AppLogger::general()).noquote() << QStringLiteral("Batch embedded %1 texts in %2s")
                                                  .arg(texts.size())
                                                  .arg(double(timer.elapsed()) / 1000.0, 0, 'f', 2);
    return vectors;
}

bool EmbeddingService::checkModelAvailable()
{
    static const std::atomic_bool never{false};
    return checkModelAvailableUnlessStopped(never);
}

bool EmbeddingService::checkModelAvailableUnlessStopped(const std::atomic_bool &stop)
{
    qCInfo(AppLogger::general()).noquote() << QStringLiteral("Checking XLMRoberta model availability...");
    Result<const XlmRobertaModel *> model = modelBundle(&stop);
    if (!model && model.error().kind == Error::Kind::Cancelled) {
        qCInfo(AppLogger::general()).noquote() << QStringLiteral("XLMRoberta model: the wait for its load was given up");
        return false;
    }
    if (!model) {
        qCWarning(AppLogger::general()).noquote() << QStringLiteral("XLMRoberta model not available: %1").arg(model.error().message);
        return false;
    }
    qCInfo(AppLogger::general()).noquote() << QStringLiteral("XLMRoberta model is ready");
    return true;
}
