/*
 * Starts one llama-server process on a free loopback port and checks its HTTP answers to a health
 * query, a completion and a request without a prompt. The process is shared by all tests, which Qt
 * Test runs in the order of declaration. healthTurnsOk() has to stay first: it polls until the
 * model is loaded, while the later tests send their request once.
 */
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

// The llama-server placed beside quilm loads a tiny GGUF on loopback and answers health and completion.
class TstLlamaServer : public QObject
{
    Q_OBJECT

private:
    QProcess m_server;
    QNetworkAccessManager m_network;
    quint16 m_port = 0;

    // Listening on port 0 makes the system pick an unused port. The listener closes on return,
    // which lets the server bind that number. Returns 0 on failure.
    static quint16 freePort()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return 0;
        return probe.serverPort();
    }

    struct Reply
    {
        int status = 0;
        QJsonObject body;
    };

    // Sends a request and blocks in a local event loop until it finishes. A null body means GET;
    // an empty but non-null one would still be a POST. Without an HTTP answer the status is 0, and
    // a body that is not a JSON object yields an empty one.
    Reply request(const QString &path, const QByteArray &postBody = {})
    {
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)));
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // Also bounds the loop below, since a timed-out transfer is aborted and emits finished.
        req.setTransferTimeout(30000);
        QNetworkReply *reply = postBody.isNull() ? m_network.get(req) : m_network.post(req, postBody);
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        Reply out;
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.body = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QFile::exists(QStringLiteral(QUILM_LLAMA_SERVER)));
        QVERIFY(QFile::exists(QStringLiteral(QUILM_TEST_GGUF)));
        m_port = freePort();
        QVERIFY(m_port != 0);
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.setStandardOutputFile(QProcess::nullDevice());
        // Runs on the CPU alone, with no device and no offloaded layers, and with a small context
        // of 256 tokens.
        m_server.start(QStringLiteral(QUILM_LLAMA_SERVER),
                       {QStringLiteral("-m"), QStringLiteral(QUILM_TEST_GGUF), QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                        QStringLiteral("--port"), QString::number(m_port), QStringLiteral("-c"), QStringLiteral("256"),
                        QStringLiteral("--device"), QStringLiteral("none"), QStringLiteral("-ngl"), QStringLiteral("0"),
                        QStringLiteral("-t"), QStringLiteral("2"), QStringLiteral("--log-disable")});
        // Only says that the process runs; the port may not answer yet.
        QVERIFY(m_server.waitForStarted());
    }

    void cleanupTestCase()
    {
        if (m_server.state() != QProcess::NotRunning) {
            // Asks politely first and kills after five seconds; the last wait collects the process
            // in either case.
            m_server.terminate();
            if (!m_server.waitForFinished(5000))
                m_server.kill();
            m_server.waitForFinished();
        }
    }

    void healthTurnsOk()
    {
        QDeadlineTimer deadline(60000);
        Reply health;
        while (!deadline.hasExpired()) {
            // Fails at once if the server dies, instead of polling for the full minute.
            QVERIFY2(m_server.state() == QProcess::Running, "llama-server exited");
            health = request(QStringLiteral("/health"));
            if (health.status == 200)
                break;
            QTest::qWait(100);
        }
        // The loop also ends when the deadline passes, so the status is checked again.
        QCOMPARE(health.status, 200);
        QCOMPARE(health.body.value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
    }

    void completionAnswers()
    {
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("prompt"), QStringLiteral("The meeting starts at")},
                                                          {QStringLiteral("n_predict"), 8},
                                                          {QStringLiteral("temperature"), 0}})
                                    .toJson(QJsonDocument::Compact);
        const Reply reply = request(QStringLiteral("/completion"), body);
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.body.value(QStringLiteral("content")).isString());
        QVERIFY(reply.body.value(QStringLiteral("stop")).isBool());
        const int predicted = reply.body.value(QStringLiteral("tokens_predicted")).toInt();
        // The limit of 8 tokens is an upper bound, as generation may stop earlier.
        QVERIFY2(predicted > 0 && predicted <= 8, qPrintable(QString::number(predicted)));
    }

    void completionWithoutPromptIsRejected()
    {
        // The JSON itself is valid, so the 400 is about the absent prompt.
        const Reply reply = request(QStringLiteral("/completion"), QByteArrayLiteral("{\"n_predict\": 4}"));
        QCOMPARE(reply.status, 400);
    }
};

QTEST_GUILESS_MAIN(TstLlamaServer)
#include "tst_llama_server.moc"
