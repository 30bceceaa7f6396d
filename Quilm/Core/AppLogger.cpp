#include "AppLogger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Debug (the design's debug and info levels) stays off unless logging rules enable it.
Q_LOGGING_CATEGORY(lcAudio, "com.quilm.app.Audio", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTranscription, "com.quilm.app.Transcription", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRecognizer, "com.quilm.app.Whisper", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLlm, "com.quilm.app.LLM", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUi, "com.quilm.app.UI", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPermissions, "com.quilm.app.Permissions", QtInfoMsg)
Q_LOGGING_CATEGORY(lcGeneral, "com.quilm.app.General", QtInfoMsg)

const QLoggingCategory &AppLogger::audio() { return lcAudio(); }
const QLoggingCategory &AppLogger::transcription() { return lcTranscription(); }
const QLoggingCategory &AppLogger::recognizer() { return lcRecognizer(); }
const QLoggingCategory &AppLogger::llm() { return lcLlm(); }
const QLoggingCategory &AppLogger::ui() { return lcUi(); }
const QLoggingCategory &AppLogger::permissions() { return lcPermissions(); }
const QLoggingCategory &AppLogger::general() { return lcGeneral(); }

void AppLogger::audioInfo(const QString &message) { qCDebug(lcAudio).noquote() << message; }
void AppLogger::audioError(const QString &message) { qCWarning(lcAudio).noquote() << "❌" << message; }
void AppLogger::audioDebug(const QString &message) { qCDebug(lcAudio).noquote() << message; }
void AppLogger::transcriptionInfo(const QString &message) { qCDebug(lcTranscription).noquote() << message; }
void AppLogger::transcriptionError(const QString &message) { qCWarning(lcTranscription).noquote() << "❌" << message; }
void AppLogger::transcriptionDebug(const QString &message) { qCDebug(lcTranscription).noquote() << message; }
void AppLogger::recognizerInfo(const QString &message) { qCDebug(lcRecognizer).noquote() << message; }
void AppLogger::recognizerError(const QString &message) { qCWarning(lcRecognizer).noquote() << "❌" << message; }
void AppLogger::notice(const QString &message) { qCInfo(lcGeneral).noquote() << "📢" << message; }
void AppLogger::fault(const QString &message) { qCCritical(lcGeneral).noquote() << "🔥 FAULT:" << message; }

namespace {

constexpr qint64 kMaxLogBytes = 5 * 1024 * 1024;
constexpr int kKeptLogs = 3;

struct LogSink
{
    QMutex mutex;
    QFile file;
    QString path;
};

LogSink &sink()
{
    static LogSink s;
    return s;
}

const char *levelTag(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "error";
    case QtCriticalMsg: return "fault";
    case QtFatalMsg: return "fatal";
    }
    return "?";
}

/**
 * Opens the log for appending without following a link: one in the log's place (someone's, to
 * make us write into a file of their choosing) is removed, not its target, and a fresh log
 * started. True in @p replacedLink when that happened.
 */
bool openLog(QFile &file, const QString &path, bool *replacedLink = nullptr)
{
    const QByteArray local = QFile::encodeName(path);
    int fd = ::open(local.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ELOOP && ::unlink(local.constData()) == 0) {
        if (replacedLink)
            *replacedLink = true;
        fd = ::open(local.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0)
        return false;
    file.setFileName(path);
    return file.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, QFileDevice::AutoCloseHandle);
}

void rotateIfNeeded(LogSink &s)
{
    if (s.file.size() < kMaxLogBytes)
        return;
    s.file.close();
    QFile::remove(s.path + QStringLiteral(".%1").arg(kKeptLogs));
    for (int i = kKeptLogs - 1; i >= 1; --i)
        QFile::rename(s.path + QStringLiteral(".%1").arg(i), s.path + QStringLiteral(".%1").arg(i + 1));
    QFile::rename(s.path, s.path + QStringLiteral(".1"));
    openLog(s.file, s.path);
}

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &rawMessage)
{
    const QString message = AppLogger::escaped(rawMessage);
    QString category = QString::fromLatin1(context.category ? context.category : "default");
    if (category.startsWith(QLatin1String("com.quilm.app.")))
        category = category.mid(14);
    const QByteArray line = QStringLiteral("%1 [%2] %3: %4\n")
                                .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs), category,
                                     QLatin1String(levelTag(type)), message)
                                .toUtf8();
    LogSink &s = sink();
    QMutexLocker lock(&s.mutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    if (s.file.isOpen()) {
        s.file.write(line);
        s.file.flush();
        rotateIfNeeded(s);
    }
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

QString AppLogger::escaped(const QString &text)
{
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return isControl(c.unicode()); }))
        return text;
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        default:
            if (isControl(c.unicode()))
                out += QStringLiteral("\\u{%1}").arg(int(c.unicode()), 0, 16);
            else
                out += c;
        }
    }
    return out;
}

void AppLogger::installMessageHandler(const QString &logDirectory)
{
    LogSink &s = sink();
    bool replacedLink = false;
    {
        QMutexLocker lock(&s.mutex);
        if (s.file.isOpen())
            s.file.close();
        s.path.clear();
        if (!logDirectory.isEmpty() && QDir().mkpath(logDirectory)) {
            s.path = QDir(logDirectory).filePath(QStringLiteral("quilm.log"));
            if (!openLog(s.file, s.path, &replacedLink))
                s.path.clear();
        }
    }
    qInstallMessageHandler(handler);
    if (replacedLink)
        qCWarning(AppLogger::general()).noquote() << "The log file was a link to another file: the link was removed and a fresh log started";
}

QString AppLogger::logFilePath()
{
    LogSink &s = sink();
    QMutexLocker lock(&s.mutex);
    return s.path;
}

WarningSummary::WarningSummary(const QLoggingCategory &category, QString what, int shown)
    : m_category(category)
    , m_what(std::move(what))
    , m_shown(std::max(shown, 0))
{
}

WarningSummary::~WarningSummary()
{
    flush();
}

void WarningSummary::warn(const QString &message)
{
    if (++m_count <= m_shown)
        qCWarning(m_category).noquote() << message;
}

void WarningSummary::flush()
{
    if (m_count > m_shown)
        qCWarning(m_category).noquote()
            << QStringLiteral("%1: %2 more like this not logged (%3 in all)").arg(m_what).arg(m_count - m_shown).arg(m_count);
    m_count = 0;
}
