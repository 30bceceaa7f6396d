/*
 * Drives the feedback form's model through failure, success and cancel, on an AnalyticsManager
 * whose crash-reporting channel points at a local HTTP fake. A test sets the channel's address in
 * the environment, initializes the manager, builds the model on it and submits. What was sent is
 * read back from the requests the fake recorded, what the user would see from the model's flags,
 * and the request to close from a signal spy. The fake, the settings and the account are shared
 * between the tests.
 */
#include "AnalyticsManager.h"
#include "BundleInfo.h"
#include "FeedbackViewModel.h"
#include "HttpFake.h"
#include "Installed.h"
#include "SettingsManager.h"
#include "SignedInAccount.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>


/** The value of a data column inside an expression (QFETCH only declares a variable). */
#define FETCHED(Type, name) (*static_cast<Type *>(QTest::qData(#name, ::qMetaTypeId<Type>())))

namespace {

/** The account service's answer as the test sets it. */
struct Account : SignedInAccount
{
    std::optional<QString> email;
    std::optional<QString> signedInEmail() const override { return email; }
};

} // namespace

class TestFeedbackViewModel : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<SettingsManager> m_settings;
    HttpFake m_fake;
    Account m_account;

    /** Crash reporting aimed at the fake, or switched off. */
    void configureChannel(bool on)
    {
        // Has to run before AnalyticsManager::initialize() in a test, and with m_fake already
        // listening, since the port comes from its address. Switched off, the variable is set
        // empty, which also undoes what an earlier test left in the environment.
        qputenv("QUILM_SENTRYDSN", on ? QStringLiteral("http://k@127.0.0.1:%1/3").arg(QUrl(m_fake.baseUrl()).port()).toUtf8() : QByteArray());
    }

    /** The envelopes that carry feedback (the crash-reporting session has envelopes of its own). */
    QList<QJsonObject> feedbackEvents() const
    {
        QList<QJsonObject> events;
        for (const auto &request : m_fake.requests()) {
            // An envelope is made of lines: its header, the item's header, then the item's JSON,
            // so index 2 is the first payload. With fewer lines value(2) is empty, the parse gives
            // an empty object and the request is passed over.
            const QJsonObject event = QJsonDocument::fromJson(request.body.split('\n').value(2)).object();
            if (event.value("contexts").toObject().contains("feedback"))
                events << event;
        }
        return events;
    }

    QJsonObject sentFeedback() const
    {
        return feedbackEvents().value(0).value("contexts").toObject().value("feedback").toObject();
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_fake.listen());
        BundleInfo::setValuesForTesting({});
        m_settings = std::make_unique<SettingsManager>(m_dir.filePath("settings.json"));
        SettingsManager::setShared(m_settings.get());
    }
    void cleanupTestCase()
    {
        Installed<SignedInAccount>::set(nullptr);
        SettingsManager::setShared(nullptr);
    }
    // Runs before each data row too: the check for exactly one envelope must not count those of
    // earlier rows.
    void init() { m_fake.clear(); }

    void withoutChannelNothingIsConfirmed()
    {
        configureChannel(false);
        AnalyticsManager analytics;
        analytics.initialize();
        // Declared after analytics, so it is destroyed first and its pointer does not outlive the
        // manager.
        FeedbackViewModel model(&analytics, nullptr);
        QSignalSpy dismissed(&model, &FeedbackViewModel::dismissRequested);
        model.setFeedbackText("It crashed");
        // Announced before the submit that logs it; the test also fails if this warning does not
        // come.
        QTest::ignoreMessage(QtWarningMsg, "Sentry not initialized, feedback not sent");
        model.submitFeedback();
        QVERIFY(model.showFailure());
        QVERIFY(!model.showSuccess());
        QVERIFY(model.canEdit());
        QCOMPARE(model.feedbackText(), QStringLiteral("It crashed")); // the user's text is kept
        QVERIFY(!dismissed.wait(FeedbackViewModel::dismissDelayMs + 300));
    }

    void sendsOnceAsTypedThenAsksToClose_data()
    {
        QTest::addColumn<QVariant>("storedEmail");
        QTest::addColumn<QVariant>("signedInEmail");
        QTest::addColumn<bool>("accountService");
        QTest::addColumn<QString>("expectedEmail");
        QTest::newRow("signed in") << QVariant("ann@example.com") << QVariant("ann@example.com") << true << "ann@example.com";
        QTest::newRow("signed out") << QVariant() << QVariant() << true << "";
        // The session's key is still stored while its renewal failed: it must not be attached.
        QTest::newRow("renewal failed") << QVariant("ann@example.com") << QVariant() << true << "";
        QTest::newRow("no account service") << QVariant("ann@example.com") << QVariant() << false << "";
    }

    void sendsOnceAsTypedThenAsksToClose()
    {
        QFETCH(QVariant, storedEmail);
        QFETCH(QVariant, signedInEmail);
        QFETCH(QString, expectedEmail);
        const QString emailKey = QStringLiteral("quilm.auth.email");
        // The settings live on between rows, so a row without a stored address must remove the one
        // left by the row before.
        if (storedEmail.isValid())
            m_settings->setValue(emailKey, storedEmail);
        else
            m_settings->remove(emailKey);
        m_account.email = signedInEmail.isValid() ? std::optional<QString>(signedInEmail.toString()) : std::nullopt;
        Installed<SignedInAccount>::set(FETCHED(bool, accountService) ? &m_account : nullptr);
        configureChannel(true);
        AnalyticsManager analytics;
        analytics.initialize();
        FeedbackViewModel model(&analytics, nullptr);
        QSignalSpy dismissed(&model, &FeedbackViewModel::dismissRequested);

        model.setFeedbackText(" \n\t ");
        QVERIFY(!model.canSend());
        model.submitFeedback(); // blank: nothing happens
        QVERIFY(!model.showSuccess() && !model.showFailure());

        // The newlines around the words are part of the check: they must reach the envelope
        // untrimmed, though text made only of such characters counts as blank.
        model.setFeedbackText("\nLove the summaries\n\n");
        QVERIFY(model.canSend());
        model.submitFeedback();
        QVERIFY(model.showSuccess());
        QVERIFY(!model.canSend());
        QVERIFY(!model.canEdit());
        model.submitFeedback(); // a second press sends nothing more
        // (the crash-reporting session sends envelopes of its own, which may come first)
        QTRY_VERIFY_WITH_TIMEOUT(!feedbackEvents().isEmpty(), 10000);
        QCOMPARE(sentFeedback().value("message"), QJsonValue("\nLove the summaries\n\n"));
        // toString() gives an empty string for a missing field too, so the rows that expect ""
        // accept an envelope without an address.
        QCOMPARE(sentFeedback().value("contact_email").toString(), expectedEmail);

        QVERIFY(dismissed.wait(FeedbackViewModel::dismissDelayMs + 1000));
        QTest::qWait(200);
        QCOMPARE(dismissed.count(), 1);
        QCOMPARE(feedbackEvents().size(), 1); // one envelope; the event tracking has no back end here
    }

    void cancelStopsThePendingDismissal()
    {
        configureChannel(true);
        AnalyticsManager analytics;
        analytics.initialize();
        FeedbackViewModel model(&analytics, nullptr);
        QSignalSpy dismissed(&model, &FeedbackViewModel::dismissRequested);
        model.setFeedbackText("ok");
        model.submitFeedback();
        // The test runs no event loop between the submit and this call, so the dismissal is still
        // pending. wait() notices only signals that come after it starts, so the check covers the
        // delayed request, not one made inside cancel().
        model.cancel();
        QVERIFY(!dismissed.wait(FeedbackViewModel::dismissDelayMs + 300));
    }
};

QTEST_GUILESS_MAIN(TestFeedbackViewModel)
#include "tst_feedbackviewmodel.moc"
