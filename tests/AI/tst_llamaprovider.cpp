/*
 * Runs LlamaProvider against a scripted HTTP server on loopback and checks both directions: the
 * request it sends and the result it makes of the reply. A test sets the reply for a path, starts
 * the call, waits while the event loop turns, then compares the result and, where it matters, the
 * recorded request. The tests share one fake server, which is emptied before a test or data row
 * runs. Cases without a usable HTTP reply use plain TCP listeners instead.
 */
#include "HttpFake.h"
#include "LlamaProvider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

// The completion client speaks the server's protocol and maps every failure to its fixed error.
class TstLlamaProvider : public QObject
{
    Q_OBJECT

private:
    // Lives on the test's thread, so that thread has to keep its event loop turning while a
    // request is under way.
    HttpFake m_server;

    // Waits by turning the event loop rather than blocking in result(), which would keep the fake
    // server from answering.
    static Result<QString> await(QFuture<Result<QString>> future)
    {
        // On failure the macro executes a bare return, which does not compile in a function that
        // returns a Result. The lambda gives it a void function to leave, so the code below still
        // runs after a time-out.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 20000); }();
        // Calling result() on an unfinished future would block this thread; an error of its own
        // code lets the calling test fail instead.
        if (!future.isFinished())
            return Error{Error::Kind::Internal, QStringLiteral("testTimeout"), QStringLiteral("no answer")};
        return future.result();
    }

    void answer(const QByteArray &content, int status = 200)
    {
        m_server.setReply("/completion", {status, content});
    }

private slots:
    // If listening fails here, QtTest skips the test functions, so they can rely on a base URL.
    void initTestCase() { QVERIFY(m_server.listen()); }
    // QtTest calls this before a test function and again before each of its data rows, so the
    // checks for exactly one recorded request count the current row's alone.
    void init() { m_server.clear(); }

    void promptFormat_data()
    {
        // Values are streamed into a row in the order of these columns, and QFETCH finds them by
        // name and type; change both functions together.
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("prompt");
        // An empty system text leaves out the whole system block instead of writing an empty one.
        // The prompt ends inside the assistant's turn, after a think block that is already closed.
        QTest::newRow("no system") << QString() << QStringLiteral("Hi")
                                   << QStringLiteral("<|im_start|>user\nHi<|im_end|>\n<|im_start|>assistant\n<think>\n</think>\n");
        // The leading space, the quotes and the trailing line feed must survive: nothing is
        // trimmed or escaped, so the end tag lands on a line of its own.
        QTest::newRow("system first, texts as they are")
            << QStringLiteral(" Be brief \"x\"\n") << QStringLiteral("Hi")
            << QStringLiteral("<|im_start|>system\n Be brief \"x\"\n<|im_end|>\n<|im_start|>user\nHi<|im_end|>\n"
                              "<|im_start|>assistant\n<think>\n</think>\n");
    }

    void promptFormat()
    {
        QFETCH(QString, system);
        QFETCH(QString, user);
        QFETCH(QString, prompt);
        QCOMPARE(LlamaProvider::formatChatPrompt(system, user), prompt);
    }

