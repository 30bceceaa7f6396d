// Figures of the language-model runtime on the tiny generated GGUF:
//  - cold start: launch of llama-server to its first healthy answer, polled every 5 ms (the
//    server's own start); beside it the start through the supervisor, whose readiness checks come
//    every 500 ms;
//  - client overhead: a completion through LlamaProvider against the same request sent directly,
//    first against a local server with a fixed answer (the client's own cost), then against the
//    real server (the cost in context; generation lengths vary, so medians of many runs).
#include "BenchOptions.h"
#include "LlamaProvider.h"
#include "LlamaServerManager.h"
#include "LoopbackHttp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The vector is taken by value, so sorting leaves the caller's order alone. An even count gives
// the upper of the two middle values: 20 runs yield v[10], the eleventh smallest. An empty vector
// gives 0 instead of an out-of-range read.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Answers every request with one fixed completion, on its own thread.
class FixedServer : public QThread
{
public:
    // Written by run() before it releases ready, so another thread may read it once it has
    // acquired ready; before that it can still be 0.
    quint16 port = 0;
    void run() override
    {
        // Created inside run() so that the server and its sockets belong to this thread and are
        // served by the event loop below.
        QTcpServer server;
        // Port 0 lets the system pick a free one; serverPort() then tells which.
        server.listen(QHostAddress::LocalHost, 0);
        port = server.serverPort();
        ready.release();
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
            // Connections that arrived together are all taken here, since several may be waiting
            // by the time the slot runs.
            while (QTcpSocket *s = server.nextPendingConnection()) {
                // One buffer per connection, shared with the readyRead lambda: a request may
                // arrive in several pieces, and the bytes must outlive each call.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(s, &QTcpSocket::readyRead, s, [s, buffer] {
                    buffer->append(s->readAll());
                    const qsizetype head = buffer->indexOf("\r\n\r\n");
                    // The blank line that ends the headers has not arrived yet; the next readyRead
                    // tries again with more bytes.
                    if (head < 0)
                        return;
                    const qsizetype lengthAt = buffer->toLower().indexOf("content-length:");
                    // 15 is the length of "content-length:". For "Content-Length: 42" the slice up
                    // to the line end is " 42", trimmed to 42. Without that header the length
                    // counts as 0, so the request ends with its headers.
                    const qsizetype length = lengthAt < 0 ? 0 : buffer->mid(lengthAt + 15, buffer->indexOf("\r\n", lengthAt) - lengthAt - 15).trimmed().toLongLong();
                    // A request is complete at the header end, plus 4 bytes for the blank line,
                    // plus the body. Answering sooner would leave body bytes behind to be taken
                    // for the start of another request.
                    if (buffer->size() < head + 4 + length)
                        return;
                    // Drops just the answered request, so that a later one on the same connection
                    // starts at the front of the buffer.
                    buffer->remove(0, head + 4 + length);
                    const QByteArray body = R"({"content":" The meeting is about the budget.<|im_end|>","tokens_predicted":9,"truncated":false})";
                    // The connection stays open after the answer, so the client needs
                    // Content-Length to know where the body ends; it is computed from the body and
                    // follows changes to it.
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                             + "\r\n\r\n" + body);
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        // Serves connections until quit() is called from outside; only then do the server and its
        // remaining sockets go out of scope, still on this thread.
        exec();
    }
    // Released once, after listen() and the write to port; main() acquires it before using the
    // port.
    QSemaphore ready;
};

