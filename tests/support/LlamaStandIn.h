#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

/**
 * @brief The stand-in llama-server of the tests (tests/support/LlamaServerStandIn.cpp): its program,
 * a model file for it, the control file that sets how it behaves and the log of what it did.
 *
 * The application runs it in place of llama-server when QUILM_LLAMA_SERVER_PROGRAM names it
 * (environment()); a supervisor in a test process runs it through setServerProgram(program()) after
 * exportToProcess().
 */
class LlamaStandIn
{
public:
    LlamaStandIn();

    [[nodiscard]] static QString program();
    /** @brief A file the stand-in accepts as its model ("-m"). */
    [[nodiscard]] QString modelFile() const;
    /** @brief Replaces the behaviour (see the stand-in's source for the keys); read at every request. */
    void setBehaviour(const QJsonObject &behaviour);
    /** @brief The variables that make the application start the stand-in and let it find its files. */
    void addTo(QProcessEnvironment &environment) const;
    /** @brief Sets the stand-in's variables in this process, whose children inherit them. */
    void exportToProcess() const;

    /** @brief The log lines, each "<pid> <event>". */
    [[nodiscard]] QStringList log() const;
    /** @brief The process ids of every start, in order. */
    [[nodiscard]] QList<qint64> starts() const;
    /** @brief The prompts of the completion requests it received, in order. */
    [[nodiscard]] QStringList prompts() const;
    /** @brief How many lines of the log end in @p event (e.g. "completion hang"). */
    [[nodiscard]] int count(const QString &event) const;

private:
    QTemporaryDir m_dir;
};
