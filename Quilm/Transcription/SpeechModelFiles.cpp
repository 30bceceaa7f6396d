#include "SpeechModelFiles.h"

#include "AppLogger.h"
#include "BundleInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

struct GgmlSource
{
    const char *modelId;
    const char *repository;
    const char *fileName;
};

// The ggml conversions of the catalogue's models, each the size of the catalogue entry.
constexpr GgmlSource ggmlSources[] = {
    {"openai_whisper-tiny", "ggerganov/whisper.cpp", "ggml-tiny.bin"},
    {"openai_whisper-base", "ggerganov/whisper.cpp", "ggml-base.bin"},
    {"openai_whisper-small", "ggerganov/whisper.cpp", "ggml-small.bin"},
    {"distil-whisper_distil-large-v3_turbo", "distil-whisper/distil-large-v3-ggml", "ggml-distil-large-v3.bin"},
    {"openai_whisper-large-v3_turbo", "ggerganov/whisper.cpp", "ggml-large-v3-turbo.bin"},
};

// The folders between the documents folder and the models folder, from the deepest up:
// "huggingface/models/<owner>/<repository>".
constexpr int foldersAboveModels = 4;

bool isEmptyFolder(const QString &path)
{
    const QDir dir(path);
    return dir.exists() && dir.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

const GgmlSource *sourceFor(const QString &modelId)
{
    for (const GgmlSource &s : ggmlSources) {
        if (modelId == QLatin1String(s.modelId))
            return &s;
    }
    return nullptr;
}

} // namespace

QString SpeechModelFiles::modelsDirectory()
{
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::homePath() + QStringLiteral("/Documents");
    return documents + QStringLiteral("/huggingface/models/") + QLatin1String(modelsRepository);
}

QString SpeechModelFiles::modelFolder(const QString &modelId)
{
    // An id is a single path component; anything that could leave the models folder is refused.
    if (modelId.isEmpty() || modelId.contains(u'/') || modelId.contains(u'\\') || modelId == QLatin1String("..")
        || modelId == QLatin1String("."))
        return {};
    return modelsDirectory() + u'/' + modelId;
}

QString SpeechModelFiles::modelFileName(const QString &modelId)
{
    const GgmlSource *s = sourceFor(modelId);
    return s ? QString::fromLatin1(s->fileName) : QString();
}

QString SpeechModelFiles::modelFilePath(const QString &modelId)
{
    const QString fileName = modelFileName(modelId);
    if (fileName.isEmpty())
        return {};
    return modelFolder(modelId) + u'/' + fileName;
}

bool SpeechModelFiles::isDownloaded(const QString &modelId)
{
    const QString path = modelFilePath(modelId);
    return !path.isEmpty() && QFileInfo(path).isFile();
}

QUrl SpeechModelFiles::downloadUrl(const QString &modelId)
{
    const GgmlSource *s = sourceFor(modelId);
    if (!s)
        return {};
    QString hub = BundleInfo::value(QStringLiteral("ModelHubURL"));
    if (hub.isEmpty())
        hub = QStringLiteral("https://huggingface.co");
    while (hub.endsWith(u'/'))
        hub.chop(1);
    return QUrl(hub + u'/' + QLatin1String(s->repository) + QStringLiteral("/resolve/main/") + QLatin1String(s->fileName));
}

void SpeechModelFiles::removeDownloadLeftovers(const QString &modelId)
{
    const QString folder = modelFolder(modelId);
    const QString fileName = modelFileName(modelId);
    if (folder.isEmpty() || fileName.isEmpty())
        return;
    QDir dir(folder);
    if (dir.exists()) {
        // A download writes ".<file>.<random>" beside the file it makes and renames it only once complete.
        const QString partialPrefix = u'.' + fileName + u'.';
        const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            if (!name.startsWith(partialPrefix))
                continue;
            if (dir.remove(name))
                qCInfo(AppLogger::recognizer()).noquote() << QStringLiteral("Removed the partial download of %1: %2").arg(modelId, name);
            else
                qCWarning(AppLogger::recognizer()).noquote() << QStringLiteral("Could not remove the partial download %1").arg(dir.filePath(name));
        }
    }
    // The folders the download made, while nothing is in them.
    QString path = folder;
    for (int level = 0; level <= foldersAboveModels && isEmptyFolder(path); ++level) {
        const QString parent = QFileInfo(path).absolutePath();
        if (!QDir(parent).rmdir(QFileInfo(path).fileName()))
            break;
        path = parent;
    }
}

void SpeechModelFiles::sweepDownloadLeftovers()
{
    if (!QFileInfo(modelsDirectory()).isDir())
        return;
    // Only the catalogue's folders: anything else under the models folder is not ours to judge.
    for (const GgmlSource &source : ggmlSources)
        removeDownloadLeftovers(QLatin1String(source.modelId));
}
