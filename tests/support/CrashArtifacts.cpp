/*
 * Collects what is left of a crashed process into one text report. keep() drives the rest:
 * folder() and testName() decide where the files go, matching crash records are moved there and
 * their stacks passed through symbolisedStack(), then gdb's view of the core files and the end of
 * the output follow. Missing tools or damaged records shorten the report but do not stop it. The
 * helpers hold no state; the environment and the running test determine the names.
 */
#include "CrashArtifacts.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTest>

namespace {

QString fileSafe(QString text)
{
    // Replaces each other character one for one, so "a/b c" becomes "a_b_c" and no path separator
    // survives.
    for (QChar &c : text)
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    return text;
}

} // namespace

QString CrashArtifacts::testName()
{
    // currentTestFunction() is null when no test is running, for which the fixed name steps in.
    return fileSafe(QCoreApplication::applicationName() + QLatin1Char('-')
                    + QString::fromLatin1(QTest::currentTestFunction() ? QTest::currentTestFunction() : "outside-a-test"));
}

QString CrashArtifacts::folder()
{
    // An empty variable counts as unset here, so the next choice applies.
    QString dir = qEnvironmentVariable("QUILM_TEST_LOG_DIR");
    if (dir.isEmpty() && qEnvironmentVariableIsSet("QUILM_BUILD_DIR"))
        dir = QDir(qEnvironmentVariable("QUILM_BUILD_DIR")).filePath(QStringLiteral("test-logs"));
    if (dir.isEmpty())
        dir = QDir::tempPath();
    QDir().mkpath(dir);
    return dir;
}

QString CrashArtifacts::symbolisedStack(const CrashRecord &record)
{
    // The module-relative address of each frame; a return address is looked up one byte back, in
    // the call that made it.
    QMap<QString, QStringList> offsetsByModule;
    QList<std::pair<const CrashRecord::Module *, quint64>> located;
    for (qsizetype i = 0; i < record.frames.size(); ++i) {
        const quint64 address = record.frames[i];
        const CrashRecord::Module *module = record.moduleAt(address);
        // Frame 0 is the exception to the step back: it is where the thread stopped, not a return
        // address. With a module base of 0x1000, address 0x1500 gives offset 0x500 as frame 0 but
        // 0x4ff further down.
        const quint64 offset = module ? address - module->base - (i > 0 ? 1 : 0) : 0;
        located.append({module, offset});
        if (module)
            offsetsByModule[module->path] << QStringLiteral("0x%1").arg(offset, 0, 16);
    }
    QMap<QString, QStringList> namesByModule;
    if (TestSupport::hasProgram(QStringLiteral("addr2line"))) {
        // One run per module resolves all its addresses together, and the answers come back in the
        // order of the arguments. If a run fails, that module's frames still appear below, just
        // without names.
        for (auto it = offsetsByModule.cbegin(); it != offsetsByModule.cend(); ++it) {
            QByteArray out;
            if (TestSupport::run(QStringLiteral("addr2line"), QStringList{QStringLiteral("-f"), QStringLiteral("-C"), QStringLiteral("-e"), it.key()} + it.value(),
                                 &out, 60000) != 0)
                continue;
            // Two lines an address: the function, then file:line.
            const QList<QByteArray> lines = out.split('\n');
            QStringList names;
            // The newline at the end of the output leaves an empty last element: three addresses
            // give seven elements, and the loop stops after the third pair.
            for (qsizetype l = 0; l + 1 < lines.size(); l += 2)
                names << QString::fromUtf8(lines[l]) + QStringLiteral(" at ") + QString::fromUtf8(lines[l + 1]);
            namesByModule.insert(it.key(), names);
        }
    }
    QString text;
    QMap<QString, int> nextName;
    for (qsizetype i = 0; i < located.size(); ++i) {
        const auto &[module, offset] = located[i];
        text += QStringLiteral("#%1 0x%2").arg(i, 2).arg(record.frames[i], 0, 16);
        if (module) {
            // The n-th frame in a module takes that module's n-th name. This holds because both
            // loops walk the frames in the same order; skipping a frame in only one of them would
            // shift every later name of that module.
            const int n = nextName[module->path]++;
            const QString name = namesByModule.value(module->path).value(n);
            if (!name.isEmpty())
                text += QStringLiteral(" in ") + name;
            text += QStringLiteral(" (%1+0x%2)").arg(QFileInfo(module->path).fileName()).arg(offset, 0, 16);
        }
        text += QLatin1Char('\n');
    }
    return text;
}