    void requestCarriesTheProtocolAndTheKey()
    {
        answer(R"({"content":"ok","tokens_predicted":1,"truncated":false,"stop":true})");
        LlamaProvider provider(QUrl(m_server.baseUrl()), "secret-key");
        const Result<QString> result = await(provider.generate(QStringLiteral("Hello"), 100));
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().message));
        QCOMPARE(*result, QStringLiteral("ok"));
        QCOMPARE(m_server.requests().size(), 1);
        const HttpFake::Request &request = m_server.requests().constFirst();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/completion"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer secret-key"));
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        // QJsonObject returns its keys sorted, so the expected list is alphabetical whatever order
        // was sent. Comparing the whole list also fails on an additional member.
        QCOMPARE(body.keys(), (QStringList{"n_predict", "prompt", "stop", "temperature"}));
        // generate() is generateChat() with an empty system prompt
        QCOMPARE(body.value("prompt").toString(), LlamaProvider::formatChatPrompt(QString(), QStringLiteral("Hello")));
        // The caller's limit of 100 is not sent as it stands: for it the request asks for 1000
        // tokens, and the answer is cut to length after it arrives.
        QCOMPARE(body.value("n_predict").toInt(), 1000);
        QCOMPARE(body.value("temperature").toDouble(), 0.7);
        QCOMPARE(body.value("stop").toArray(), (QJsonArray{"<|im_end|>", "<|endoftext|>"}));
    }

    // The context the server holds, from its properties: where the builds put it, and none for
    // anything that does not name a positive whole number of tokens.
    void contextIsReadFromTheProperties_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("props");
        QTest::addColumn<int>("tokens");
        QTest::newRow("default generation settings") << 200 << QByteArray(R"({"default_generation_settings":{"n_ctx":4096},"total_slots":4})") << 4096;
        QTest::newRow("top level") << 200 << QByteArray(R"({"n_ctx":2048})") << 2048;
        // With both places filled, the nested 256 wins over the top-level 8192.
        QTest::newRow("the settings' own first") << 200 << QByteArray(R"({"default_generation_settings":{"n_ctx":256},"n_ctx":8192})") << 256;
        QTest::newRow("not named") << 200 << QByteArray(R"({"default_generation_settings":{}})") << 0;
        QTest::newRow("zero") << 200 << QByteArray(R"({"n_ctx":0})") << 0;
        QTest::newRow("negative") << 200 << QByteArray(R"({"n_ctx":-5})") << 0;
        QTest::newRow("fraction") << 200 << QByteArray(R"({"n_ctx":512.5})") << 0;
        QTest::newRow("text") << 200 << QByteArray(R"({"n_ctx":"4096"})") << 0;
        // 1e12 is a whole number but exceeds the largest int, 2147483647; it must give no value
        // rather than a wrapped or clamped one.
        QTest::newRow("beyond an int") << 200 << QByteArray(R"({"n_ctx":1e12})") << 0;
        QTest::newRow("not JSON") << 200 << QByteArray("n_ctx=4096") << 0;
        // The body alone would be usable; the status decides, so 4096 is not taken from it.
        QTest::newRow("refused") << 401 << QByteArray(R"({"n_ctx":4096})") << 0;
    }
    void contextIsReadFromTheProperties()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, props);
        QFETCH(int, tokens);
        m_server.setReply("/props", {status, props});
        const LlamaEndpoint endpoint{QUrl(m_server.baseUrl()), "secret-key"};
        // The read blocks its thread until it has an answer, so it runs on a pool thread while
        // this one serves the fake. The endpoint is captured by copy because a time-out below
        // leaves the function while the read may still be running.
        QFuture<std::optional<int>> read = QtConcurrent::run([endpoint] { return LlamaProvider::readContextTokens(endpoint, 5000); });
        QTRY_VERIFY_WITH_TIMEOUT(read.isFinished(), 20000);
        // No value counts as 0, which is what the rows for unusable properties expect.
        QCOMPARE(read.result().value_or(0), tokens);
        // One request also for the refused and unreadable rows: the read does not try again.
        QCOMPARE(m_server.requests().size(), 1);
        QCOMPARE(m_server.requests().constFirst().method, QByteArray("GET"));
        QCOMPARE(m_server.requests().constFirst().path, QByteArray("/props"));
        QCOMPARE(m_server.requests().constFirst().headers.value("authorization"), QByteArray("Bearer secret-key"));
    }

    void answerIsCleanedAndCut_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("maxChars");
        QTest::addColumn<QString>("expected");
        QTest::newRow("reasoning block") << "<think>plan</think>Hello" << 100 << "Hello";
        // The blocks are removed one by one; a match from the first opening tag to the last
        // closing one would lose the B.
        QTest::newRow("several blocks") << "A<think>x</think>B<think>y</think>C" << 100 << "ABC";
        // Without a closing tag everything from the opening one on is dropped, and the space left
        // before it is trimmed.
        QTest::newRow("unclosed block") << "Hello <think>still thinking" << 100 << "Hello";
        QTest::newRow("leading closing tag") << "</think>\n\nAnswer" << 100 << "Answer";
        QTest::newRow("end token and line feed") << " Yes<|im_end|>\n" << 100 << "Yes";
        QTest::newRow("end of text") << "Done[end of text]" << 100 << "Done";
        // A closing tag without an opening one is removed by itself; the text before it stays.
        QTest::newRow("every special token")
            << "<|im_start|>a<|eot_id|>b<|end_of_text|>c<|endoftext|>d</think>" << 100 << "abcd";
        QTest::newRow("cut") << "Hello world" << 5 << "Hello";
        QTest::newRow("exactly the limit") << "Hello" << 5 << "Hello";
        // The limit counts characters as a reader sees them: the thumb with its skin tone takes
        // four UTF-16 units and the accented e two, so a limit of 2 keeps six units and splits
        // neither.
        QTest::newRow("emoji and accent count once") << QStringLiteral("👍🏽e\u0301xyz") << 2 << QStringLiteral("👍🏽e\u0301");
        // Trimming comes before the cut, so the first three characters of "Hi there" keep their
        // space.
        QTest::newRow("cut is not trimmed again") << "Hi there" << 3 << "Hi ";
        // An answer with nothing left is still a success with an empty text, not an error.
        QTest::newRow("empty after cleaning") << "<think>only</think>" << 100 << "";
    }

    void answerIsCleanedAndCut()
    {
        QFETCH(QString, content);
        QFETCH(int, maxChars);
        QFETCH(QString, expected);
        // Building the body with QJsonDocument escapes the line feeds in the contents, which would
        // be invalid inside a JSON string.
        answer(QJsonDocument(QJsonObject{{"content", content}}).toJson());
        LlamaProvider provider{QUrl(m_server.baseUrl())};
        const Result<QString> result = await(provider.generateChat(QStringLiteral("s"), QStringLiteral("u"), maxChars));
        QVERIFY(result.ok());
        QCOMPARE(*result, expected);
    }

    void failuresMapToFixedErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // The body holds a valid answer, but an error status wins over it.
        QTest::newRow("500") << 500 << QByteArray(R"({"content":"x"})") << "requestFailed" << "API request failed: HTTP 500";
        // The server's own explanation is not passed on; the message names the status alone.
        QTest::newRow("503 loading") << 503 << QByteArray(R"({"error":{"message":"Loading model"}})") << "requestFailed"
                                     << "API request failed: HTTP 503";
        QTest::newRow("401 wrong key") << 401 << QByteArray("{}") << "requestFailed" << "API request failed: HTTP 401";
        QTest::newRow("no content") << 200 << QByteArray(R"({"tokens_predicted":3})") << "invalidResponse"
                                    << "Invalid response from llama-server";
        QTest::newRow("content not text") << 200 << QByteArray(R"({"content":42})") << "invalidResponse"
                                          << "Invalid response from llama-server";
        // The member may be missing, as in the cleaning tests, but when present it must have the
        // right type, even beside a valid content.
        QTest::newRow("optional member of another type") << 200 << QByteArray(R"({"content":"x","truncated":"no"})")
                                                         << "invalidResponse" << "Invalid response from llama-server";
        QTest::newRow("malformed JSON") << 200 << QByteArray(R"({"content":"x")") << "invalidResponse"
                                        << "Invalid response from llama-server";
        QTest::newRow("not an object") << 200 << QByteArray(R"(["x"])") << "invalidResponse"
                                       << "Invalid response from llama-server";
    }

    void failuresMapToFixedErrors()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        QFETCH(QString, message);
        answer(body, status);
        LlamaProvider provider{QUrl(m_server.baseUrl())};
        const Result<QString> result = await(provider.generateChat(QString(), QStringLiteral("u"), 100));
        QVERIFY(!result.ok());
        QCOMPARE(result.error().code, code);
        QCOMPARE(result.error().message, message);
    }

    void transportFailuresCarryTheSystemMessage()
    {
        // nobody listens on a port we just released
        quint16 port;
        {
            // Port 0 lets the system choose a free port; the probe closes at the end of this
            // block, so the connection below is refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        LlamaProvider refused{QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port))};
        const Result<QString> refusedResult = await(refused.generateChat(QString(), QStringLiteral("u"), 100));
        QVERIFY(!refusedResult.ok());
        QCOMPARE(refusedResult.error().code, QStringLiteral("requestFailed"));
        // The fixed prefix is 20 characters long, so a longer message proves that the system's
        // reason follows it.
        QVERIFY2(refusedResult.error().message.startsWith(QStringLiteral("API request failed: "))
                     && refusedResult.error().message.size() > 20,
                 qPrintable(refusedResult.error().message));

        // a server that accepts and never answers: the request's time-out ends the call
        QTcpServer silent;
        // The connection is established, but nothing here reads the request or replies, so the
        // call can end by its time-out alone.
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        LlamaProvider hanging{QUrl(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()))};
        hanging.setRequestTimeout(500);
        QElapsedTimer elapsed;
        elapsed.start();
        const Result<QString> timedOut = await(hanging.generateChat(QString(), QStringLiteral("u"), 100));
        QVERIFY(!timedOut.ok());
        // A time-out has its own code, apart from the requestFailed of a refused connection.
        QCOMPARE(timedOut.error().code, QStringLiteral("timedOut"));
        // Generous against the 500 ms set above, so a busy machine does not fail the test, yet
        // below the 20 seconds await() allows.
        QVERIFY(elapsed.elapsed() < 10000);
    }

    void addressIsReadAtEachRequest()
    {
        // A provider handed out before a restart reaches the server where it answers now.
        HttpFake other;
        QVERIFY(other.listen());
        answer(R"({"content":"first"})");
        other.setReply("/completion", {200, R"({"content":"second"})"});
        QString current = m_server.baseUrl();
        // The provider gets a function instead of a fixed address. It holds a reference to
        // current, which must outlive the provider, hence the order of the two declarations.
        LlamaProvider provider([&current] { return LlamaEndpoint{QUrl(current), "k"}; });
        QCOMPARE(*await(provider.generateChat(QString(), QStringLiteral("u"), 100)), QStringLiteral("first"));
        // Changed between two calls, with no request under way; the same provider object must now
        // reach the second server.
        current = other.baseUrl();
        QCOMPARE(*await(provider.generateChat(QString(), QStringLiteral("u"), 100)), QStringLiteral("second"));
    }
};

// Creates a QCoreApplication, which supplies the event loop the waits above turn, without needing
// a display.
QTEST_GUILESS_MAIN(TstLlamaProvider)
#include "tst_llamaprovider.moc"
