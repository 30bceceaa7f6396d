#pragma once

#include "CrashRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

/**
 * @brief What the tests keep of a quilm that died of a signal they did not send: a report beside
 * the test's logs with the crash record's stack symbolised (addr2line), its breadcrumbs, a
 * backtrace of every thread from the core file when there is one and gdb is installed, and the
 * end of what it printed.
 */
namespace CrashArtifacts {

/** @brief $QUILM_TEST_LOG_DIR, else the build's test-logs folder, else the temporary folder. */
[[nodiscard]] QString folder();

/** @brief "<test>-<test function>" in characters safe in a file name: the start of the names of what is kept. */
[[nodiscard]] QString testName();

/** @brief The record's stack, one line a frame, with function, file and line where addr2line finds them. */
[[nodiscard]] QString symbolisedStack(const CrashRecord &record);

/**
 * @brief Writes the report of quilm @p pid's death of @p signal and returns its path. The crash
 * records of @p recordFolder written since @p since are moved beside it, the core files named
 * in @p coreFiles are read with gdb (when installed) against @p program.
 */
QString keep(qint64 pid, int signal, const QString &recordFolder, const QDateTime &since, const QStringList &coreFiles,
             const QString &program, const QByteArray &output);

} // namespace CrashArtifacts
