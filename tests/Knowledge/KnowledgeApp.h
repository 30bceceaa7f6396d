#pragma once

#include "AppDriver.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

/** Where the application keeps the embedding model it fetched from the hub. */
inline QString knowledgeModelFolder(const AppDriver &app)
{
    return app.dataFolder() + QStringLiteral("/models/huggingface/FacebookAI/xlm-roberta-base");
}

/**
 * A home for the real application with the knowledge base on: the tiny embedding model where the
 * application looks for it (unless @p withModel is false: then it is fetched at the start), settings
 * with indexing after each recording on or off and the interface in @p language (the system's when
 * empty), and the session's audio server (so no permission sheet covers the window). Check
 * QTest::currentTestFailed() after it.
 */
inline void prepareKnowledgeApp(AppDriver &app, bool autoIndex, bool withModel = true, const QString &language = {})
{
    const QDir modelDir(knowledgeModelFolder(app));
    for (const char *file : {"config.json", "sentencepiece.bpe.model", "model.safetensors"}) {
        if (!withModel)
            break;
        QVERIFY(QDir().mkpath(modelDir.path()));
        QVERIFY(QFile::link(QStringLiteral(QUILM_TINY_XLMR768_DIR "/") + QLatin1String(file), modelDir.filePath(QLatin1String(file))));
    }
    QJsonObject values{{"ragAutoIndex", autoIndex}, {"ragEnabled", true}};
    if (!language.isEmpty())
        values.insert(QStringLiteral("selectedInterfaceLanguage"), language);
    QVERIFY(app.writeSettings(values));
    const QString pulse = qEnvironmentVariable("PULSE_SERVER");
    app.environment().insert(QStringLiteral("PULSE_SERVER"),
                             pulse.isEmpty() ? QStringLiteral("unix:%1/pulse/native").arg(qEnvironmentVariable("XDG_RUNTIME_DIR")) : pulse);
}

/** Starts the application and opens the knowledge base from the control panel. Check
 * QTest::currentTestFailed() after it. */
inline void openKnowledgeBase(AppDriver &app)
{
    QVERIFY(app.start());
    QVERIFY2(app.waitForWindow() != 0, app.output().constData());
    QVERIFY(app.waitFor(QStringLiteral("controlPanel/historyButton")));
    QVERIFY(app.click(QStringLiteral("controlPanel/historyButton")));
}
