#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <limits>
#include <optional>

struct CrashRecordFile;

/**
 * @brief A crash record as CrashHandler leaves it: what signal ended the process, where, the
 * breadcrumbs so far and where each module was loaded.
 */
struct CrashRecord
{
    struct Breadcrumb
    {
        qint64 timestampMs = 0;
        QString level;
        QString category;
        QString message;
    };
    struct Module
    {
        QString path;
        quint64 base = 0; ///< where the file's start was mapped: an address minus this is the module's own
        quint64 end = 0;
        bool executable = false;
    };

    QString release;
    QString sessionId;
    qint64 sessionStartedMs = 0;
    /** @brief Whether the crashed run had told the service its session had started. */
    bool sessionAnnounced = false;
    int signal = 0;
    int code = 0;
    quint64 faultAddress = 0;
    quint64 instructionAddress = 0;
    qint64 timeMs = 0;
    qint64 threadId = 0;
    QString threadName;
    /** @brief Set when the process ended through std::terminate (the type may be empty). */
    std::optional<QString> terminateType;
    QString terminateMessage;
    QList<Breadcrumb> breadcrumbs;
    /** @brief Innermost first, starting at the instruction that was running. */
    QList<quint64> frames;
    QList<Module> modules;

    /** @brief The record in @p text; none for one that is cut short or damaged. */
    [[nodiscard]] static std::optional<CrashRecord> parse(const QByteArray &text);

    /** @brief "SIGSEGV" and the like; "signal N" for others. */
    [[nodiscard]] static QString signalName(int signal);
    /** @brief "Segmentation fault" and the like. */
    [[nodiscard]] static QString signalDescription(int signal);

    /** @brief The module @p address lies in, nullptr when none. */
    [[nodiscard]] const Module *moduleAt(quint64 address) const;

    /**
     * @brief How many records set aside as damaged a folder keeps: the newest, each cut to
     * CrashHandler::maxRecordBytes at most; older ones are removed.
     */
    static constexpr int keptDamaged = 5;

    /**
     * @brief The complete records in @p folder, the oldest first, at most @p limit of them (the
     * others wait for a later call). A damaged or half-written one, or a file larger than any record
     * the crash handler writes (left unread), is renamed to end in ".damaged": kept for a look,
     * never read again; of those only the keptDamaged newest stay, none larger than a record. Reads
     * files: not for the GUI thread.
     */
    [[nodiscard]] static QList<CrashRecordFile> collect(const QString &folder, int limit = std::numeric_limits<int>::max());
};

/** @brief A complete record found in a folder, and its file. */
struct CrashRecordFile
{
    QString path;
    CrashRecord record;
};
