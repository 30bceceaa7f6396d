/*
 * Turns errors, messages, feedback, timings, sessions and crash records into Sentry envelopes and
 * posts them. create() splits a DSN into the envelope address and the public key; the capture
 * methods start from baseEvent(), add their own fields and leave through sendEnvelope(). The user,
 * breadcrumbs and session kept in the client feed what is sent later: the session, for one, counts
 * errors for its closing update. startSession() must come before endSession() for that update to
 * be sent. Spans hold the client weakly and may finish on another thread, so sendTransaction()
 * moves itself to the transport's thread.
 */
#include "SentryClient.h"

#include "AnalyticsTransport.h"
#include "CrashHandler.h"
#include "CrashRecord.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <atomic>

namespace {

// Cuts the 32 hex digits of a random UUID to the wanted length: 32 for event and trace ids, 16 for
// span ids. More than 32 cannot be had from it.
QString newId(int hexDigits)
{
    return QUuid::createUuid().toString(QUuid::Id128).left(hexDigits);
}

// Divides as a double to keep the milliseconds: 1500 ms becomes 1.5.
double epochSeconds(const QDateTime &time)
{
    return double(time.toMSecsSinceEpoch()) / 1000.0;
}

// The conversion to UTC comes first, so the text ends in Z whatever zone the time was given in.
QString isoTime(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QString hexAddress(quint64 address)
{
    return QStringLiteral("0x") + QString::number(address, 16);
}

/** How long a quit waits for the session's end to be sent. */
constexpr int kSessionEndWaitMs = 2000;

// Without a default case, compilers can warn about a level added to the enum but not named here; a
// value outside the enum falls through to info.
QString levelName(AnalyticsLevel level)
{
    switch (level) {
    case AnalyticsLevel::debug: return QStringLiteral("debug");
    case AnalyticsLevel::info: return QStringLiteral("info");
    case AnalyticsLevel::warning: return QStringLiteral("warning");
    case AnalyticsLevel::error: return QStringLiteral("error");
    case AnalyticsLevel::fatal: return QStringLiteral("fatal");
    }
    return QStringLiteral("info");
}

} // namespace

// The clock starts at construction. The client is held weakly, so a span that is kept for long
// does not keep the client alive.
AnalyticsSpan::AnalyticsSpan(std::weak_ptr<SentryClient> client, QString name, QString operation, bool sampled)
    : m_client(std::move(client))
    , m_name(std::move(name))
    , m_operation(std::move(operation))
    , m_traceId(newId(32))
    , m_spanId(newId(16))
    , m_start(QDateTime::currentDateTimeUtc())
    , m_sampled(sampled)
{
}

// Only the first call counts, and its status is the one sent. An unsampled span, or one whose
// client is gone, ends here without sending. The end time is not taken here: it is the timestamp
// sendTransaction() gets from baseEvent().
void AnalyticsSpan::finish(SpanStatus status)
{
    if (m_finished)
        return;
    m_finished = true;
    if (!m_sampled)
        return;
    if (auto client = m_client.lock())
        client->sendTransaction(m_name, m_operation, m_traceId, m_spanId, m_start, status);
}

// Runs the real parser and throws the client away, so this check and create() cannot disagree. The
// null transport is only stored, never called.
bool SentryClient::isValidDsn(const QString &dsn)
{
    return create(nullptr, dsn, {}) != nullptr;
}

// Returns null unless the DSN is an http or https address with a user name (the public key), a
// host and a project as the last part of its path.
std::shared_ptr<SentryClient> SentryClient::create(AnalyticsTransport *transport, const QString &dsn, Options options)
{
    const QUrl url(dsn.trimmed(), QUrl::StrictMode);
    QString path = url.path();
    // A path /base/42 gives project 42 and the envelope path /base/api/42/envelope/; /42 alone
    // gives /api/42/envelope/. A path that ends in a slash, or an empty one, leaves the project
    // empty and is rejected below, so the left(slash) further down never sees -1.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString project = slash >= 0 ? path.mid(slash + 1) : QString();
    if (!url.isValid() || url.userName().isEmpty() || url.host().isEmpty() || project.isEmpty()
        || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return nullptr;
    // Built from nothing rather than edited, so the key in the DSN's user part does not end up in
    // the request address; sendEnvelope() puts it in a header. A DSN without a port gives -1,
    // which QUrl takes as the scheme's default.
    QUrl envelope;
    envelope.setScheme(url.scheme());
    envelope.setHost(url.host());
    envelope.setPort(url.port());
    envelope.setPath(path.left(slash) + QStringLiteral("/api/") + project + QStringLiteral("/envelope/"));
    // The client has to be owned by a shared_ptr: startTransaction() hands out weak_from_this()
    // and sendTransaction() calls shared_from_this().
    return std::shared_ptr<SentryClient>(new SentryClient(transport, envelope, url.userName().toUtf8(), std::move(options)));
}

SentryClient::SentryClient(AnalyticsTransport *transport, QUrl envelopeUrl, QByteArray publicKey, Options options)
    : m_transport(transport)
    , m_envelopeUrl(std::move(envelopeUrl))
    , m_publicKey(std::move(publicKey))
    , m_options(std::move(options))
{
}

// Replaces the whole user, so an id or email left out here is forgotten even if an earlier call
// set it. With neither, baseEvent() leaves the user field out.
void SentryClient::setUser(const std::optional<QString> &id, const std::optional<QString> &email)
{
    m_user = QJsonObject();
    if (id)
        m_user.insert(QStringLiteral("id"), *id);
    if (email)
        m_user.insert(QStringLiteral("email"), *email);
}

// The fields events have in common, stamped with the present time and this run's release. Callers
// change what does not fit: captureCrash() overwrites the time and release, sendTransaction()
// removes the level.
QJsonObject SentryClient::baseEvent(const QString &eventId, AnalyticsLevel level) const
{
    QJsonObject event {
        {QStringLiteral("event_id"), eventId},
        {QStringLiteral("timestamp"), epochSeconds(QDateTime::currentDateTimeUtc())},
        {QStringLiteral("platform"), QStringLiteral("native")},
        {QStringLiteral("level"), levelName(level)},
        {QStringLiteral("environment"), m_options.environment},
        {QStringLiteral("release"), QStringLiteral("quilm@") + QCoreApplication::applicationVersion()},
        {QStringLiteral("sdk"), QJsonObject {{QStringLiteral("name"), QStringLiteral("quilm.qt")},
                                             {QStringLiteral("version"), QStringLiteral("1.0")}}},
        {QStringLiteral("contexts"), QJsonObject {{QStringLiteral("os"), QJsonObject {
                                         {QStringLiteral("name"), QSysInfo::productType()},
                                         {QStringLiteral("version"), QSysInfo::productVersion()}}}}},
    };
    if (!m_user.isEmpty())
        event.insert(QStringLiteral("user"), m_user);
    return event;
}

// Writes one JSON line for the envelope, then for each item a header line and its payload. Session
// envelopes pass an empty event id, as they belong to no event, and the header then goes without
// one.
void SentryClient::sendEnvelope(const QString &eventId, const QList<QPair<QJsonObject, QByteArray>> &items,
                                std::function<void()> onSent, std::function<void(int status)> onFailure)
{
    QJsonObject header {{QStringLiteral("sent_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
    if (!eventId.isEmpty())
        header.insert(QStringLiteral("event_id"), eventId);
    QByteArray body = QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n';
    bool hasSession = false;
    for (const auto &[itemHeader, payload] : items) {
        // A single session item decides for the whole envelope: it is posted with the transport's
        // wait choice instead of drop, and so is a crash event that travels with its session.
        hasSession = hasSession || itemHeader.value(QStringLiteral("type")).toString() == QLatin1String("session");
        QJsonObject h = itemHeader;
        // The length counts bytes, so a payload that itself holds newlines, such as a screenshot,
        // can be read back whole.
        h.insert(QStringLiteral("length"), payload.size());
        body += QJsonDocument(h).toJson(QJsonDocument::Compact) + '\n' + payload + '\n';
    }
    const QByteArray auth = "Sentry sentry_version=7, sentry_client=quilm.qt/1.0, sentry_key=" + m_publicKey;
    m_transport->post(QStringLiteral("Sentry"), m_envelopeUrl, body, "application/x-sentry-envelope",
                      {{"X-Sentry-Auth", auth}},
                      [onSent = std::move(onSent)](const QByteArray &) {
                          if (onSent)
                              onSent();
                      },
                      std::move(onFailure),
                      hasSession ? AnalyticsTransport::WhenBusy::wait : AnalyticsTransport::WhenBusy::drop);
}

// Sends the error with the breadcrumbs gathered so far.
void SentryClient::captureError(const QString &type, const QString &description, const QVariantMap &context)
{
    // Counted in memory only; the number leaves with the update endSession() sends. An error
    // captured before startSession() is not counted.
    if (m_session)
        ++m_session->errors;
    const QString id = newId(32);
    QJsonObject event = baseEvent(id, AnalyticsLevel::error);
    event.insert(QStringLiteral("exception"), QJsonObject {{QStringLiteral("values"), QJsonArray {QJsonObject {
        {QStringLiteral("type"), type}, {QStringLiteral("value"), description}}}}});
    event.insert(QStringLiteral("extra"), QJsonObject::fromVariantMap(context));
    QJsonArray crumbs;
    for (const QJsonObject &crumb : std::as_const(m_breadcrumbs))
        crumbs.append(crumb);
    event.insert(QStringLiteral("breadcrumbs"), QJsonObject {{QStringLiteral("values"), crumbs}});
    sendEnvelope(id, {{QJsonObject {{QStringLiteral("type"), QStringLiteral("event")}},
                       QJsonDocument(event).toJson(QJsonDocument::Compact)}});
}

// Carries no breadcrumbs and leaves the session's error count alone, even at error level.
void SentryClient::captureMessage(const QString &message, AnalyticsLevel level)
{
    const QString id = newId(32);
    QJsonObject event = baseEvent(id, level);
    event.insert(QStringLiteral("message"), QJsonObject {{QStringLiteral("formatted"), message}});
    sendEnvelope(id, {{QJsonObject {{QStringLiteral("type"), QStringLiteral("event")}},
                       QJsonDocument(event).toJson(QJsonDocument::Compact)}});
}

void SentryClient::captureFeedback(const QString &message, const std::optional<QString> &email,
                                   const std::optional<QByteArray> &screenshot)
{
    const QString id = newId(32);
    QJsonObject event = baseEvent(id, AnalyticsLevel::info);
    // A JSON value is read out as a copy, so the contexts are extended and put back below;
    // inserting a fresh object would lose the os entry of baseEvent().
    QJsonObject contexts = event.value(QStringLiteral("contexts")).toObject();
    QJsonObject feedback {{QStringLiteral("message"), message}, {QStringLiteral("source"), QStringLiteral("custom")}};
    if (email)
        feedback.insert(QStringLiteral("contact_email"), *email);
    contexts.insert(QStringLiteral("feedback"), feedback);
    event.insert(QStringLiteral("contexts"), contexts);
    event.insert(QStringLiteral("type"), QStringLiteral("feedback"));
    QList<QPair<QJsonObject, QByteArray>> items {
        {QJsonObject {{QStringLiteral("type"), QStringLiteral("feedback")}}, QJsonDocument(event).toJson(QJsonDocument::Compact)}};
    // Travels in the same envelope, and so under the same event id, as the feedback it belongs to.
    // The bytes go out as given under a PNG name and type: the caller must pass PNG data.
    if (screenshot) {
        items.append({QJsonObject {{QStringLiteral("type"), QStringLiteral("attachment")},
                                   {QStringLiteral("filename"), QStringLiteral("screenshot.png")},
                                   {QStringLiteral("content_type"), QStringLiteral("image/png")}},
                      *screenshot});
    }
    sendEnvelope(id, items);
}

void SentryClient::addBreadcrumb(const QString &category, const QString &message, AnalyticsLevel level, const QVariantMap &data)
{
    QJsonObject crumb {
        {QStringLiteral("timestamp"), epochSeconds(QDateTime::currentDateTimeUtc())},
        {QStringLiteral("category"), category},
        {QStringLiteral("message"), message},
        {QStringLiteral("level"), levelName(level)},
    };
    if (!data.isEmpty())
        crumb.insert(QStringLiteral("data"), QJsonObject::fromVariantMap(data));
    m_breadcrumbs.append(crumb);
    // Drops the oldest first, so the list holds the latest maxBreadcrumbs entries.
    while (m_breadcrumbs.size() > maxBreadcrumbs)
        m_breadcrumbs.removeFirst();
    // The crash handler gets each breadcrumb as well, since this list is lost with the process;
    // captureCrash() sends those found in the crash record. The extra data is not passed on.
    CrashHandler::addBreadcrumb(QDateTime::currentMSecsSinceEpoch(), levelName(level), category, message);
}

std::shared_ptr<AnalyticsSpan> SentryClient::startTransaction(const QString &name, const QString &operation)
{
    // The draw lies in [0, 1), so a rate of 0 samples nothing and a rate of 1 everything; at 0.25
    // about one span in four is sent. It is made once, at the start, and callers get a span either
    // way and need no null check.
    const bool sampled = QRandomGenerator::global()->generateDouble() < m_options.tracesSampleRate;
    return std::make_shared<AnalyticsSpan>(weak_from_this(), name, operation, sampled);
}

void SentryClient::sendTransaction(const QString &name, const QString &operation, const QString &traceId,
                                   const QString &spanId, const QDateTime &start, SpanStatus status)
{
    // Spans may be finished on a worker thread; the client's state and network live on the GUI thread.
    if (QThread::currentThread() != m_transport->thread()) {
        // Queues the same call on the transport's thread, where the test above no longer holds.
        // The arguments are copied and the shared pointer keeps the client alive until the call
        // has run.
        QMetaObject::invokeMethod(m_transport, [self = shared_from_this(), name, operation, traceId, spanId, start, status] {
            self->sendTransaction(name, operation, traceId, spanId, start, status);
        }, Qt::QueuedConnection);
        return;
    }
    const QString id = newId(32);
    QJsonObject event = baseEvent(id, AnalyticsLevel::info);
    event.remove(QStringLiteral("level"));
    event.insert(QStringLiteral("type"), QStringLiteral("transaction"));
    event.insert(QStringLiteral("transaction"), name);
    // Together with the timestamp from baseEvent(), the moment this event is built, this gives the
    // duration: a start of 10.0 and a timestamp of 12.5 make 2.5 seconds.
    event.insert(QStringLiteral("start_timestamp"), epochSeconds(start));
    QJsonObject contexts = event.value(QStringLiteral("contexts")).toObject();
    // The span describes itself here, as the trace's root; the list of child spans below stays
    // empty.
    contexts.insert(QStringLiteral("trace"), QJsonObject {
        {QStringLiteral("trace_id"), traceId},
        {QStringLiteral("span_id"), spanId},
        {QStringLiteral("op"), operation},
        {QStringLiteral("status"), status == SpanStatus::ok ? QStringLiteral("ok") : QStringLiteral("internal_error")},
    });
    event.insert(QStringLiteral("contexts"), contexts);
    event.insert(QStringLiteral("spans"), QJsonArray());
    sendEnvelope(id, {{QJsonObject {{QStringLiteral("type"), QStringLiteral("transaction")}},
                       QJsonDocument(event).toJson(QJsonDocument::Compact)}});
}

// Needs a running session: m_session is read without a test. The first update of a session passes
// init as true, later ones false.
QJsonObject SentryClient::sessionUpdate(const QString &status, bool init, const QDateTime &now) const
{
    QJsonObject update {
        {QStringLiteral("sid"), m_session->id},
        {QStringLiteral("did"), m_session->distinctId},
        {QStringLiteral("init"), init},
        {QStringLiteral("started"), isoTime(m_session->started)},
        {QStringLiteral("timestamp"), isoTime(now)},
        {QStringLiteral("status"), status},
        {QStringLiteral("errors"), m_session->errors},
        {QStringLiteral("attrs"), QJsonObject {
            {QStringLiteral("release"), QStringLiteral("quilm@") + QCoreApplication::applicationVersion()},
            {QStringLiteral("environment"), m_options.environment}}},
    };
    // Only a later update has a duration, in seconds: 1500 ms since the start gives 1.5.
    if (!init)
        update.insert(QStringLiteral("duration"), double(m_session->started.msecsTo(now)) / 1000.0);
    return update;
}

void SentryClient::startSession(const QString &sessionId, const QDateTime &started, const QString &distinctId)
{
    // A call while a session runs is ignored, so the running one keeps its id, start and error
    // count.
    if (!m_options.enableAutoSessionTracking || m_session)
        return;
    m_session = Session {sessionId, distinctId, started, 0};
    // captureCrash() reads the same fact from a crash record: a session already announced must not
    // be sent as a new one.
    CrashHandler::setSessionAnnounced();
    sendEnvelope(QString(), {{QJsonObject {{QStringLiteral("type"), QStringLiteral("session")}},
                              QJsonDocument(sessionUpdate(QStringLiteral("ok"), true, QDateTime::currentDateTimeUtc()))
                                  .toJson(QJsonDocument::Compact)}});
}

// Calls done once the closing update is answered, has failed or has taken too long, and at once
// when no session runs. It must hold a function, as it is called without a test.
void SentryClient::endSession(std::function<void()> done)
{
    if (!m_session) {
        done();
        return;
    }
    // Built before the reset, since sessionUpdate() reads the session. With the session gone
    // before the send, a second endSession() finds none and sends no second update.
    const QJsonObject update = sessionUpdate(QStringLiteral("exited"), false, QDateTime::currentDateTimeUtc());
    m_session.reset();
    // Once, whichever comes first: the answer, the failure or the end of the wait.
    auto once = std::make_shared<std::atomic_bool>(false);
    // The timer and both callbacks hold copies of this function, but the copies share one flag.
    // exchange() returns the former value: the first caller gets false and runs done, the others
    // get true and do nothing.
    auto finish = [once, done = std::move(done)] {
        if (!once->exchange(true))
            done();
    };
    // Bounds the wait even if no answer ever comes. The transport is the timer's context, so done
    // runs on the transport's thread and is not called by the timer once the transport is
    // destroyed.
    QTimer::singleShot(kSessionEndWaitMs, m_transport, finish);
    sendEnvelope(QString(), {{QJsonObject {{QStringLiteral("type"), QStringLiteral("session")}},
                              QJsonDocument(update).toJson(QJsonDocument::Compact)}},
                 finish, [finish](int) { finish(); });
}

// Reports a crash from its record, as a fatal event and, where the record names a session, that
// session's end. The user, the system and the environment come from the client that sends it, not
// from the record.
void SentryClient::captureCrash(const CrashRecord &record, const QString &distinctId, std::function<void()> onSent,
                                std::function<void(int status)> onRefused, std::function<void()> onEnded)
{
    const QString id = newId(32);
    QJsonObject event = baseEvent(id, AnalyticsLevel::fatal);
    // The event is dated to the crash and named after the release that crashed, in place of the
    // present time and version set by baseEvent().
    event.insert(QStringLiteral("timestamp"), double(record.timeMs) / 1000.0);
    event.insert(QStringLiteral("release"), record.release);
    // Sentry lists a stack's frames from the outermost to the innermost.
    QJsonArray frames;
    // The modules that hold at least one frame, each listed once; only these are described under
    // debug_meta. The pointers are used within this call only.
    QList<const CrashRecord::Module *> used;
    // The record lists the innermost frame first, so it is walked backwards: A, B, C is sent as C,
    // B, A.
    for (auto it = record.frames.crbegin(); it != record.frames.crend(); ++it) {
        QJsonObject frame {{QStringLiteral("instruction_addr"), hexAddress(*it)}};
        // An address that lies in no known module is still sent, as a bare address, so the stack
        // keeps its full depth.
        if (const CrashRecord::Module *module = record.moduleAt(*it)) {
            frame.insert(QStringLiteral("package"), module->path);
            if (!used.contains(module))
                used.append(module);
        }
        frames.append(frame);
    }
    QJsonObject mechanism {
        {QStringLiteral("type"), record.terminateType ? QStringLiteral("terminate") : QStringLiteral("signalhandler")},
        {QStringLiteral("handled"), false},
        {QStringLiteral("meta"), QJsonObject {{QStringLiteral("signal"), QJsonObject {
            {QStringLiteral("number"), record.signal},
            {QStringLiteral("code"), record.code},
            {QStringLiteral("name"), CrashRecord::signalName(record.signal)}}}}},
    };
    // The signal names the crash by default. When the record has a terminate type, that
    // exception's type and message say more and replace it, with fixed texts where either is
    // empty.
    QString type = CrashRecord::signalName(record.signal);
    QString value = CrashRecord::signalDescription(record.signal);
    if (record.terminateType) {
        type = record.terminateType->isEmpty() ? QStringLiteral("std::terminate") : *record.terminateType;
        value = record.terminateMessage.isEmpty() ? QStringLiteral("terminate called") : record.terminateMessage;
    } else if (record.faultAddress != 0 || record.code > 0) {
        // On Linux a positive code marks a signal raised by the kernel, so address 0 then is a
        // real null access and is worth naming. With address 0 and a code of 0 or less, as for a
        // signal sent by kill(), nothing is added. A fault address of 16 reads "at 0x10".
        value += QStringLiteral(" at ") + hexAddress(record.faultAddress);
    }
    event.insert(QStringLiteral("exception"), QJsonObject {{QStringLiteral("values"), QJsonArray {QJsonObject {
        {QStringLiteral("type"), type},
        {QStringLiteral("value"), value},
        {QStringLiteral("thread_id"), record.threadId},
        {QStringLiteral("mechanism"), mechanism},
        {QStringLiteral("stacktrace"), QJsonObject {{QStringLiteral("frames"), frames}}}}}}});
    // Only the crashed thread is listed; its id matches the exception's thread_id, which ties the
    // stack to it.
    event.insert(QStringLiteral("threads"), QJsonObject {{QStringLiteral("values"), QJsonArray {QJsonObject {
        {QStringLiteral("id"), record.threadId},
        {QStringLiteral("name"), record.threadName},
        {QStringLiteral("crashed"), true},
        {QStringLiteral("current"), true}}}}});
    QJsonArray images;
    // Base and size let an absolute frame address be placed inside its file. The end is exclusive:
    // a base of 0x1000 and an end of 0x3000 give 8192 bytes.
    for (const CrashRecord::Module *module : std::as_const(used))
        images.append(QJsonObject {{QStringLiteral("type"), QStringLiteral("elf")},
                                   {QStringLiteral("code_file"), module->path},
                                   {QStringLiteral("image_addr"), hexAddress(module->base)},
                                   {QStringLiteral("image_size"), qint64(module->end - module->base)}});
    event.insert(QStringLiteral("debug_meta"), QJsonObject {{QStringLiteral("images"), images}});
    QJsonArray crumbs;
    // These come from the record; m_breadcrumbs belongs to the client's present run and would tell
    // the wrong story.
    for (const CrashRecord::Breadcrumb &crumb : record.breadcrumbs)
        crumbs.append(QJsonObject {{QStringLiteral("timestamp"), double(crumb.timestampMs) / 1000.0},
                                   {QStringLiteral("category"), crumb.category},
                                   {QStringLiteral("message"), crumb.message},
                                   {QStringLiteral("level"), crumb.level}});
    event.insert(QStringLiteral("breadcrumbs"), QJsonObject {{QStringLiteral("values"), crumbs}});

    QList<QPair<QJsonObject, QByteArray>> items {
        {QJsonObject {{QStringLiteral("type"), QStringLiteral("event")}}, QJsonDocument(event).toJson(QJsonDocument::Compact)}};
    // Closes the crashed run's session in the same envelope as the event. It is built by hand
    // because sessionUpdate() describes the session of the present run.
    if (m_options.enableAutoSessionTracking && !record.sessionId.isEmpty()) {
        const QDateTime started = QDateTime::fromMSecsSinceEpoch(record.sessionStartedMs, Qt::UTC);
        const QDateTime ended = QDateTime::fromMSecsSinceEpoch(record.timeMs, Qt::UTC);
        const QJsonObject session {
            {QStringLiteral("sid"), record.sessionId},
            {QStringLiteral("did"), distinctId},
            // The crashed run may not have got as far as announcing its session.
            {QStringLiteral("init"), !record.sessionAnnounced},
            {QStringLiteral("started"), isoTime(started)},
            {QStringLiteral("timestamp"), isoTime(ended)},
            {QStringLiteral("status"), QStringLiteral("crashed")},
            {QStringLiteral("errors"), 1},
            {QStringLiteral("duration"), double(started.msecsTo(ended)) / 1000.0},
            {QStringLiteral("attrs"), QJsonObject {{QStringLiteral("release"), record.release},
                                                   {QStringLiteral("environment"), m_options.environment}}},
        };
        items.append({QJsonObject {{QStringLiteral("type"), QStringLiteral("session")}}, QJsonDocument(session).toJson(QJsonDocument::Compact)});
    }
    // Success runs onSent; a final refusal such as 403 runs onRefused with its status; a 429, a
    // 500 or any status outside 400 to 499 runs neither. onEnded follows last in each case, so it
    // is copied into both handlers, not moved. Any of the three may be empty.
    sendEnvelope(
        id, items,
        [onSent = std::move(onSent), onEnded] {
            if (onSent)
                onSent();
            if (onEnded)
                onEnded();
        },
        [onRefused = std::move(onRefused), onEnded](int status) {
            // Too Many Requests asks for a later try; any other 4xx will be refused again.
            if (onRefused && status >= 400 && status < 500 && status != 429)
                onRefused(status);
            if (onEnded)
                onEnded();
        });
}
