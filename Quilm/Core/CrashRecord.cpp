/*
 * Turns the text records left by a crash back into structures and keeps their folder in order. The
 * folder scan goes through the files oldest first, hands each one of acceptable size to the parser
 * and returns the good ones with their paths; the rest are renamed aside, and afterwards the pile
 * of those is trimmed. Parsing is all or nothing: one malformed, unknown or missing required line
 * refuses the whole record. A parsed record then has its frames trimmed to start at the crash and
 * its mappings merged into one module per file, which is what address lookups search.
 */
#include "CrashRecord.h"

#include "AppLogger.h"
#include "CrashHandler.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <csignal>

namespace {

// Takes the digits with or without "0x". Empty text, a stray character or a value over 64 bits
// gives none, which the callers turn into a refused record.
std::optional<quint64> hexNumber(const QByteArray &text)
{
    bool ok = false;
    const quint64 value = text.startsWith("0x") ? text.mid(2).toULongLong(&ok, 16) : text.toULongLong(&ok, 16);
    return ok ? std::optional(value) : std::nullopt;
}

std::optional<qint64> decimalNumber(const QByteArray &text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional(value) : std::nullopt;
}

// Spaces and line ends inside a value arrive percent-encoded, so a line must be split into fields
// first and decoded after: "a%20b" is one field and becomes "a b".
QString decoded(const QByteArray &text)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text));
}

struct Mapping
{
    quint64 start = 0;
    quint64 end = 0;
    quint64 offset = 0;
    bool executable = false;
    QString path;
};

/** "start-end perms offset dev inode path" (the path may hold spaces). */
std::optional<Mapping> mapping(const QByteArray &line)
{
    // Runs of blanks are collapsed only to count and reach the leading fields; the path is cut
    // from the untouched line further down, as its own spaces must survive.
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 6)
        return std::nullopt;
    const QList<QByteArray> range = fields[0].split('-');
    if (range.size() != 2)
        return std::nullopt;
    const auto start = hexNumber(range[0]);
    const auto end = hexNumber(range[1]);
    const auto offset = hexNumber(fields[2]);
    // The permissions must be exactly four characters, as in "r-xp", because the execute flag is
    // read at index 2 below.
    if (!start || !end || !offset || *end <= *start || fields[1].size() != 4)
        return std::nullopt;
    // None of the fields before the path holds a slash, so the first one starts it. A mapping
    // without a file path, such as "[vdso]", gives none, and that refuses the record.
    const int pathStart = line.indexOf('/');
    if (pathStart < 0)
        return std::nullopt;
    return Mapping{*start, *end, *offset, fields[1].at(2) == 'x', QString::fromLocal8Bit(line.mid(pathStart))};
}

} // namespace

