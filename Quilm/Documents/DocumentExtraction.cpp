#include "DocumentExtraction.h"

#include "AppLogger.h"
#include "DocumentError.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <new>
#include <sys/resource.h>
#include <unistd.h>

using DocumentError::importFailed;

namespace DocumentExtraction {

namespace {

// What the reader writes on its standard output: one stepMark per page or section read, then one
// frame: resultFrame with the sections, or errorFrame with the parser's error.
constexpr char stepMark = '.';
constexpr quint8 resultFrame = 'R';
constexpr quint8 errorFrame = 'E';
/** The reader's exit status when an allocation failed under its memory limit. */
constexpr int outOfMemoryStatus = 3;

QMutex programLock;
QString &readerProgram()
{
    static QString program;
    return program;
}
Limits &currentLimits()
{
    static Limits limits;
    return limits;
}

void writeAll(const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            ::_exit(1);
        }
        data += written;
        size -= written;
    }
}

/** The address space this process maps now (VmSize), in bytes; 0 when unknown. */
qint64 mappedBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

Error tooComplex(const QString &why)
{
    return importFailed(QStringLiteral("The document is too complex to read: %1").arg(why));
}

Error textTooLarge()
{
    return DocumentParser::textTooLarge();
}

Error memoryRefusal()
{
    return tooComplex(QStringLiteral("it needs more than %1 MB of memory").arg(maxAddressSpaceBytes >> 20));
}

} // namespace

void setReaderProgram(const QString &program)
{
    QMutexLocker locker(&programLock);
    readerProgram() = program;
}

void setLimits(const Limits &limits)
{
    QMutexLocker locker(&programLock);
    currentLimits() = limits;
}

