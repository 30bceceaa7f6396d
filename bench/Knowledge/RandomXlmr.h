#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

/**
 * Writes a random XLM-RoBERTa checkpoint with XLM-R's real tokenizer into @p folder (the model
 * hub's layout), by tools/make_tiny_xlmr.py with @p arguments (sizes, seed, what to write).
 * Its output goes to this program's; false when it could not be written.
 */
inline bool makeRandomXlmr(const QString &folder, const QStringList &arguments)
{
    QProcess gen;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GGUF_PY"), QStringLiteral(QUILM_GGUF_PY));
    gen.setProcessEnvironment(env);
    gen.setProcessChannelMode(QProcess::ForwardedChannels);
    gen.start(QStringLiteral("/usr/bin/python3"),
              QStringList{QStringLiteral(QUILM_MAKE_TINY_XLMR), QStringLiteral(QUILM_XLMR_VOCAB), folder} + arguments);
    return gen.waitForFinished(-1) && gen.exitStatus() == QProcess::NormalExit && gen.exitCode() == 0;
}