std::optional<CrashRecord> CrashRecord::parse(const QByteArray &text)
{
    // The line end after "end" makes the split yield an empty last element. A file cut off
    // anywhere, even just before that final line end, therefore fails the check below.
    QList<QByteArray> lines = text.split('\n');
    // A complete record ends with "end" and its line end.
    if (lines.size() < 3 || lines.first() != "quilm-crash 1" || lines.last() != "" || lines.at(lines.size() - 2) != "end")
        return std::nullopt;
    // Drops the header, "end" and the empty element: of 10 elements, the 7 from index 1 on remain.
    lines = lines.mid(1, lines.size() - 3);

    CrashRecord record;
    // Presence is tracked apart from the values, since 0 is a valid value for fields such as the
    // pc. The announced, terminate, crumb, frame and map lines are optional.
    bool hasRelease = false, hasSession = false, hasSignal = false, hasPc = false, hasTime = false, hasThread = false;
    QList<Mapping> mappings;
    for (const QByteArray &line : std::as_const(lines)) {
        const int space = line.indexOf(' ');
        const QByteArray key = space < 0 ? line : line.left(space);
        const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1);
        // Splitting an empty rest still gives one empty field, so the first field can be read even
        // for a bare key.
        const QList<QByteArray> fields = rest.split(' ');
        if (key == "release") {
            record.release = decoded(rest);
            hasRelease = true;
        } else if (key == "session") {
            const auto started = fields.size() == 2 ? decimalNumber(fields[1]) : std::nullopt;
            if (!started || fields[0].isEmpty())
                return std::nullopt;
            record.sessionId = decoded(fields[0]);
            record.sessionStartedMs = *started;
            hasSession = true;
        } else if (key == "signal") {
            // The number must lie within 1 to 64. The code is signed and not limited here: Linux
            // uses negative codes for signals sent by a process.
            const auto number = fields.size() == 3 ? decimalNumber(fields[0]) : std::nullopt;
            const auto code = fields.size() == 3 ? decimalNumber(fields[1]) : std::nullopt;
            const auto address = fields.size() == 3 ? hexNumber(fields[2]) : std::nullopt;
            if (!number || !code || !address || *number <= 0 || *number >= 65)
                return std::nullopt;
            record.signal = int(*number);
            record.code = int(*code);
            record.faultAddress = *address;
            hasSignal = true;
        } else if (key == "pc") {
            const auto address = hexNumber(rest);
            if (!address)
                return std::nullopt;
            record.instructionAddress = *address;
            hasPc = true;
        } else if (key == "time") {
            const auto time = decimalNumber(rest);
            if (!time)
                return std::nullopt;
            record.timeMs = *time;
            hasTime = true;
        } else if (key == "thread") {
            // The name may be missing and is then empty; the id may not.
            const auto id = decimalNumber(fields.value(0));
            if (!id || fields.size() > 2)
                return std::nullopt;
            record.threadId = *id;
            record.threadName = decoded(fields.value(1));
            hasThread = true;
        } else if (key == "announced") {
            record.sessionAnnounced = true;
        } else if (key == "terminate") {
            // Assigned even when the type is empty: having a value at all is what marks an end
            // through std::terminate.
            record.terminateType = decoded(fields.value(0));
            record.terminateMessage = decoded(fields.value(1));
        } else if (key == "crumb") {
            // Exactly four fields, as blanks within them are encoded. One breadcrumb over the
            // limit refuses the record instead of being dropped.
            const auto time = fields.size() == 4 ? decimalNumber(fields[0]) : std::nullopt;
            if (!time || record.breadcrumbs.size() >= CrashHandler::maxBreadcrumbs)
                return std::nullopt;
            record.breadcrumbs.append({*time, decoded(fields[1]), decoded(fields[2]), decoded(fields[3])});
        } else if (key == "frame") {
            const auto address = hexNumber(rest);
            if (!address || record.frames.size() >= CrashHandler::maxFrames)
                return std::nullopt;
            record.frames.append(*address);
        } else if (key == "map") {
            const auto found = mapping(rest);
            if (!found || mappings.size() >= CrashHandler::maxMappings)
                return std::nullopt;
            mappings.append(*found);
        } else {
            // A new kind of line in the handler's output needs a branch here first, or every
            // record holding it is set aside as damaged.
            return std::nullopt;
        }
    }
    if (!hasRelease || !hasSession || !hasSignal || !hasPc || !hasTime || !hasThread)
        return std::nullopt;

    // The frames begin inside the handler: the stack proper starts at the instruction that ran.
    const qsizetype running = record.frames.indexOf(record.instructionAddress);
    // With frames h1, h2, pc, a the match is at index 2 and pc, a remain. When the pc is not among
    // them it is put in front and nothing is dropped; a pc of 0 that is not found leaves the
    // frames as they are.
    if (running >= 0)
        record.frames = record.frames.mid(running);
    else if (record.instructionAddress != 0)
        record.frames.prepend(record.instructionAddress);

    // A module is a file mapped in pieces; the piece at its offset 0 tells where its start lies.
    QHash<QString, qsizetype> byPath;
    for (const Mapping &m : std::as_const(mappings)) {
        auto it = byPath.find(m.path);
        if (it == byPath.end()) {
            // Indexes are stored, not pointers, because appending to the modules may move them.
            // Until a piece at offset 0 turns up, the base is worked out from the first piece:
            // start 0x7f001000 at offset 0x1000 gives 0x7f000000.
            it = byPath.insert(m.path, record.modules.size());
            record.modules.append({m.path, m.start - m.offset, m.end, m.executable});
            continue;
        }
        Module &module = record.modules[*it];
        if (m.offset == 0)
            module.base = m.start;
        module.end = std::max(module.end, m.end);
        module.executable = module.executable || m.executable;
    }
    return record;
}

// The end is exclusive. A module spans from its base to its highest piece, so an address in a gap
// between pieces matches too. The pointer leads into this record's list and holds only while that
// is unchanged.
const CrashRecord::Module *CrashRecord::moduleAt(quint64 address) const
{
    for (const Module &module : modules)
        if (module.executable && address >= module.base && address < module.end)
            return &module;
    return nullptr;
}

QString CrashRecord::signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return QStringLiteral("SIGSEGV");
    case SIGABRT: return QStringLiteral("SIGABRT");
    case SIGBUS: return QStringLiteral("SIGBUS");
    case SIGFPE: return QStringLiteral("SIGFPE");
    case SIGILL: return QStringLiteral("SIGILL");
    default: return QStringLiteral("signal %1").arg(signal);
    }
}

