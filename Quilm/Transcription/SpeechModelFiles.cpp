#include "SpeechModelFiles.h"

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