// Times the same chat both ways against one endpoint. Direct and client calls alternate within a
// single loop, so a slow spell of the machine weighs on both medians rather than on one.
void compare(const char *label, const LlamaEndpoint &endpoint, int runs)
{
    const QString system = QStringLiteral("You are a meeting assistant. Answer briefly.");
    const QString user = QStringLiteral("THEY: Can we move the release to Friday?\nYOU: Only if QA signs off.");
    LlamaProvider provider([endpoint] { return endpoint; });
    QUrl url = endpoint.baseURL;
    url.setPath(QStringLiteral("/completion"));
    // Built with the provider's own static functions, so the direct request carries the prompt in
    // the client's format. It is prepared once, outside the timed part: formatting does not count
    // towards the direct figure.
    const QByteArray body = LlamaProvider::completionBody(LlamaProvider::formatChatPrompt(system, user));
    const QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"},
                                                       {"Authorization", "Bearer " + endpoint.apiKey}};
    std::vector<double> viaClient, direct;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const LoopbackHttp::Response r = LoopbackHttp::request("POST", url, headers, body, 60000);
        direct.push_back(t.nsecsElapsed() / 1e6);
        // A failed call is reported but its time stays in the sample, so medians printed after
        // such a message need care.
        if (r.status != 200)
            std::fprintf(stderr, "direct call failed: %d\n", r.status);
        t.restart();
        const Result<QString> answer = provider.generateChatBlocking(system, user, 300);
        viaClient.push_back(t.nsecsElapsed() / 1e6);
        if (!answer)
            std::fprintf(stderr, "client call failed: %s\n", qPrintable(answer.error().message));
    }
    // The added time is the difference of the two medians, not the median of per-run differences:
    // 0.200 ms direct and 0.350 ms through the client print +0.150. It can be negative when
    // generation lengths vary.
    std::printf("%-28s runs %3d  direct median %8.3f ms  client median %8.3f ms  added %+8.3f ms\n", label, runs,
                median(direct), median(viaClient), median(viaClient) - median(direct));
}

/**
 * Launches llama-server as the supervisor does (same arguments; the key through the environment)
 * and polls /health every 5 ms: milliseconds from the launch to its first healthy answer, or -1.
 */
double serverColdStartMs(const QString &model, int threads, int contextSize)
{
    // Finds a free port by letting the system assign one, then closes the probe so that
    // llama-server can bind the same number.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return -1;
    const quint16 port = probe.serverPort();
    probe.close();
    const QString program = QStringLiteral(QUILM_LLAMA_SERVER);
    QProcess server;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Lets the loader find shared libraries lying beside the executable; it replaces an inherited
    // value, for the child process only.
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QFileInfo(program).absolutePath());
    environment.insert(QStringLiteral("LLAMA_API_KEY"), QStringLiteral("bench"));
    server.setProcessEnvironment(environment);
    // Nothing here reads the server's output, so it goes to the null device instead of piling up
    // in pipes.
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(QProcess::nullDevice());
    // Started before the launch, so creating the process and loading the model both count.
    QElapsedTimer t;
    t.start();
    server.start(program, {QStringLiteral("-m"), model, QStringLiteral("--port"), QString::number(port), QStringLiteral("--device"),
                           QStringLiteral("none"), QStringLiteral("-ngl"), QStringLiteral("0"), QStringLiteral("--log-disable"),
                           QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("-c"), QString::number(contextSize),
                           QStringLiteral("-t"), QString::number(threads)});
    if (!server.waitForStarted(10000))
        return -1;
    const QUrl health(QStringLiteral("http://127.0.0.1:%1/health").arg(port));
    double readyMs = -1;
    while (t.elapsed() < 60000 && server.state() == QProcess::Running) {
        // Any other outcome, such as a refused connection or a status saying the model is still
        // loading, just means another try until 60 s have passed.
        if (LoopbackHttp::request("GET", health, {}, {}, 1000).status == 200) {
            readyMs = t.nsecsElapsed() / 1e6;
            break;
        }
        // The pause plus the duration of one request bounds how late readiness is noticed, and so
        // the resolution of the figure.
        QThread::msleep(5);
    }
    // The time is already taken, so shutdown does not count. Waiting for the exit keeps this
    // server from running on into the next cold start; kill() follows when 10 s were not enough.
    server.terminate();
    if (!server.waitForFinished(10000)) {
        server.kill();
        server.waitForFinished(5000);
    }
    return readyMs;
}

