// A model download at full loopback speed: a local server sends an endless body and FileDownload
// takes it until its size limit stops it. For each limit it prints the memory the process gained
// at its peak (sampled on a thread of its own), the longest the GUI thread went without turning
// its event loop, and the throughput; then the ratio of the memory gained at twice the size to
// that at the size: about 1 when the transfer's memory is bounded, about 2 when it grows with the
// file. Run: build/bench/bench_download [megabytes...]   (default 256 512 1024)
#include "FileDownload.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <thread>

namespace {

qint64 rssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// Sends "GGUF" and then bytes without end to every connection, on its own thread.
class EndlessServer : public QThread
{
public:
    quint16 port = 0;
    std::atomic<bool> listening{false};
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        port = server.serverPort();
        listening = true;
        QByteArray block(256 * 1024, 'q');
        block.replace(0, 4, "GGUF");
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, block] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [s, block] {
                    s->readAll();
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n");
                    const auto more = [s, block] {
                        while (s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() < 4 * 1024 * 1024)
                            s->write(block);
                    };
                    QObject::connect(s, &QTcpSocket::bytesWritten, s, more);
                    more();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        exec();
    }
};

struct Figures
{
    qint64 gainedKiB = 0;
    qint64 longestGapMs = 0;
    double megabytesPerSecond = 0;
    QString outcome;
};

Figures download(quint16 port, qint64 limit)
{
    QTemporaryDir dir;
    const qint64 base = rssKiB();
    std::atomic<qint64> peak{base};
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling) {
            const qint64 now = rssKiB();
            if (now > peak)
                peak = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longestGap = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
    });
    tick.start(5);

    Figures figures;
    QEventLoop loop;
    FileDownload transfer(QUrl(QStringLiteral("http://127.0.0.1:%1/model.gguf").arg(port)), dir.filePath(QStringLiteral("model.gguf")),
                          FileDownload::ggufMagic());
    transfer.setSizeLimit(limit);
    QElapsedTimer elapsed;
    elapsed.start();
    transfer.start({}, [&](const Result<void> &result) {
        figures.outcome = result.ok() ? QStringLiteral("complete") : result.error().code;
        loop.quit();
    });
    loop.exec();
    const double seconds = double(elapsed.elapsed()) / 1000.0;
    tick.stop();
    sampling = false;
    sampler.join();
    figures.gainedKiB = peak - base;
    figures.longestGapMs = longestGap;
    figures.megabytesPerSecond = seconds > 0 ? double(limit) / 1e6 / seconds : 0;
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<qint64> sizes;
    for (int i = 1; i < argc; ++i)
        sizes << QByteArray(argv[i]).toLongLong();
    if (sizes.isEmpty())
        sizes = {256, 512, 1024};
    EndlessServer server;
    server.start();
    while (!server.listening)
        QThread::msleep(5);

    std::printf("%10s %14s %16s %10s  %s\n", "size MB", "gained MB", "longest gap ms", "MB/s", "outcome");
    qint64 previous = 0;
    for (const qint64 megabytes : sizes) {
        const Figures f = download(server.port, megabytes * 1000 * 1000);
        std::printf("%10lld %14.1f %16lld %10.0f  %s", static_cast<long long>(megabytes), double(f.gainedKiB) / 1024.0,
                    static_cast<long long>(f.longestGapMs), f.megabytesPerSecond, qPrintable(f.outcome));
        if (previous > 0)
            std::printf("   memory ratio to the previous size: %.2f", double(std::max<qint64>(f.gainedKiB, 1)) / double(previous));
        std::printf("\n");
        previous = std::max<qint64>(f.gainedKiB, 1);
    }
    server.quit();
    server.wait();
    return 0;
}
