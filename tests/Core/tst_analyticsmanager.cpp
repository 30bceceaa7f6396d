/*
 * Exercises the analytics manager against a local HTTP fake: environment variables select the back
 * ends, the manager posts, and the tests read back the recorded requests and the captured
 * warnings. The tests share one fake, one settings file and one message handler. Requests and
 * warnings are emptied before each test but settings are not, so the installation id carries over.
 * Keys have to be set before a manager is started. Some tests drive SentryClient on a transport
 * directly, and others plant crash record files for the manager to send.
 */
#include "AnalyticsManager.h"
#include "AnalyticsTransport.h"
#include "BundleInfo.h"
#include "CrashHandler.h"
#include "CrashRecord.h"
#include "FakeSentry.h"
#include "HttpFake.h"
#include "SecureConfig.h"
#include "SettingsManager.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QUuid>

namespace {

QStringList g_warnings;
// The handler that was in place before capture; it goes on receiving each message and is put back
// at the end.
QtMessageHandler g_previous = nullptr;

// Records only warnings in the application's categories, then passes every message on. The
// forwarding matters: QTest::ignoreMessage is served by the test framework's handler, which was
// installed before this one.
void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && QByteArray(context.category).startsWith("com.quilm.app."))
        g_warnings << message;
    g_previous(type, context, message);
}

using FakeSentry::envelopeItems;

// Gives a const view, so that operator[] picks the read-only overload; on a non-const QJsonObject
// it returns a reference and inserts a missing key. The argument is often a temporary, so the
// result has to be used within the same full expression.
const QJsonObject &constant(const QJsonObject &o)
{
    return o;
}

// A record as the crash handler writes it.
const QByteArray kRecord = "quilm-crash 1\n"
                           "release quilm%401.2.3\n"
                           "session 0b4d41e4-7c55-4d5e-9d0c-2a5a3f0e6c11 1700000000000\n"
                           "signal 11 1 0x10\n"
                           "pc 0x555555551234\n"
                           "time 1700000005000\n"
                           "thread 4242 QThread\n"
                           "announced\n"
                           "crumb 1700000001000 info recording Started\n"
                           "frame 0x7f0000001111\n"
                           "frame 0x555555551234\n"
                           "frame 0x555555552000\n"
                           "map 555555550000-555555551000 r--p 00000000 08:01 1 /usr/bin/quilm\n"
                           "map 555555551000-555555560000 r-xp 00001000 08:01 1 /usr/bin/quilm\n"
                           "map 7f0000000000-7f0000010000 r-xp 00000000 08:01 2 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
                           "end\n";