QString CrashArtifacts::keep(qint64 pid, int signal, const QString &recordFolder, const QDateTime &since,
                             const QStringList &coreFiles, const QString &program, const QByteArray &output)
{
    const QDir dir(folder());
    // The pid keeps two crashes within one test function apart.
    const QString base = dir.filePath(QStringLiteral("%1-quilm-%2-crash").arg(testName()).arg(pid));
    QString report = QStringLiteral("quilm (pid %1) died of %2 (%3), which the test did not send.\n\n")
                         .arg(pid).arg(CrashRecord::signalName(signal), CrashRecord::signalDescription(signal));

    const QDir records(recordFolder);
    int kept = 0;
    // Newest first, so the copy without a number is the latest record.
    for (const QFileInfo &info : records.entryInfoList({QStringLiteral("*.crash")}, QDir::Files, QDir::Time)) {
        // Allows one second of slack: with since at 12:00:05, a record from 12:00:04 is taken,
        // while an older one stays where it is.
        if (info.lastModified() < since.addSecs(-1))
            continue;
        QFile file(info.filePath());
        // A record that cannot be opened is treated like one that cannot be parsed. The content is
        // read before the move below, as the file is gone from this path afterwards.
        const std::optional<CrashRecord> record = file.open(QIODevice::ReadOnly) ? CrashRecord::parse(file.readAll()) : std::nullopt;
        file.close();
        // Names run "-crash.record", "-crash-1.record", "-crash-2.record".
        const QString copy = base + (kept ? QStringLiteral("-%1").arg(kept) : QString()) + QStringLiteral(".record");
        // QFile::rename() refuses to overwrite, so a copy left by an earlier run has to go first.
        QFile::remove(copy);
        QFile::rename(info.filePath(), copy);
        // Damaged records count too, otherwise the report would also claim that none was left.
        ++kept;
        if (!record) {
            report += QStringLiteral("A damaged crash record was kept as %1\n").arg(copy);
            continue;
        }
        report += QStringLiteral("Crash record (kept as %1): %2 in thread %3 \"%4\"")
                      .arg(copy, CrashRecord::signalName(record->signal)).arg(record->threadId).arg(record->threadName);
        if (record->faultAddress != 0)
            report += QStringLiteral(", fault address 0x%1").arg(record->faultAddress, 0, 16);
        if (record->terminateType)
            report += QStringLiteral(", std::terminate (%1: %2)").arg(*record->terminateType, record->terminateMessage);
        report += QStringLiteral("\n\nStack of the crashed thread:\n") + symbolisedStack(*record);
        report += QStringLiteral("\nBreadcrumbs:\n");
        for (const CrashRecord::Breadcrumb &crumb : record->breadcrumbs)
            report += QStringLiteral("  %1 %2 %3: %4\n").arg(QDateTime::fromMSecsSinceEpoch(crumb.timestampMs).toString(Qt::ISODateWithMs),
                                                          crumb.level, crumb.category, crumb.message);
    }
    if (kept == 0)
        report += QStringLiteral("No crash record was left (a signal the handler does not catch, or one it could not write).\n");

    for (const QString &core : coreFiles) {
        report += QStringLiteral("\nCore file %1\n").arg(core);
        if (!TestSupport::hasProgram(QStringLiteral("gdb"))) {
            report += QStringLiteral("(gdb is not installed: no backtrace of the other threads)\n");
            continue;
        }
        QByteArray out;
        // The exit status is ignored on purpose of the report: whatever gdb printed goes in.
        TestSupport::run(QStringLiteral("gdb"), {QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-ex"),
                                                 QStringLiteral("thread apply all bt"), program, core},
                         &out, 120000);
        report += QString::fromUtf8(out);
    }

    // The cut is made in bytes and may split a character, which fromUtf8() then replaces.
    report += QStringLiteral("\nThe end of its output:\n") + QString::fromUtf8(output.right(20000));
    QFile file(base + QStringLiteral(".txt"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(report.toUtf8());
    // The path comes back even if the file could not be opened.
    return file.fileName();
}
