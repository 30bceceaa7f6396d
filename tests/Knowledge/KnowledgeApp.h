#pragma once

#include "AppDriver.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

/**
 * A home for the real application with the knowledge base on: the tiny embedding model where the
 * application looks for it, settings with indexing after each recording on or off, and the session's
 * audio server (so no permission sheet covers the window). Check QTest::currentTestFailed() after it.
 */
inline void prepareKnowledgeApp(AppDriver &app, bool autoIndex)
{
    const QDir modelDir(app.dataFolder() + QStringLiteral("/models/huggingface/FacebookAI/xlm-roberta-base"));
    QVERIFY(QDir().mkpath(modelDir.path()));
    for (const char *file : {"config.json", "sentencepiece.bpe.model", "model.safetensors"})
        QVERIFY(QFile::link(QStringLiteral(QUILM_TINY_XLMR768_DIR "/") + QLatin1String(file), modelDir.filePath(QLatin1String(file))));
    QVERIFY(QDir().mkpath(app.configFolder()));
    QFile settings(QDir(app.configFolder()).filePath(QStringLiteral("settings.json")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    QVERIFY(settings.write(QJsonDocument(QJsonObject{{"ragAutoIndex", autoIndex}, {"ragEnabled", true}}).toJson()) > 0);
    settings.close();
    const QString pulse = qEnvironmentVariable("PULSE_SERVER");
    app.environment().insert(QStringLiteral("PULSE_SERVER"),
                             pulse.isEmpty() ? QStringLiteral("unix:%1/pulse/native").arg(qEnvironmentVariable("XDG_RUNTIME_DIR")) : pulse);
}
