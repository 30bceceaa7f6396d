#include "AnalyticsManager.h"
#include "BundleInfo.h"
#include "FeedbackViewModel.h"
#include "HttpFake.h"
#include "SettingsManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestFeedbackViewModel : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<SettingsManager> m_settings;
    HttpFake m_fake;

    /** Crash reporting aimed at the fake, or switched off. */
    void configureChannel(bool on)
    {
        qputenv("QUILM_SENTRYDSN", on ? QStringLiteral("http://k@127.0.0.1:%1/3").arg(QUrl(m_fake.baseUrl()).port()).toUtf8() : QByteArray());
    }

    QJsonObject sentFeedback() const
    {
        const QList<QByteArray> lines = m_fake.requests().value(0).body.split('\n');
        const QJsonObject event = QJsonDocument::fromJson(lines.value(2)).object();
        return event.value("contexts").toObject().value("feedback").toObject();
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
    void cleanupTestCase() { SettingsManager::setShared(nullptr); }
    void init() { m_fake.clear(); }

    void withoutChannelNothingIsConfirmed()
    {
        configureChannel(false);
        AnalyticsManager analytics;
        analytics.initialize();
        FeedbackViewModel model(&analytics, nullptr);
        QSignalSpy dismissed(&model, &FeedbackViewModel::dismissRequested);
        model.setFeedbackText("It crashed");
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
        QTest::addColumn<QString>("expectedEmail");
        QTest::newRow("signed in") << QVariant("ann@example.com") << "ann@example.com";
        QTest::newRow("signed out") << QVariant() << "";
    }

    void sendsOnceAsTypedThenAsksToClose()
    {
        QFETCH(QVariant, storedEmail);
        QFETCH(QString, expectedEmail);
        if (storedEmail.isValid())
            m_settings->setValue(FeedbackViewModel::emailKey, storedEmail);
        else
            m_settings->remove(FeedbackViewModel::emailKey);
        configureChannel(true);
        AnalyticsManager analytics;
        analytics.initialize();
        FeedbackViewModel model(&analytics, nullptr);
        QSignalSpy dismissed(&model, &FeedbackViewModel::dismissRequested);

        model.setFeedbackText(" \n\t ");
        QVERIFY(!model.canSend());
        model.submitFeedback(); // blank: nothing happens
        QVERIFY(!model.showSuccess() && !model.showFailure());

        model.setFeedbackText("\nLove the summaries\n\n");
        QVERIFY(model.canSend());
        model.submitFeedback();
        QVERIFY(model.showSuccess());
        QVERIFY(!model.canSend());
        QVERIFY(!model.canEdit());
        model.submitFeedback(); // a second press sends nothing more
        QVERIFY(m_fake.waitForRequests(1));
        QCOMPARE(sentFeedback().value("message"), QJsonValue("\nLove the summaries\n\n"));
        QCOMPARE(sentFeedback().value("contact_email").toString(), expectedEmail);

        QVERIFY(dismissed.wait(FeedbackViewModel::dismissDelayMs + 1000));
        QTest::qWait(200);
        QCOMPARE(dismissed.count(), 1);
        QCOMPARE(m_fake.requests().size(), 1); // one envelope; the event tracking has no back end here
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
        model.cancel();
        QVERIFY(!dismissed.wait(FeedbackViewModel::dismissDelayMs + 300));
    }
};

QTEST_GUILESS_MAIN(TestFeedbackViewModel)
#include "tst_feedbackviewmodel.moc"