Result<ParsedDocument> extract(const QString &path, DocumentType type, const std::atomic_bool &cancelled, const Error &cancelledError)
{
    QString program;
    Limits limits;
    {
        QMutexLocker locker(&programLock);
        program = readerProgram();
        limits = currentLimits();
    }
    if (program.isEmpty())
        return DocumentParser::parse(path, type);

    QProcess reader;
    reader.setProgram(program);
    reader.setArguments({QString::fromLatin1(childArgument), DocumentTypes::rawValue(type), path});
    reader.setStandardInputFile(QProcess::nullDevice());
    reader.setStandardErrorFile(QProcess::nullDevice());
    // The reader needs none of the numeric library's threads (each reserves address space).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OPENBLAS_NUM_THREADS"), QStringLiteral("1"));
    reader.setProcessEnvironment(environment);
    // The address-space limit is set by the reader itself, above what the program maps to start.
    const int processorSeconds = limits.processorSeconds;
    reader.setChildProcessModifier([processorSeconds] {
        const rlimit processor{rlim_t(processorSeconds), rlim_t(processorSeconds + 5)};
        ::setrlimit(RLIMIT_CPU, &processor);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
    });
    reader.start(QIODevice::ReadOnly);
    if (!reader.waitForStarted(30000)) {
        // the system's own words go to the log; the failure says the cause in words of its own
        qCInfo(AppLogger::general).noquote() << QStringLiteral("📄 The document reader did not start: %1").arg(reader.errorString());
        const QFileInfo file(program);
        const DocumentError::ReaderStartFailure failure
            = reader.error() == QProcess::Timedout            ? DocumentError::ReaderStartFailure::TimedOut
              : !file.exists()                                ? DocumentError::ReaderStartFailure::Missing
              : !file.isFile() || !file.isExecutable()        ? DocumentError::ReaderStartFailure::NotExecutable
                                                              : DocumentError::ReaderStartFailure::Refused;
        reader.kill();
        reader.waitForFinished(1000);
        return DocumentError::readerNotStarted(failure);
    }

    QByteArray received;
    qsizetype steps = 0;
    QElapsedTimer sinceStep;
    sinceStep.start();
    QElapsedTimer sinceStart;
    sinceStart.start();
    auto stop = [&reader] {
        reader.kill();
        reader.waitForFinished(10000);
    };
    // The sections of a document within the text bound, as the reader frames them (UTF-16), with room to spare.
    const qsizetype maxReceived = 4 * DocumentParser::maxTextBytes + (qsizetype(1) << 20);
    while (reader.state() != QProcess::NotRunning) {
        reader.waitForReadyRead(100);
        received += reader.readAllStandardOutput();
        qsizetype marks = steps;
        while (marks < received.size() && received.at(marks) == stepMark)
            ++marks;
        if (marks > steps) {
            steps = marks;
            sinceStep.restart();
        }
        if (cancelled) {
            stop();
            return cancelledError;
        }
        if (reader.state() == QProcess::NotRunning)
            break;
        if (sinceStep.hasExpired(limits.stepTimeoutMs)) {
            stop();
            qCWarning(AppLogger::general).noquote() << QStringLiteral("Document reader stopped: no page read in %1 s").arg(limits.stepTimeoutMs / 1000);
            return tooComplex(QStringLiteral("a part of it took longer than %1 s").arg(limits.stepTimeoutMs / 1000));
        }
        if (sinceStart.hasExpired(limits.documentTimeoutMs)) {
            stop();
            qCWarning(AppLogger::general).noquote()
                << QStringLiteral("Document reader stopped: the document took longer than %1 s (%2 parts read)").arg(limits.documentTimeoutMs / 1000).arg(steps);
            return tooComplex(QStringLiteral("reading it took longer than %1 s").arg(limits.documentTimeoutMs / 1000));
        }
        if (received.size() > maxReceived) {
            stop();
            return textTooLarge();
        }
    }
    received += reader.readAllStandardOutput();

    if (reader.exitStatus() == QProcess::CrashExit) {
        // Ended by a signal (its number is the exit code): the processor-time limit sends SIGXCPU
        // (SIGKILL at its hard limit); an allocation failed under the memory limit ends the C
        // parts with abort() or a fault.
        const int signal = reader.exitCode();
        qCWarning(AppLogger::general).noquote() << QStringLiteral("Document reader ended by signal %1 after %2 steps").arg(signal).arg(steps);
        if (signal == SIGXCPU || signal == SIGKILL)
            return tooComplex(QStringLiteral("it needs more than %1 s of processor time").arg(limits.processorSeconds));
        if (signal == SIGABRT || signal == SIGSEGV || signal == SIGBUS)
            return memoryRefusal();
        return Error{Error::Kind::Process, QStringLiteral("reader_failed"),
                     QStringLiteral("Import failed: The document reader ended unexpectedly (signal %1)").arg(signal)};
    }
    if (reader.exitCode() == outOfMemoryStatus)
        return memoryRefusal();

    QDataStream in(received.sliced(steps));
    quint8 frame = 0;
    in >> frame;
    if (frame == resultFrame) {
        ParsedDocument parsed;
        qint32 count = 0;
        in >> count;
        for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
            ParsedSection section;
            bool hasTitle = false;
            qint32 page = 0;
            in >> hasTitle;
            if (hasTitle) {
                QString title;
                in >> title;
                section.title = title;
            }
            in >> section.content >> page;
            if (page > 0)
                section.pageNumber = page;
            parsed.sections.append(section);
        }
        if (in.status() == QDataStream::Ok && reader.exitCode() == 0)
            return parsed;
    } else if (frame == errorFrame) {
        qint32 kind = 0;
        Error error;
        in >> kind >> error.code >> error.message;
        error.kind = Error::Kind(kind);
        if (in.status() == QDataStream::Ok)
            return error;
    }
    return Error{Error::Kind::Process, QStringLiteral("reader_failed"),
                 QStringLiteral("Import failed: The document reader ended with status %1").arg(reader.exitCode())};
}

int childMain(int argc, char **argv)
{
    if (argc != 4)
        return 64;
    // The program maps its libraries (and their threads' reserves) before it gets here: the limit
    // is what it maps now plus the reader's allowance.
    if (const qint64 mapped = mappedBytes(); mapped > 0) {
        const rlimit memory{rlim_t(mapped + maxAddressSpaceBytes), rlim_t(mapped + maxAddressSpaceBytes)};
        if (::setrlimit(RLIMIT_AS, &memory) != 0)
            return 70;
    } else {
        return 70;
    }
    // Under the address-space limit a failed allocation ends the reader with a status of its own.
    std::set_new_handler([] {
        ::_exit(outOfMemoryStatus);
    });
    const std::optional<DocumentType> type = DocumentTypes::fromRawValue(QString::fromLatin1(argv[2]));
    if (!type)
        return 64;
    const Result<ParsedDocument> parsed = DocumentParser::parse(QFile::decodeName(argv[3]), *type, [] { writeAll(&stepMark, 1); });

    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    if (parsed) {
        out << resultFrame << qint32(parsed->sections.size());
        for (const ParsedSection &section : parsed->sections) {
            out << section.title.has_value();
            if (section.title)
                out << *section.title;
            out << section.content << qint32(section.pageNumber.value_or(0));
        }
    } else {
        out << errorFrame << qint32(parsed.error().kind) << parsed.error().code << parsed.error().message;
    }
    writeAll(payload.constData(), payload.size());
    return 0;
}

} // namespace DocumentExtraction
