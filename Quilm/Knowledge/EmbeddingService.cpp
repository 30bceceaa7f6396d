#include "EmbeddingService.h"

#include "AppDataFolder.h"
#include "AppLogger.h"
#include "BundleInfo.h"
#include "ModelHubClient.h"
#include "RAGTypes.h"
#include "XlmRoberta.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <cblas.h>

namespace {

const QStringList modelFiles{QStringLiteral("config.json"), QStringLiteral("sentencepiece.bpe.model"),
                             QStringLiteral("model.safetensors")};

/** Keeps an unreadable model file aside so the next attempt downloads it afresh. */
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
}

EmbeddingService::~EmbeddingService() = default;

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
        if (state.active == m_state.active && state.total == m_state.total && state.percent() == m_state.percent()) {
            m_state = state;
            return;
        }
        m_state = state;
    }
    emit changed();
}

EmbeddingService *EmbeddingService::makeShared()
{
    return new EmbeddingService(defaultModelFolder(), BundleInfo::value(QStringLiteral("ModelHubURL")));
}

Result<const XlmRobertaModel *> EmbeddingService::modelBundle()
{
    // Callers arriving during a load wait on the lock and then find the loaded model: one load.
    std::lock_guard lock(m_loadMutex);
    if (m_model)
        return static_cast<const XlmRobertaModel *>(m_model.get());
    ++m_loadAttempts;
    qCInfo(AppLogger::general()).noquote() << QStringLiteral("Loading XLMRoberta model '%1'...").arg(m_repository);
    qCInfo(AppLogger::general()).noquote() << QStringLiteral("First run will download ~500MB from Hugging Face");
    QElapsedTimer timer;
    timer.start();

    Result<std::unique_ptr<XlmRobertaModel>> loaded = Error{};
    const auto progress = [this](const QString &, qint64 received, qint64 total) {
        m_download.set({true, received, total});
    };
    Result<void> fetched = ModelHubClient(m_hubUrl).ensureFiles(m_repository, modelFiles, m_folder, progress);
    m_download.set({});
    if (!fetched) {
        loaded = fetched.error();
    } else {
        loaded = XlmRobertaModel::load(m_folder, QString::fromLatin1(RAGConfiguration::weightPrefix));
        if (!loaded)
            setAsideDamaged(m_folder, loaded.error());
    }
    if (!loaded) {
        qCWarning(AppLogger::general()).noquote() << QStringLiteral("Failed to load XLMRoberta: %1").arg(loaded.error().message);
        return RAGError::modelLoadFailed(loaded.error().message);
    }
    // OpenBLAS would run one thread per core; the runner is its only user in the process.
    openblas_set_num_threads(std::clamp(RAGConfiguration::embeddingThreads, 1, std::max(1, QThread::idealThreadCount())));
    m_model = std::move(*loaded);
    m_loaded = true;
    qCInfo(AppLogger::general()).noquote()
        << QStringLiteral("XLMRoberta model loaded in %1s").arg(double(timer.elapsed()) / 1000.0, 0, 'f', 1);
    return static_cast<const XlmRobertaModel *>(m_model.get());
}

Result<std::vector<float>> EmbeddingService::embed(const QString &text)
{
    Result<const XlmRobertaModel *> model = modelBundle();
    if (!model)
        return model.error();
    qCDebug(AppLogger::general()).noquote()
        << QStringLiteral("Embedding: '%1...'").arg(text.left(50).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    QElapsedTimer timer;
    timer.start();
    std::lock_guard lock(m_runMutex);
    Result<std::vector<float>> vector = (*model)->embed(text, RAGConfiguration::maxTokens);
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
    qCInfo(AppLogger::general()).noquote() << QStringLiteral("Checking XLMRoberta model availability...");
    Result<const XlmRobertaModel *> model = modelBundle();
    if (!model) {
        qCWarning(AppLogger::general()).noquote() << QStringLiteral("XLMRoberta model not available: %1").arg(model.error().message);
        return false;
    }
    qCInfo(AppLogger::general()).noquote() << QStringLiteral("XLMRoberta model is ready");
    return true;
}
