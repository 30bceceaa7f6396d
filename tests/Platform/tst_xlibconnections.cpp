// Quilm's own Xlib connections on several threads at once, as at start-up and at quit: the key
// watcher's thread opens, reads and closes its connection while permission probes and key-name
// look-ups open and close theirs on other threads. Xlib's extension tables are process-wide; without
// taking turns the process crashes (seen in XCloseDisplay of the watcher at quit).
#include "InputAccessProbe.h"
#include "TestSupport.h"
#include "XInputKeyWatcher.h"
#include "XTestPasteSender.h"
#include "XlibLock.h"

#include <QtConcurrent>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string_view>
#include <thread>

namespace {

/**
 * A display on 127.0.0.1 that passes each connection through to the test session's X server and
 * breaks it, as a server that dies would, as soon as the client sends a request holding @p marker.
 */
class BreakingDisplay
{
public:
    explicit BreakingDisplay(QByteArray marker) : m_marker(std::move(marker))
    {
        const QByteArray display = qgetenv("DISPLAY");
        m_serverSocket = "/tmp/.X11-unix/X" + display.mid(display.indexOf(':') + 1).split('.').first();
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        for (int number = 60; number < 200 && m_number < 0; ++number) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(uint16_t(6000 + number));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && ::listen(m_listener, 4) == 0)
                m_number = number;
        }
        if (m_number < 0 || ::pipe2(m_stop, O_CLOEXEC) != 0)
            return;
        m_thread = std::thread([this] { serve(); });
    }
    ~BreakingDisplay()
    {
        if (m_thread.joinable()) {
            [[maybe_unused]] const ssize_t n = ::write(m_stop[1], "x", 1);
            m_thread.join();
        }
        for (const int fd : {m_listener, m_stop[0], m_stop[1]})
            if (fd >= 0)
                ::close(fd);
    }

    /** "127.0.0.1:N"; empty when it could not listen. */
    [[nodiscard]] QByteArray name() const { return m_number < 0 ? QByteArray() : "127.0.0.1:" + QByteArray::number(m_number); }
    [[nodiscard]] int broken() const { return m_broken; }

private:
    void serve()
    {
        for (;;) {
            pollfd wait[2] = {{m_listener, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(wait, 2, -1) < 0 || (wait[1].revents & POLLIN))
                return;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, m_serverSocket.constData(), sizeof address.sun_path - 1);
            if (::connect(server, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
                pass(client, server);
            ::close(server);
            ::close(client);
        }
    }

    void pass(int client, int server)
    {
        char buffer[65536];
        for (;;) {
            pollfd wait[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(wait, 3, -1) < 0 || (wait[2].revents & POLLIN))
                return;
            for (int side = 0; side < 2; ++side) {
                if (!(wait[side].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::read(wait[side].fd, buffer, sizeof buffer);
                if (n <= 0)
                    return;
                if (side == 0 && std::string_view(buffer, size_t(n)).find(std::string_view(m_marker.constData(), size_t(m_marker.size()))) != std::string_view::npos) {
                    ++m_broken;
                    return;
                }
                if (::write(wait[1 - side].fd, buffer, size_t(n)) != n)
                    return;
            }
        }
    }

    QByteArray m_marker;
    QByteArray m_serverSocket;
    int m_listener = -1;
    int m_number = -1;
    int m_stop[2] = {-1, -1};
    std::atomic<int> m_broken = 0;
    std::thread m_thread;
};

} // namespace

class TstXlibConnections : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void watcherStartsAndStopsWhileProbesRun()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QUILM_SKIP_OUTSIDE_SESSION("needs the X display of the test session");
        constexpr int controlR = 105;
        std::atomic<bool> done = false;
        const auto probeLoop = [&done] {
            int probes = 0;
            while (!done) {
                if (!InputAccessProbe::probe().available())
                    return -1;
                (void)XInputKeyWatcher::keyName(controlR);
                ++probes;
            }
            return probes;
        };
        QFuture<int> first = QtConcurrent::run(probeLoop);
        QFuture<int> second = QtConcurrent::run(probeLoop);
        XInputKeyWatcher watcher;
        QSignalSpy failed(&watcher, &GlobalKeyWatcher::failed);
        for (int round = 0; round < 300; ++round) {
            watcher.start(controlR);
            QCoreApplication::processEvents();
            watcher.stop();
        }
        done = true;
        QVERIFY(first.result() > 0);
        QVERIFY(second.result() > 0);
        QCOMPARE(failed.count(), 0);
    }

    // The display goes away in the middle of a short-lived connection's calls (a probe, a paste):
    // the call fails and returns, its lock let go, where Xlib's own answer would end the process
    // from that thread.
    void displayLostDuringACallFailsTheCall_data()
    {
        QTest::addColumn<QByteArray>("marker");
        QTest::newRow("input access probe") << QByteArray("XInputExtension");
        QTest::newRow("paste") << QByteArray("XTEST");
    }
    void displayLostDuringACallFailsTheCall()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QUILM_SKIP_OUTSIDE_SESSION("needs the X display of the test session");
        QFETCH(QByteArray, marker);
        BreakingDisplay display(marker);
        QVERIFY(!display.name().isEmpty());
        // In a child: should the call end the process, it ends only the child.
        int answer[2];
        QVERIFY(::pipe(answer) == 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(answer[0]);
            ::setenv("DISPLAY", display.name().constData(), 1);
            QString said;
            if (marker == "XTEST") {
                const Result<void> pasted = XTestPasteSender().sendPaste();
                said = pasted ? QStringLiteral("pasted") : pasted.error().message;
            } else {
                said = InputAccessProbe::probe().explanation;
            }
            // The lock is free again.
            said += XlibLock::mutex().try_lock() ? QStringLiteral(" | unlocked") : QStringLiteral(" | locked");
            const QByteArray text = said.toUtf8();
            [[maybe_unused]] const ssize_t n = ::write(answer[1], text.constData(), size_t(text.size()));
            ::_exit(0);
        }
        ::close(answer[1]);
        QByteArray said;
        char buffer[512];
        for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;)
            said.append(buffer, n);
        ::close(answer[0]);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QCOMPARE(display.broken(), 1);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0,
                 qPrintable(QStringLiteral("the call ended the process: status %1").arg(status)));
        QCOMPARE(said, QByteArray("The connection to the X11 display was lost. | unlocked"));
    }

    // Stopping the watch while another thread holds the Xlib lock for good (one parked by a display
    // that went away in the middle of its call): the stop returns within its bound.
    void watcherStopIsBoundedWhileTheLockIsHeld()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QUILM_SKIP_OUTSIDE_SESSION("needs the X display of the test session");
        XInputKeyWatcher watcher;
        QSignalSpy watching(&watcher, &GlobalKeyWatcher::watching);
        watcher.start(105);
        QTRY_COMPARE(watching.count(), 1);
        std::unique_lock held(XlibLock::mutex());
        std::atomic<bool> stopped = false;
        std::thread stopper([&] {
            watcher.stop();
            stopped = true;
        });
        QTest::ignoreMessage(QtWarningMsg, "❌ XInputKeyWatcher: the watch did not end in time; left behind");
        const bool inTime = QTest::qWaitFor([&] { return stopped.load(); }, XInputKeyWatcher::stopBoundMs + 10000);
        held.unlock();
        stopper.join();
        QVERIFY(inTime);
        QVERIFY(!watcher.isWatching());
    }
};

QTEST_GUILESS_MAIN(TstXlibConnections)
#include "tst_xlibconnections.moc"
