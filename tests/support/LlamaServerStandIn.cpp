// A stand-in for llama-server in tests: started by the application exactly as the real server is
// (-m <model> --port <port> ..., the key in LLAMA_API_KEY), it answers GET /health and
// POST /completion the way the real one does, and misbehaves as the control file says. The control
// file (QUILM_STANDIN_CONTROL, JSON) is read again at every request, so a test can change its
// behaviour while the application runs:
//   loadMs              /health answers 503 "Loading model" for this long after the start
//   health              "ok" (default), "hang" (never answers), "fail" (HTTP 503)
//   answerMs            a completion is answered after this long
//   completion          "answer" (default), "hang" (never answers), "die" (exits mid-answer), "error" (HTTP 500)
//   content             the completion's text
//   ignoreTermWhileBusy SIGTERM does nothing while a completion is in progress
// Every start, request and signal is appended to the log file (QUILM_STANDIN_LOG), one line each;
// the prompt of every completion request to "<log file>.prompts".
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPair[2] = {-1, -1};

void onTerm(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPair[1], &byte, 1);
}

QJsonObject control()
{
    QFile file(qEnvironmentVariable("QUILM_STANDIN_CONTROL"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

void log(const QByteArray &line)
{
    QFile file(qEnvironmentVariable("QUILM_STANDIN_LOG"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(QByteArray::number(::getpid()) + ' ' + line + '\n');
}

void reply(QTcpSocket *socket, int status, const QByteArray &body)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    const QByteArray reason = status == 200 ? "OK" : status == 401 ? "Unauthorized" : status == 503 ? "Service Unavailable" : "Error";
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: application/json\r\nContent-Length: "
                  + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}

class StandIn : public QObject
{
public:
    bool listen(int port)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_started.start();
        return m_server.listen(QHostAddress::LocalHost, quint16(port));
    }

    void terminate()
    {
        if (m_busy > 0 && control().value(QStringLiteral("ignoreTermWhileBusy")).toBool()) {
            log("term ignored");
            return;
        }
        log("term exit");
        QCoreApplication::exit(0);
    }

private:
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        qsizetype length = 0;
        QByteArray authorization;
        for (const QByteArray &line : lines) {
            const QByteArray lower = line.trimmed().toLower();
            if (lower.startsWith("content-length:"))
                length = lower.mid(15).trimmed().toLongLong();
            if (lower.startsWith("authorization:"))
                authorization = line.trimmed().mid(14).trimmed();
        }
        if (buffer.size() < headerEnd + 4 + length)
            return;
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        const QByteArray body = buffer.mid(headerEnd + 4, length);
        m_buffers.remove(socket);
        const QByteArray path = requestLine.value(1);
        const QJsonObject behaviour = control();
        if (path == "/health") {
            health(socket, behaviour);
            return;
        }
        if (path == "/completion") {
            if (authorization != "Bearer " + qgetenv("LLAMA_API_KEY")) {
                log("completion unauthorized");
                reply(socket, 401, R"({"error":{"message":"Invalid API Key"}})");
                return;
            }
            keepPrompt(body);
            completion(socket, behaviour);
            return;
        }
        reply(socket, 404, R"({"error":{"message":"File Not Found"}})");
    }

    void health(QTcpSocket *socket, const QJsonObject &behaviour)
    {
        if (m_started.elapsed() < behaviour.value(QStringLiteral("loadMs")).toInt()) {
            log("health loading");
            reply(socket, 503, R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})");
            return;
        }
        const QString mode = behaviour.value(QStringLiteral("health")).toString(QStringLiteral("ok"));
        log("health " + mode.toUtf8());
        if (mode == QLatin1String("hang"))
            return;
        if (mode == QLatin1String("fail")) {
            reply(socket, 503, R"({"error":{"code":503,"message":"Unavailable","type":"unavailable_error"}})");
            return;
        }
        reply(socket, 200, R"({"status":"ok"})");
    }

    /** Appends the request's prompt to the prompts file, one JSON string a line. */
    static void keepPrompt(const QByteArray &body)
    {
        QFile file(qEnvironmentVariable("QUILM_STANDIN_LOG") + QStringLiteral(".prompts"));
        const QJsonValue prompt = QJsonDocument::fromJson(body).object().value(QStringLiteral("prompt"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(QJsonDocument(QJsonArray{prompt}).toJson(QJsonDocument::Compact) + '\n');
    }

    void completion(QTcpSocket *socket, const QJsonObject &behaviour)
    {
        const QString mode = behaviour.value(QStringLiteral("completion")).toString(QStringLiteral("answer"));
        log("completion " + mode.toUtf8());
        if (mode == QLatin1String("die")) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 200\r\n\r\n{\"content\":");
            socket->flush();
            socket->waitForBytesWritten(1000);
            ::_exit(1);
        }
        ++m_busy;
        if (mode == QLatin1String("hang"))
            return; // busy for good
        QPointer<QTcpSocket> guard(socket);
        const QString content = behaviour.value(QStringLiteral("content")).toString(QStringLiteral("Quarterly Budget Review"));
        const bool error = mode == QLatin1String("error");
        QTimer::singleShot(behaviour.value(QStringLiteral("answerMs")).toInt(), this, [this, guard, content, error] {
            --m_busy;
            log("completion answered");
            if (error) {
                reply(guard, 500, R"({"error":{"code":500,"message":"Internal error"}})");
                return;
            }
            const QJsonObject body{{QStringLiteral("content"), content},
                                   {QStringLiteral("tokens_predicted"), 4},
                                   {QStringLiteral("truncated"), false}};
            reply(guard, 200, QJsonDocument(body).toJson(QJsonDocument::Compact));
        });
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QElapsedTimer m_started;
    int m_busy = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int portAt = arguments.indexOf(QStringLiteral("--port"));
    const int port = portAt >= 0 ? arguments.value(portAt + 1).toInt() : 8080;
    const int modelAt = arguments.indexOf(QStringLiteral("-m"));
    if (modelAt < 0 || !QFile::exists(arguments.value(modelAt + 1))) {
        log("start failed: no model file");
        return 1;
    }

    StandIn server;
    if (!server.listen(port)) {
        log("start failed: port " + QByteArray::number(port) + " taken");
        return 1;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPair) != 0)
        return 1;
    QSocketNotifier notifier(g_signalPair[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &server, [&server] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPair[0], &byte, 1);
        server.terminate();
    });
    struct sigaction action = {};
    action.sa_handler = onTerm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    log("start port=" + QByteArray::number(port));
    return app.exec();
}