// Lower-case hex of the digest over the UTF-8 bytes, the form expected in TelemetryDeck's
// clientUser.
QString sha256(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace

class TestAnalyticsManager : public QObject
{
    Q_OBJECT

private:
    // Holds the settings file and the crash folder. Declared first and so destroyed last, after
    // the settings object that was given a path inside it.
    QTemporaryDir m_dir;
    // Owns the object that SettingsManager::setShared receives as a plain pointer, so it has to
    // live until cleanupTestCase() clears that pointer.
    std::unique_ptr<SettingsManager> m_settings;
    HttpFake m_fake;

    /** The PostHog event named @p event (requests may arrive in any order). */
    QJsonObject postHogEvent(const QString &event) const
    {
        // The first match wins. Without a match the caller gets an empty object, so its comparison
        // fails instead of reading out of range.
        for (const auto &r : requestsTo("/i/v0/e/")) {
            const QJsonObject o = QJsonDocument::fromJson(r.body).object();
            if (o.value("event").toString() == event)
                return o;
        }
        return {};
    }

    // Filters by path and keeps the fake's order. Callers often take value(0) of the result, which
    // is an empty request when nothing matched.
    QList<HttpFake::Request> requestsTo(const QByteArray &prefix) const
    {
        QList<HttpFake::Request> found;
        for (const auto &r : m_fake.requests()) {
            if (r.path.startsWith(prefix))
                found << r;
        }
        return found;
    }

    // Sets all three keys on each call, so that none is left over from an earlier test. An empty
    // string switches its back end off. Call it before creating the manager.
    void configure(const QString &appId, const QString &dsn, const QString &postHogKey)
    {
        qputenv("QUILM_TELEMETRYAPPID", appId.toUtf8());
        qputenv("QUILM_SENTRYDSN", dsn.toUtf8());
        qputenv("QUILM_POSTHOGKEY", postHogKey.toUtf8());
    }

    QString dsn() const { return FakeSentry::dsn(m_fake); }

    /** The folder of this process's crash handler (installed once), emptied. */
    QString emptyCrashFolder()
    {
        // The folder variable has to be set before the handler is installed, which happens once
        // per process; later calls only empty the folder. A failure gives an empty path for the
        // caller to check, as QVERIFY returns without a value and cannot be used here.
        if (!CrashHandler::isInstalled()) {
            qputenv("QUILM_CRASH_RECORDS_DIR", m_dir.filePath("crashes").toUtf8());
            if (!AnalyticsManager::installCrashHandler(m_dir.path()))
                return {};
        }
        QDir folder(CrashHandler::folder());
        for (const QString &name : folder.entryList(QDir::Files))
            folder.remove(name);
        return folder.path();
    }

    /** Plants @p count records in @p folder, the first the oldest; returns their paths in that order. */
    static QStringList plantRecords(const QString &folder, int count)
    {
        QStringList paths;
        // Starting a day back and adding one second per record gives distinct times in the past,
        // so the age order does not depend on how fast the files are written.
        const QDateTime first = QDateTime::currentDateTimeUtc().addDays(-1);
        for (int i = 0; i < count; ++i) {
            // Two digits padded with a zero: i = 3 gives record-03.crash, so for up to 100 files
            // the order by name agrees with the order by age.
            QFile file(QDir(folder).filePath(QStringLiteral("record-%1.crash").arg(i, 2, 10, QLatin1Char('0'))));
            // The flush has to come before the time is set: data still in the buffer would be
            // written on closing and move the modification time to now. Any failure returns an
            // empty list, which the callers catch by comparing its size.
            if (!file.open(QIODevice::WriteOnly) || file.write(kRecord) != kRecord.size() || !file.flush()
                || !file.setFileTime(first.addSecs(i), QFileDevice::FileModificationTime))
                return {};
            paths << file.fileName();
        }
        return paths;
    }

    // Picks the session items by status, whether they were sent alone or in one envelope with a
    // crash event.
    QList<QJsonObject> sessions(const QString &status) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &session : FakeSentry::received(m_fake, QStringLiteral("session")))
            if (session.value(QStringLiteral("status")).toString() == status)
                found << session;
        return found;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_fake.listen());
        m_settings = std::make_unique<SettingsManager>(m_dir.filePath("settings.json"));
        SettingsManager::setShared(m_settings.get());
        BundleInfo::setValuesForTesting({});
        // With these two hosts and a DSN built from the fake, all three back ends post to it.
        qputenv("QUILM_TELEMETRYHOST", m_fake.baseUrl().toUtf8());
        qputenv("QUILM_POSTHOGHOST", m_fake.baseUrl().toUtf8());
        // One flag of each kind that requestShapes() checks: true, a string variant and false.
        m_fake.setReply("/decide/", {200, R"({"featureFlags": {"new-panel": true, "layout": "compact", "old": false}})"});
        g_previous = qInstallMessageHandler(capture);
    }

    void cleanupTestCase()
    {
        qInstallMessageHandler(g_previous);
        SettingsManager::setShared(nullptr);
    }

    // Runs before each test function and each data row, so counts and warnings start from nothing.
    // Settings and environment variables keep their values.
    void init()
    {
        m_fake.clear();
        g_warnings.clear();
    }

    // The skipped names stand in the order in which the manager logs them, as whole lists are
    // compared. Placeholder keys and a key of blanks count as not configured. The word dsn is
    // replaced by the fake's DSN in the test.
    void backEndsFollowTheirKeys_data()
    {
        QTest::addColumn<QString>("appId");
        QTest::addColumn<QString>("sentry");
        QTest::addColumn<QString>("postHog");
        QTest::addColumn<QStringList>("skipped");
        QTest::newRow("none") << "" << "" << "" << QStringList{"TelemetryDeck", "Sentry", "PostHog"};
        QTest::newRow("placeholders") << "YOUR_APP_ID" << "https://YOUR_KEY@o1.ingest.sentry.io/1" << "phc_YOUR_KEY"
                                      << QStringList{"TelemetryDeck", "Sentry", "PostHog"};
        QTest::newRow("only sentry") << "" << "dsn" << "  " << QStringList{"TelemetryDeck", "PostHog"};
        QTest::newRow("all") << "APP-1" << "dsn" << "phc_real" << QStringList{};
    }

    void backEndsFollowTheirKeys()
    {
        QFETCH(QString, appId);
        QFETCH(QString, sentry);
        QFETCH(QString, postHog);
        QFETCH(QStringList, skipped);
        configure(appId, sentry == "dsn" ? dsn() : sentry, postHog);
        AnalyticsManager analytics(1.0);
        // Has to be announced before initialize(), and the test fails if the message never comes.
        QTest::ignoreMessage(QtInfoMsg, "Analytics initialized");
        analytics.initialize();
        QVERIFY(analytics.isInitialized());
        QCOMPARE(analytics.telemetryDeckInitialized(), !skipped.contains("TelemetryDeck"));
        QCOMPARE(analytics.sentryInitialized(), !skipped.contains("Sentry"));
        QCOMPARE(analytics.postHogInitialized(), !skipped.contains("PostHog"));
        QStringList expected;
        for (const QString &s : skipped)
            expected << s + " not configured - skipping";
        QCOMPARE(g_warnings, expected);

        // With a back end off, nothing reaches it, feedback included. At start: PostHog's feature
        // flags and lifecycle event, Sentry's session.
        const int atStart = int(analytics.postHogInitialized()) * 2 + int(analytics.sentryInitialized());
        // PostHog sends two requests at start and Sentry one: 3 with all back ends on, 1 with
        // Sentry alone. These must have arrived before the clear below, or they would be counted
        // with the later ones.
        if (atStart > 0)
            QVERIFY(m_fake.waitForRequests(atStart));
        QCOMPARE(requestsTo(FakeSentry::envelopePath).size(), int(analytics.sentryInitialized()));
        m_fake.clear();
        analytics.track(AnalyticsEvent::appLaunched);
        const bool sent = analytics.captureFeedback("hello", std::nullopt);
        QCOMPARE(sent, analytics.sentryInitialized());
        if (!sent)
            QVERIFY(g_warnings.contains("Sentry not initialized, feedback not sent"));
        // The event goes to TelemetryDeck and PostHog, one request each. Feedback that was sent
        // adds one to Sentry and one more to each of the other two. With all on that makes 2 + 2 +
        // 1 = 5, with Sentry alone 0 + 0 + 1 = 1.
        const int expectedRequests = int(analytics.telemetryDeckInitialized()) * (sent ? 2 : 1)
            + int(analytics.postHogInitialized()) * (sent ? 2 : 1) + int(sent);
        if (expectedRequests > 0)
            QVERIFY(m_fake.waitForRequests(expectedRequests));
        // Gives a surplus request time to arrive, so that the exact count also catches one too
        // many.
        QTest::qWait(100);
        QCOMPARE(m_fake.requests().size(), expectedRequests);
    }

    void postHogHostDefaultsToEuCloud()
    {
        qputenv("QUILM_POSTHOGHOST", "");
        QCOMPARE(SecureConfig::postHogHost(), QStringLiteral("https://eu.i.posthog.com"));
        // Later managers with a PostHog key need the fake's address again.
        qputenv("QUILM_POSTHOGHOST", m_fake.baseUrl().toUtf8());
    }

    void malformedDsnSwitchesSentryOff()
    {
        configure("", "not a dsn", "");
        AnalyticsManager analytics(1.0);
        analytics.initialize();
        QVERIFY(!analytics.sentryInitialized());
        // Looked up with contains(), as the two empty keys add warnings of their own.
        QVERIFY(g_warnings.contains("Sentry DSN is malformed - skipping"));
    }

    // Follows one manager from start through event, identify, error, feedback, span and logout to
    // a relaunch. The order matters: later steps compare against the installation id read at the
    // start and the user set by identify(). The fake is cleared between steps, so value(0) belongs
    // to the current step.
    void requestShapes()
    {
        configure("APP-1", dsn(), "phc_real");
        AnalyticsManager analytics(1.0);
        analytics.initialize();
        // Start-up: flags are loaded, the lifecycle event is captured and the session starts.
        QVERIFY(m_fake.waitForRequests(3));
        // Retried, because the request reaching the fake does not mean that its reply has been
        // processed yet.
        QTRY_VERIFY(analytics.isFeatureEnabled("new-panel"));
        QVERIFY(!analytics.isFeatureEnabled("old"));
        // A flag with a string value counts as enabled, and getFeatureFlag() returns the string
        // itself.
        QVERIFY(analytics.isFeatureEnabled("layout"));
        QCOMPARE(analytics.getFeatureFlag("layout"), QVariant("compact"));
        const QJsonObject decide = QJsonDocument::fromJson(requestsTo("/decide/").value(0).body).object();
        QCOMPARE(decide.value("api_key"), QJsonValue("phc_real"));
        const QString installation = decide.value("distinct_id").toString();
        QCOMPARE(installation, m_settings->value("analytics.installationId").toString());
        m_fake.clear();

        analytics.track(AnalyticsEvent::recordingStarted, {{"has_event_context", "true"}});
        // One request each for TelemetryDeck and PostHog; an ordinary event does not go to Sentry.
        QVERIFY(m_fake.waitForRequests(2));
        const auto deck = requestsTo("/v2/");
        QCOMPARE(deck.size(), 1);
        QCOMPARE(deck[0].method, QByteArray("POST"));
        const QJsonObject signal = QJsonDocument::fromJson(deck[0].body).array().at(0).toObject();
        QCOMPARE(signal.value("appID"), QJsonValue("APP-1"));
        QCOMPARE(signal.value("type"), QJsonValue("recording_started"));
        QCOMPARE(signal.value("payload").toObject().value("has_event_context"), QJsonValue("true"));
        // TelemetryDeck gets the hash of the id, while PostHog gets the id as it is.
        QCOMPARE(signal.value("clientUser"), QJsonValue(sha256(installation)));
        const QJsonObject event = QJsonDocument::fromJson(requestsTo("/i/v0/e/").value(0).body).object();
        QCOMPARE(event.value("event"), QJsonValue("recording_started"));
        QCOMPARE(event.value("distinct_id"), QJsonValue(installation));
        QCOMPARE(event.value("properties").toObject().value("has_event_context"), QJsonValue("true"));
        m_fake.clear();

        // The user and the breadcrumb are set before the error, as both are expected inside its
        // event.
        analytics.identify("user-7", QStringLiteral("ann@example.com"));
        analytics.addBreadcrumb("recording", "Started");
        analytics.captureError("model server stopped", {{"operation", "suggestion_generation"}});
        // $identify, then the error to Sentry, TelemetryDeck and PostHog.
        QVERIFY(m_fake.waitForRequests(4));
        const auto sentry = requestsTo(FakeSentry::envelopePath);
        // The breadcrumb causes no envelope of its own; it travels in the error's event.
        QCOMPARE(sentry.size(), 1);
        QVERIFY(sentry[0].headers.value("x-sentry-auth").contains("sentry_key=pub123"));
        QCOMPARE(sentry[0].headers.value("content-type"), QByteArray("application/x-sentry-envelope"));
        const auto items = envelopeItems(sentry[0].body);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].header.value("type"), QJsonValue("event"));
        const QJsonObject error = items[0].payload;
        QCOMPARE(error.value("exception")["values"][0]["value"], QJsonValue("model server stopped"));
        QCOMPARE(error.value("extra")["operation"], QJsonValue("suggestion_generation"));
        QCOMPARE(error.value("user")["id"], QJsonValue("user-7"));
        QCOMPARE(error.value("user")["email"], QJsonValue("ann@example.com"));
        QCOMPARE(error.value("environment"), QJsonValue("production"));
        QCOMPARE(error.value("breadcrumbs")["values"][0]["message"], QJsonValue("Started"));
        QCOMPARE(error.value("breadcrumbs")["values"][0]["level"], QJsonValue("info"));
        QVERIFY(g_warnings.contains("Captured error: model server stopped"));
        const QJsonObject identify = postHogEvent("$identify");
        QCOMPARE(identify.value("distinct_id"), QJsonValue("user-7"));
        // Links the user to the id used until now, so that earlier events can be joined to user-7.
        QCOMPARE(identify.value("properties")["$anon_distinct_id"], QJsonValue(installation));
        const QJsonObject occurred = postHogEvent("error_occurred");
        QCOMPARE(occurred.value("properties")["error"], QJsonValue("model server stopped"));
        const QJsonObject deckError = QJsonDocument::fromJson(requestsTo("/v2/").value(0).body).array().at(0).toObject();
        QCOMPARE(deckError.value("clientUser"), QJsonValue(sha256("user-7")));
        m_fake.clear();

        QVERIFY(analytics.captureFeedback("\n  It works\n", QStringLiteral("ann@example.com")));
        // One to Sentry, one to TelemetryDeck and one to PostHog. The message must arrive with its
        // line breaks and leading blanks untouched.
        QVERIFY(m_fake.waitForRequests(3));
        const auto feedback = envelopeItems(requestsTo(FakeSentry::envelopePath).value(0).body);
        QCOMPARE(feedback.value(0).header.value("type"), QJsonValue("feedback"));
        QCOMPARE(constant(feedback.value(0).payload)["contexts"]["feedback"]["message"], QJsonValue("\n  It works\n"));
        QCOMPARE(constant(feedback.value(0).payload)["contexts"]["feedback"]["contact_email"], QJsonValue("ann@example.com"));
        QVERIFY(!postHogEvent("feedback_submitted").isEmpty());
        m_fake.clear();

        // A span finished on a worker thread is still sent, from the GUI thread.
        const auto span = analytics.startTransaction("llm_generate", "suggestion");
        QVERIFY(span);
        // The lambda copies the handle, so the worker holds the span on its own account.
        std::unique_ptr<QThread> worker(QThread::create([span] { span->finish(SpanStatus::internalError); }));
        worker->start();
        // This blocks the test's thread without running its event loop, so finish() has to return
        // without waiting for that thread. The request goes out once waitForRequests() lets events
        // run.
        QVERIFY(worker->wait(5000));
        QVERIFY(m_fake.waitForRequests(1));
        const QJsonObject transaction = envelopeItems(m_fake.requests()[0].body).value(0).payload;
        QCOMPARE(transaction.value("type"), QJsonValue("transaction"));
        QCOMPARE(transaction.value("transaction"), QJsonValue("llm_generate"));
        QCOMPARE(transaction["contexts"]["trace"]["op"], QJsonValue("suggestion"));
        QCOMPARE(transaction["contexts"]["trace"]["status"], QJsonValue("internal_error"));
        m_fake.clear();

        analytics.logout();
        QVERIFY(!analytics.userId());
        analytics.track(AnalyticsEvent::appLaunched);
        QVERIFY(m_fake.waitForRequests(2));
        const QString after = QJsonDocument::fromJson(requestsTo("/i/v0/e/").value(0).body)["distinct_id"].toString();
        // After logout PostHog sees an id that is neither the user nor the old installation, so
        // what follows is not linked to user-7. TelemetryDeck, in the same run, goes back to the
        // hash of the old installation id.
        QVERIFY(after != "user-7" && after != installation && !after.isEmpty());
        QCOMPARE(QJsonDocument::fromJson(requestsTo("/v2/").value(0).body).array().at(0)["clientUser"],
                 QJsonValue(sha256(installation)));

        // The next launch keeps the new, unlinked id instead of going back to the user's old one.
        QCOMPARE(m_settings->value("analytics.installationId").toString(), after);
        m_fake.clear();
        // Plays the next launch: a second manager on the same settings. Its three start requests
        // include the flag request, which shows the id it uses.
        AnalyticsManager relaunched(1.0);
        relaunched.initialize();
        QVERIFY(m_fake.waitForRequests(3));
        QCOMPARE(QJsonDocument::fromJson(requestsTo("/decide/").value(0).body).object().value("distinct_id").toString(), after);
    }

    void failuresAreLoggedAndNotRetried()
    {
        configure("", dsn(), "");
        AnalyticsManager analytics(1.0);
        analytics.initialize();
        QVERIFY(m_fake.waitForRequests(1)); // the session
        m_fake.clear();
        // Set only after the session has arrived, so that the failing reply is meant for the
        // message alone.
        m_fake.setReply(FakeSentry::envelopePath, {500, "{}"});
        analytics.captureMessage("disk full", AnalyticsLevel::warning);
        QVERIFY(m_fake.waitForRequests(1));
        // The warning is logged when the reply comes in, later than the request, hence the retry.
        // Exactly one is expected.
        QTRY_VERIFY(g_warnings.filter(QRegularExpression("^❌ Analytics: Sentry request failed: HTTP 500")).size() == 1);
        // Time for a retry to show up; the count must still be 1.
        QTest::qWait(300);
        QCOMPARE(m_fake.requests().size(), 1);
        QCOMPARE(constant(envelopeItems(m_fake.requests()[0].body).value(0).payload)["level"], QJsonValue("warning"));
        // The fake is shared, so its reply goes back to the default for later tests.
        m_fake.setReply(FakeSentry::envelopePath, {});
    }

    // A session is sent twice under one sid: at start with init true and status ok, at the end
    // with init false, the final status, the error count and the duration.
    void sessionStartsOkAndEndsExited()
    {
        configure("", dsn(), "");
        AnalyticsManager analytics(1.0);
        analytics.initialize();
        QVERIFY(m_fake.waitForRequests(1));
        const auto start = envelopeItems(m_fake.requests()[0].body);
        QCOMPARE(start.size(), 1);
        QCOMPARE(start[0].header.value("type"), QJsonValue("session"));
        const QJsonObject begun = start[0].payload;
        QCOMPARE(begun.value("status"), QJsonValue("ok"));
        QCOMPARE(begun.value("init"), QJsonValue(true));
        QCOMPARE(begun.value("errors"), QJsonValue(0));
        QVERIFY(!QUuid::fromString(begun.value("sid").toString()).isNull());
        QCOMPARE(begun.value("did"), QJsonValue(m_settings->value("analytics.installationId").toString()));
        QCOMPARE(begun["attrs"]["environment"], QJsonValue("production"));
        QVERIFY(begun["attrs"]["release"].toString().startsWith("quilm@"));
        m_fake.clear();

        // Raises the session's error count, so the end reports 1 where the start reported 0.
        analytics.captureError("the disk is full");
        QVERIFY(m_fake.waitForRequests(1));
        m_fake.clear();
        bool done = false;
        // The callback comes after the end has been sent, so it is awaited, and exactly one
        // request must have gone out by then.
        analytics.endSession([&done] { done = true; });
        QTRY_VERIFY(done);
        QCOMPARE(m_fake.requests().size(), 1);
        const QJsonObject ended = envelopeItems(m_fake.requests()[0].body).value(0).payload;
        QCOMPARE(ended.value("sid"), begun.value("sid"));
        QCOMPARE(ended.value("status"), QJsonValue("exited"));
        QCOMPARE(ended.value("init"), QJsonValue(false));
        QCOMPARE(ended.value("errors"), QJsonValue(1));
        QCOMPARE(ended.value("started"), begun.value("started"));
        QVERIFY(ended.value("duration").toDouble() >= 0);

        // Ended once: a second end sends nothing and is done at once; so is one without Sentry.
        done = false;
        analytics.endSession([&done] { done = true; });
        // Checked without retrying: with nothing to send, the callback has to run inside
        // endSession() itself.
        QVERIFY(done);
        configure("", "", "");
        AnalyticsManager off(1.0);
        off.initialize();
        done = false;
        off.endSession([&done] { done = true; });
        QVERIFY(done);
        QTest::qWait(100);
        QCOMPARE(m_fake.requests().size(), 1);
    }

    void sessionEndDoesNotWaitForAServiceThatNeverAnswers()
    {
        // A server that takes the request and never answers: the quit must not wait for the
        // transfer's own time-out.
        QTcpServer silent;
        // It listens, so the connection is taken, but nothing here reads from it or replies.
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        configure("", QStringLiteral("http://pub123@127.0.0.1:%1/42").arg(silent.serverPort()), "");
        AnalyticsManager analytics(1.0);
        analytics.initialize();
        bool done = false;
        analytics.endSession([&done] { done = true; });
        // The limit is a third of the transport's own time-out, so passing shows that the callback
        // did not wait for that time-out.
        QTRY_VERIFY_WITH_TIMEOUT(done, AnalyticsTransport::timeoutMs / 3);
    }

    void recordedCrashIsSentAsFatalWithItsSession()
    {
        const QByteArray text = kRecord;
        const std::optional<CrashRecord> record = CrashRecord::parse(text);
        QVERIFY(record);
        // Declared before the client, which gets a plain pointer to it, and so destroyed after it.
        AnalyticsTransport transport;
        const auto client = SentryClient::create(&transport, dsn(), {});
        QVERIFY(client);
        // The client was created with default options, so these are the defaults.
        QCOMPARE(client->options().profilesSampleRate, 0.1);
        QVERIFY(client->options().enableAutoSessionTracking);
        QVERIFY(client->options().enableUncaughtExceptionReporting);

        // Only a send the service took counts.
        m_fake.setReply(FakeSentry::envelopePath, {500, "{}"});
        bool sent = false;
        client->captureCrash(*record, "install-1", [&sent] { sent = true; });
        QVERIFY(m_fake.waitForRequests(1));
        // Leaves time for the 500 to be processed; without the pause, sent could be false merely
        // because no reply had come yet.
        QTest::qWait(200);
        QVERIFY(!sent);
        m_fake.setReply(FakeSentry::envelopePath, {});
        m_fake.clear();
        // The same record can be captured again after a failed send; this time the callback has to
        // run.
        client->captureCrash(*record, "install-1", [&sent] { sent = true; });
        QTRY_VERIFY(sent);

        const auto items = envelopeItems(m_fake.requests().value(0).body);
        // The crash event and the end of the crashed session share one envelope, the event first.
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0].header.value("type"), QJsonValue("event"));
        const QJsonObject event = items[0].payload;
        QCOMPARE(event.value("level"), QJsonValue("fatal"));
        // The record holds quilm%401.2.3; %40 is decoded to @.
        QCOMPARE(event.value("release"), QJsonValue("quilm@1.2.3"));
        // The record's time is in milliseconds, the event's in seconds: 1700000005000 becomes
        // 1700000005.0.
        QCOMPARE(event.value("timestamp").toDouble(), 1700000005.0);
        const QJsonObject exception = event["exception"]["values"][0].toObject();
        QCOMPARE(exception.value("type"), QJsonValue("SIGSEGV"));
        // Signal 11 gives the name and the text, and the last value on the record's signal line,
        // 0x10, gives the address.
        QCOMPARE(exception.value("value"), QJsonValue("Segmentation fault at 0x10"));
        QCOMPARE(exception["mechanism"]["handled"], QJsonValue(false));
        QCOMPARE(exception["mechanism"]["type"], QJsonValue("signalhandler"));
        QCOMPARE(exception["mechanism"]["meta"]["signal"]["number"], QJsonValue(11));
        // Outermost first, from the instruction that ran (the handler's own frames left out).
        const QJsonArray frames = exception["stacktrace"]["frames"].toArray();
        // The record has three frames, innermost first. The one at 0x7f0000001111 comes before the
        // frame equal to pc and is dropped; the other two are reversed, so the pc frame ends up
        // last.
        QCOMPARE(frames.size(), 2);
        QCOMPARE(frames[0]["instruction_addr"], QJsonValue("0x555555552000"));
        QCOMPARE(frames[1]["instruction_addr"], QJsonValue("0x555555551234"));
        QCOMPARE(frames[1]["package"], QJsonValue("/usr/bin/quilm"));
        const QJsonArray images = event["debug_meta"]["images"].toArray();
        // Only the program is listed: no remaining frame lies in the libc mapping.
        QCOMPARE(images.size(), 1);
        QCOMPARE(images[0]["code_file"], QJsonValue("/usr/bin/quilm"));
        QCOMPARE(images[0]["image_addr"], QJsonValue("0x555555550000"));
        // The two mappings of the program count as one image, from 0x555555550000 to
        // 0x555555560000, which is 0x10000 bytes. The base is the start of the first mapping,
        // although the pc lies in the second.
        QCOMPARE(images[0]["image_size"], QJsonValue(0x10000));
        QCOMPARE(event["threads"]["values"][0]["name"], QJsonValue("QThread"));
        QCOMPARE(event["breadcrumbs"]["values"][0]["message"], QJsonValue("Started"));

        QCOMPARE(items[1].header.value("type"), QJsonValue("session"));
        const QJsonObject session = items[1].payload;
        QCOMPARE(session.value("sid"), QJsonValue("0b4d41e4-7c55-4d5e-9d0c-2a5a3f0e6c11"));
        // The installation id is not in the record; the caller passes it in.
        QCOMPARE(session.value("did"), QJsonValue("install-1"));
        QCOMPARE(session.value("status"), QJsonValue("crashed"));
        QCOMPARE(session.value("init"), QJsonValue(false));
        QCOMPARE(session.value("errors"), QJsonValue(1));
        // Record time minus session start: 1700000005000 - 1700000000000 = 5000 ms, so 5 seconds.
        QCOMPARE(session.value("duration").toDouble(), 5.0);
        QCOMPARE(session.value("started"), QJsonValue("2023-11-14T22:13:20.000Z"));
        QCOMPARE(session["attrs"]["release"], QJsonValue("quilm@1.2.3"));
    }

    // The service's answer to a crash: refused for good (a 4xx other than 429), the record goes,
    // as it would be refused again at every start; any other failure keeps it for the next start.
    void refusedCrashRecordIsRemoved_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("removed");
        QTest::newRow("400 Bad Request") << 400 << true;
        QTest::newRow("413 Content Too Large") << 413 << true;
        QTest::newRow("429 Too Many Requests") << 429 << false;
        QTest::newRow("503 Service Unavailable") << 503 << false;
        // An accepted record goes as well, but without the warning about a refusal.
        QTest::newRow("taken") << 200 << true;
    }
    // Plants one record, lets the fake answer its event with the row's status and checks whether
    // the file is still there.
    void refusedCrashRecordIsRemoved()
    {
        QFETCH(int, status);
        QFETCH(bool, removed);
        const QString folder = emptyCrashFolder();
        QVERIFY(!folder.isEmpty());
        const QStringList planted = plantRecords(folder, 1);
        QCOMPARE(planted.size(), 1);
        configure("", dsn(), "");
        // Only an envelope with an event gets the row's status. For the rest, nullopt leaves the
        // fake to its usual reply, so the session sent at start does not fail and add a warning.
        m_fake.setHandler([status](const HttpFake::Request &request) -> std::optional<HttpFake::Reply> {
            if (request.body.contains("\"type\":\"event\""))
                return HttpFake::Reply{status, "{}"};
            return std::nullopt;
        });
        // A failing check returns from the function early; the guard still removes the handler for
        // the tests that follow.
        const auto restore = qScopeGuard([this] { m_fake.setHandler({}); });
        AnalyticsManager analytics(1.0);
        analytics.initialize();
        analytics.sendRecordedCrashes();
        QTRY_COMPARE(FakeSentry::received(m_fake, "event").size(), 1);
        if (removed) {
            // Removal follows the reply, not the request, so it has to be awaited.
            QTRY_VERIFY(!QFile::exists(planted.first()));
            if (status != 200)
                QVERIFY2(g_warnings.contains(QStringLiteral("The crash-reporting service refused the crash record record-00.crash (HTTP %1): removed").arg(status)),
                         qPrintable(g_warnings.join(QLatin1Char('\n'))));
        } else {
            // The record staying in place proves something only once the reply has been handled.
            // The logged failure shows that it has, and processEvents() then lets a queued removal
            // run before the file is looked for.
            QTRY_VERIFY(!g_warnings.filter(QStringLiteral("Sentry request failed: HTTP %1").arg(status)).isEmpty());
            QCoreApplication::processEvents();
            QVERIFY(QFile::exists(planted.first()));
        }
    }

    // Many records waiting (left by a crash loop): each start sends a few, one after another, the
    // others wait for the next start, and the start's own session is sent all the same.
    void manyCrashRecordsAreSentAFewPerStart()
    {
        const QString folder = emptyCrashFolder();
        QVERIFY(!folder.isEmpty());
        // Two full batches and two records over, so a last, smaller batch is covered too. If the
        // limit were 5, 12 records would go as 5, 5 and 2.
        const int waiting = 2 * AnalyticsManager::maxCrashesPerStart + 2;
        const QStringList planted = plantRecords(folder, waiting);
        QCOMPARE(planted.size(), waiting);
        configure("", dsn(), "");
        int sent = 0;
        // Each round is one launch with a manager of its own. The fake is not cleared between
        // rounds, so the request counts below are totals over all starts so far.
        for (int start = 1; sent < waiting; ++start) {
            AnalyticsManager analytics(1.0);
            analytics.initialize();
            analytics.sendRecordedCrashes();
            const int now = std::min(AnalyticsManager::maxCrashesPerStart, waiting - sent);
            sent += now;
            // the oldest first
            QTRY_VERIFY(!QFile::exists(planted.at(sent - 1)));
            QTest::qWait(300); // no more follow
            QCOMPARE(QDir(folder).entryList({QStringLiteral("*.crash")}, QDir::Files).size(), waiting - sent);
            QCOMPARE(FakeSentry::received(m_fake, "event").size(), sent);
            // One session per start, even while crash records are being sent.
            QCOMPARE(sessions(QStringLiteral("ok")).size(), start);
            QCOMPARE(sessions(QStringLiteral("crashed")).size(), sent);
        }
        // Sending one at a time must not fill the transport's places in flight.
        QVERIFY2(g_warnings.filter(QStringLiteral("too many in flight")).isEmpty(), qPrintable(g_warnings.join(QLatin1Char('\n'))));
    }

    // A session item is never dropped: with every place among the requests in flight taken, it
    // waits for one, while other requests are dropped as before.
    void sessionWaitsForAPlaceInFlight()
    {
        AnalyticsTransport transport;
        const auto client = SentryClient::create(&transport, dsn(), {});
        QVERIFY(client);
        // No event loop runs during these calls, so none of the requests can finish and every
        // place stays taken.
        for (int i = 0; i < AnalyticsTransport::maxInFlight; ++i)
            transport.post(QStringLiteral("PostHog"), QUrl(m_fake.baseUrl() + QStringLiteral("/i/v0/e/")), "{}", "application/json");
        QCOMPARE(transport.inFlight(), AnalyticsTransport::maxInFlight);
        client->startSession(QStringLiteral("a1b2"), QDateTime::currentDateTimeUtc(), QStringLiteral("install-1"));
        // An ordinary request finds no place and is dropped at once with a warning, while the
        // session before it waits.
        transport.post(QStringLiteral("TelemetryDeck"), QUrl(m_fake.baseUrl() + QStringLiteral("/v2/")), "[]", "application/json");
        QVERIFY(g_warnings.contains(QStringLiteral("❌ Analytics: TelemetryDeck request dropped, too many in flight")));
        // Arrives once a finished request has given up its place.
        QTRY_COMPARE(sessions(QStringLiteral("ok")).size(), 1);
        QCOMPARE(sessions(QStringLiteral("ok")).first().value(QStringLiteral("sid")), QJsonValue(QStringLiteral("a1b2")));
        QVERIFY(g_warnings.filter(QStringLiteral("Sentry request dropped")).isEmpty());
        // The waiting session has to release its place too, leaving none counted.
        QTRY_COMPARE(transport.inFlight(), 0);
    }

    // The callable's result is passed through. When it throws, the exception still reaches the
    // caller, and the transaction is finished all the same, with status internal_error.
    void trackPerformanceFinishesOnThrow()
    {
        configure("", dsn(), "");
        AnalyticsManager analytics(1.0);
        analytics.initialize();
        QVERIFY(m_fake.waitForRequests(1)); // the session
        m_fake.clear();
        QCOMPARE(analytics.trackPerformance("job", "work", [] { return 7; }), 7);
        // The return type is spelled out because the body only throws and would otherwise be
        // deduced as void.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, analytics.trackPerformance("job", "work", []() -> int {
            throw std::runtime_error("failed");
        }));
        QVERIFY(m_fake.waitForRequests(2));
        QStringList statuses;
        for (const auto &r : m_fake.requests())
            statuses << constant(envelopeItems(r.body).value(0).payload)["contexts"]["trace"]["status"].toString();
        // The two transactions may arrive in either order, so the statuses are sorted before
        // comparing.
        statuses.sort();
        QCOMPARE(statuses, (QStringList{"internal_error", "ok"}));
    }
};

// No GUI is needed, but the network requests and queued calls do need the event loop of a
// QCoreApplication.
QTEST_GUILESS_MAIN(TestAnalyticsManager)
#include "tst_analyticsmanager.moc"