QString CrashRecord::signalDescription(int signal)
{
    switch (signal) {
    case SIGSEGV: return QStringLiteral("Segmentation fault");
    case SIGABRT: return QStringLiteral("Aborted");
    case SIGBUS: return QStringLiteral("Bus error");
    case SIGFPE: return QStringLiteral("Floating point exception");
    case SIGILL: return QStringLiteral("Illegal instruction");
    // Other signals fall back to the name, so 15 reads "signal 15".
    default: return signalName(signal);
    }
}

namespace {

void keepAside(const QString &path, const char *why)
{
    const QString aside = path + QStringLiteral(".damaged");
    // QFile::rename does not overwrite, so an earlier file of that name has to go first. The new
    // ending no longer matches the patterns collect() looks for; if the rename fails, the file
    // keeps its name and is tried again at the next call.
    QFile::remove(aside);
    if (QFile::rename(path, aside))
        qCWarning(AppLogger::general).noquote() << QStringLiteral("A %1 crash record was kept aside as %2").arg(QLatin1String(why), aside);
    else
        qCWarning(AppLogger::general).noquote() << QStringLiteral("A %1 crash record could not be kept aside: %2").arg(QLatin1String(why), path);
}

/**
 * Only the newest records kept aside stay (each start could add one more), each no larger than a
 * record: of a larger file its start is kept, which is what tells what it was.
 */
void removeOldDamaged(const QDir &dir)
{
    // Sorted newest first, so an index below keptDamaged means one of those that stay.
    const QFileInfoList damaged = dir.entryInfoList({QStringLiteral("*.damaged")}, QDir::Files, QDir::Time);
    for (qsizetype i = 0; i < damaged.size(); ++i) {
        const QFileInfo &info = damaged.at(i);
        if (i < CrashRecord::keptDamaged && info.size() <= CrashHandler::maxRecordBytes)
            continue;
        if (i < CrashRecord::keptDamaged) {
            // Opened for reading and writing because write-only would empty the file, and its
            // start is to be kept.
            QFile file(info.filePath());
            const QDateTime modified = info.lastModified();
            // (its time stays: the newest are the ones kept)
            if (file.open(QIODevice::ReadWrite) && file.resize(CrashHandler::maxRecordBytes)) {
                (void)file.setFileTime(modified, QFileDevice::FileModificationTime);
                qCInfo(AppLogger::general).noquote()
                    << QStringLiteral("A large damaged crash record was cut to its first %1 bytes: %2").arg(CrashHandler::maxRecordBytes).arg(info.fileName());
                continue;
            }
            // One of the newest kept aside: it stays whole rather than going.
            qCWarning(AppLogger::general).noquote()
                << QStringLiteral("A large damaged crash record could not be cut down and stays whole: %1 (%2)").arg(info.fileName(), file.errorString());
            continue;
        }
        if (QFile::remove(info.filePath()))
            qCInfo(AppLogger::general).noquote() << "An old damaged crash record was removed:" << info.fileName();
    }
}

} // namespace

QList<CrashRecordFile> CrashRecord::collect(const QString &folder, int limit)
{
    QList<CrashRecordFile> found;
    const QDir dir(folder);
    // Reversing the time order puts the oldest first, so a limit leaves the newest waiting.
    QFileInfoList files = dir.entryInfoList({QStringLiteral("*.crash"), QStringLiteral("*.crash.part")}, QDir::Files, QDir::Time | QDir::Reversed);
    for (const QFileInfo &info : std::as_const(files)) {
        // Only good records count towards the limit; damaged ones met on the way are set aside
        // without using it up. Returned files stay in place, so a later call finds them again
        // unless the caller removes them.
        if (found.size() >= limit)
            break;
        const QString path = info.filePath();
        if (info.fileName().endsWith(QLatin1String(".part"))) {
            keepAside(path, "damaged");
            continue;
        }
        // Larger than anything the handler writes: not one of its records, and not read at all.
        if (info.size() > CrashHandler::maxRecordBytes) {
            keepAside(path, "too large");
            continue;
        }
        QFile file(path);
        std::optional<CrashRecord> record;
        // A file that cannot be opened leaves the record empty and is set aside like a damaged
        // one. The read is bounded as well, in case the file has grown since its size was checked.
        if (file.open(QIODevice::ReadOnly))
            record = parse(file.read(CrashHandler::maxRecordBytes + 1));
        file.close();
        if (record)
            found.append({path, *record});
        else
            keepAside(path, "damaged");
    }
    // Runs last so that files set aside just now are counted. Renaming keeps the modification
    // time, so an old one may be removed straight away.
    removeOldDamaged(dir);
    return found;
}
