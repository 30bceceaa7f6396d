#include "LlamaStandIn.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

LlamaStandIn::LlamaStandIn()
{
    QFile model(modelFile());
    if (model.open(QIODevice::WriteOnly))
        model.write("GGUF stand-in model");
    setBehaviour({});
}

QString LlamaStandIn::program()
{
    return QStringLiteral(QUILM_LLAMA_STANDIN);
}

QString LlamaStandIn::modelFile() const
{
    return m_dir.filePath(QStringLiteral("standin.gguf"));
}

void LlamaStandIn::setBehaviour(const QJsonObject &behaviour)
{
    // Replaced whole, never seen half-written by the stand-in.
    QSaveFile file(m_dir.filePath(QStringLiteral("control.json")));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(behaviour).toJson(QJsonDocument::Compact));
        file.commit();
    }
}

void LlamaStandIn::addTo(QProcessEnvironment &environment) const
{
    environment.insert(QStringLiteral("QUILM_LLAMA_SERVER_PROGRAM"), program());
    environment.insert(QStringLiteral("QUILM_STANDIN_CONTROL"), m_dir.filePath(QStringLiteral("control.json")));
    environment.insert(QStringLiteral("QUILM_STANDIN_LOG"), m_dir.filePath(QStringLiteral("log.txt")));
}

void LlamaStandIn::exportToProcess() const
{
    qputenv("QUILM_STANDIN_CONTROL", QFile::encodeName(m_dir.filePath(QStringLiteral("control.json"))));
    qputenv("QUILM_STANDIN_LOG", QFile::encodeName(m_dir.filePath(QStringLiteral("log.txt"))));
}

QStringList LlamaStandIn::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("log.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QList<qint64> LlamaStandIn::starts() const
{
    QList<qint64> pids;
    for (const QString &line : log())
        if (line.section(QLatin1Char(' '), 1).startsWith(QLatin1String("start port=")))
            pids << line.section(QLatin1Char(' '), 0, 0).toLongLong();
    return pids;
}

int LlamaStandIn::count(const QString &event) const
{
    int n = 0;
    for (const QString &line : log())
        if (line.section(QLatin1Char(' '), 1) == event)
            ++n;
    return n;
}

QStringList LlamaStandIn::prompts() const
{
    QFile file(m_dir.filePath(QStringLiteral("log.txt.prompts")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList prompts;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty())
            prompts << QJsonDocument::fromJson(line).array().first().toString();
    return prompts;
}