void usage()
{
    std::printf("usage: bench_llm [--starts N] [--fixed-runs N] [--server-runs N]\n"
                "  --starts N       cold starts of llama-server on the tiny test model, each way (default 5)\n"
                "  --fixed-runs N   completions against a local server with a fixed answer (default 500)\n"
                "  --server-runs N  completions against the real llama-server (default 20)\n"
                "Prints the server's cold start (launch to its first healthy /health, polled every 5 ms), the\n"
                "start through the supervisor (readiness checked every 500 ms), and the completion client's\n"
                "added latency against the same request sent directly.\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    int startRuns = 5;
    int fixedRuns = 500;
    int serverRuns = 20;
    // readCounts() writes into the three variables. A result of 0 or more ends the program with
    // that code; a negative one means carry on.
    if (const int exitCode = BenchOptions::readCounts(app.arguments().mid(1), {
        {QLatin1StringView("--starts"), &startRuns},
        {QLatin1StringView("--fixed-runs"), &fixedRuns},
        {QLatin1StringView("--server-runs"), &serverRuns},
    }, usage); exitCode >= 0)
        return exitCode;

    const QString model = QStringLiteral(QUILM_TEST_GGUF);
    if (model.isEmpty() || !QFileInfo(model).isFile()) {
        std::fprintf(stderr, "no model file at \"%s\": build the target quilm_test_gguf first\n", qPrintable(model));
        return 1;
    }
    LlamaServerManager server;
    server.setServerProgram(QStringLiteral(QUILM_LLAMA_SERVER));
    server.setPortRange(28190, 28199);
    // the tiny model writes random text until its context is full: keep that short
    server.setContextSize(512);
    // One thread and a context of 512 are also what serverColdStartMs() gets below; change both
    // places together, or the two start figures no longer describe the same server.
    server.setThreads(1);
    std::vector<double> own;
    for (int i = 0; i < startRuns; ++i) {
        const double ms = serverColdStartMs(model, 1, 512);
        if (ms < 0) {
            std::fprintf(stderr, "llama-server did not become healthy\n");
            return 1;
        }
        own.push_back(ms);
    }
    std::printf("server cold start to healthy runs %3zu  median %8.1f ms  min %8.1f ms  max %8.1f ms  (/health every 5 ms)\n",
                own.size(), median(own), *std::min_element(own.begin(), own.end()), *std::max_element(own.begin(), own.end()));
    std::vector<double> starts;
    for (int i = 0; i < startRuns; ++i) {
        QElapsedTimer t;
        t.start();
        const Result<void> started = server.startServer(model);
        if (!started) {
            std::fprintf(stderr, "start failed: %s\n", qPrintable(started.error().message));
            return 1;
        }
        starts.push_back(t.nsecsElapsed() / 1e6);
        // The last start is left running, because compare() needs a live endpoint further down:
        // with 5 runs, starts 0 to 3 are stopped and number 4 stays.
        if (i < startRuns - 1)
            server.stopServer();
    }
    std::printf("through the supervisor        runs %3zu  median %8.1f ms  min %8.1f ms  max %8.1f ms  (checks every 500 ms)\n",
                starts.size(), median(starts), *std::min_element(starts.begin(), starts.end()),
                *std::max_element(starts.begin(), starts.end()));

    FixedServer fixed;
    fixed.start();
    // Blocks until run() has set the port; building the URL earlier could give port 0.
    fixed.ready.acquire();
    // The key can be anything here, as the fixed server looks at no header but Content-Length.
    compare("fixed-answer server", {QUrl(QStringLiteral("http://127.0.0.1:%1").arg(fixed.port)), "k"}, fixedRuns);
    compare("real llama-server", server.endpoint(), serverRuns);

    server.stopServer();
    // Ends exec() in the server's thread, and wait() lets run() return before fixed is destroyed:
    // Qt aborts when a QThread object is destroyed while still running.
    fixed.quit();
    fixed.wait();
    return 0;
}
