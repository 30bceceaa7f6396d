#include "QuilmApp.h"

#include "RecordingStateManager.h"
#include "RecordsRepository.h"
#include "TitleGenerator.h"

#include "AnalyticsManager.h"
#include "AuthenticationManager.h"
#include "AppDataFolder.h"
#include "AppLogger.h"
#include "AudioRecordStream.h"
#include "BundleInfo.h"
#include "Composition.h"
#include "DIContainer.h"
#include "DictationBubbleWindow.h"
#include "DisplayLoss.h"
#include "DocumentRepository.h"
#include "EmbeddingService.h"
#include "GlobalHotkeyManager.h"
#include "Installed.h"
#include "LanguageManager.h"
#include "ModernPermissionService.h"
#include "ProcessExit.h"
#include "ProcessInfo.h"
#include "QuickDictationManager.h"
#include "QuilmStyle.h"
#include "SettingsManager.h"
#include "SingleInstance.h"
#include "SoftwareGl.h"
#include "TranscriberPool.h"
#include "UnsavedWork.h"

#include <QDir>
#include <QEventLoop>
#include <QExposeEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJSEngine>
#include <QQmlApplicationEngine>
#include <QQmlNetworkAccessManagerFactory>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <utility>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QuilmApp *g_instance = nullptr;
int g_signalPipe[2] = {-1, -1};
// Every quit signal is told to a thread of its own too (see watchUnansweredQuit()).
int g_quitWatchPipe[2] = {-1, -1};
std::atomic<bool> g_firstFrameShown{false};
std::atomic<bool> g_quitTakenUp{false};
std::atomic<bool> g_drawingStopped{false};

// The user's work that only the quit's clean-up saves, as its holders tell it (see UnsavedWork):
// read by the quit's watch thread while the main thread may be held.
class HeldWork : public UnsavedWork
{
public:
    void hold(Kind kind) override { m_counts[std::size_t(kind)].fetch_add(1); }
    void release(Kind kind) override { m_counts[std::size_t(kind)].fetch_sub(1); }

    /** @brief What is held, for the log ("a recording, documents"); empty when nothing is. */
    [[nodiscard]] QString held() const
    {
        static constexpr std::array<const char *, kindCount> names{"a recording", "a dictation", "documents"};
        QStringList held;
        for (std::size_t i = 0; i < m_counts.size(); ++i) {
            if (m_counts[i].load() > 0)
                held.append(QString::fromLatin1(names[i]));
        }
        return held.join(QStringLiteral(", "));
    }

private:
    std::array<std::atomic<int>, kindCount> m_counts{};
};
HeldWork g_heldWork;

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
    if (g_quitWatchPipe[1] >= 0)
        [[maybe_unused]] const ssize_t told = ::write(g_quitWatchPipe[1], &byte, 1);
}

// Nothing is drawn while g_drawingStopped holds: a frame has the main thread wait for the display
// server (and for the render thread, which waits for it too), and a display server that stopped
// answering would hold the quit's save there. Installed once, on the main thread (before the first
// window, where the quit signals are watched); the flag may be set from any thread.
void installDrawingStop()
{
    class StopDrawing : public QObject
    {
    public:
        using QObject::QObject;
        bool eventFilter(QObject *receiver, QEvent *event) override
        {
            if (!g_drawingStopped.load(std::memory_order_relaxed))
                return false;
            switch (event->type()) {
            case QEvent::UpdateRequest:
            case QEvent::Expose:
                return receiver->isWindowType();
            case QEvent::Timer:
                // The scene graph's render loop drives the animations by a timer of its own.
                return std::strncmp(receiver->metaObject()->className(), "QSG", 3) == 0;
            default:
                return false;
            }
        }
    };
    static bool installed = false;
    if (std::exchange(installed, true))
        return;
    QCoreApplication::instance()->installEventFilter(new StopDrawing(QCoreApplication::instance()));
}

void stopDrawing()
{
    g_drawingStopped = true;
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        installDrawingStop();
}

// The windows draw again (a user's quit that stopped to ask): each shown window is told it is on
// screen, as the exposures that came meanwhile were not let through, and draws what changed.
void resumeDrawing()
{
    if (!g_drawingStopped.exchange(false))
        return;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (!quick || !quick->isVisible())
            continue;
        QExposeEvent exposed(QRect(QPoint(), quick->size()));
        QCoreApplication::sendEvent(quick, &exposed);
        quick->update();
    }
}

// The main thread takes a quit signal up from its event loop. Until the window's first frame is on
// screen, drawing that frame in software holds it for the better part of a second (longer on a
// loaded machine): nothing can have been recorded yet, the saved recordings are read only after that
// frame, and the files written meanwhile (settings) are replaced whole, so a quit it has not taken up
// within a moment ends the process from here. Later, a main thread that does not take the quit up
// is held by something: a frame whose text the render thread is still making glyphs for on a busy
// machine, or a frame for a display server that stopped answering (stopped, hung, swapped out),
// where it waits for as long as the server does. With nothing of the user's to save (UnsavedWork)
// the process ends from here as well. Otherwise nothing more is drawn, the quit's bound is armed,
// and a display server that does not answer is given up: the main thread's wait for it ends, and
// the quit runs (and saves) as after a lost display.
void watchUnansweredQuit()
{
    if (::pipe2(g_quitWatchPipe, O_CLOEXEC) != 0) {
        g_quitWatchPipe[0] = g_quitWatchPipe[1] = -1;
        return;
    }
    // Read once: the signals after the first must not fill the pipe and block their handler.
    ::fcntl(g_quitWatchPipe[1], F_SETFL, O_NONBLOCK);
    std::thread([] {
        char byte;
        while (::read(g_quitWatchPipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        const auto takenUpWithin = [](int ms) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (!g_quitTakenUp.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return g_quitTakenUp.load();
        };
        if (takenUpWithin(QuilmApp::kEarlyQuitAnswerMs))
            return;
        if (!g_firstFrameShown.load()) {
            qCInfo(AppLogger::general) << "App termination requested before the window's first frame: nothing to save yet, ending now";
            ProcessExit::end(0);
        }
        const QString held = g_heldWork.held();
        if (held.isEmpty()) {
            // Nothing of the user's waits for the quit's clean-up: the settings are written whole
            // as they change, the records and documents as they are saved, and a write under way
            // ends before the process does. Ending from here answers at once while a frame (its
            // glyphs made on a busy machine, a display server that does not answer) holds the
            // main thread. The language-model server, a child, goes with this process.
            qCInfo(AppLogger::general).noquote()
                << QStringLiteral("App termination requested - the main thread has not taken it up within %1 ms, and nothing is "
                                  "to be saved: ending now")
                       .arg(QuilmApp::kEarlyQuitAnswerMs);
            qCInfo(AppLogger::general) << "App termination cleanup complete: nothing to save";
            qCInfo(AppLogger::general) << "App terminating";
            ProcessExit::end(0);
        }
        qCWarning(AppLogger::general).noquote()
            << QStringLiteral("❌ App termination requested, but the main thread has not taken it up within %1 ms (%2 to be "
                              "saved): drawing stops")
                   .arg(QuilmApp::kEarlyQuitAnswerMs)
                   .arg(held);
        stopDrawing();
        ProcessExit::endAfter(QuilmApp::kTerminationTimeoutMs + QuilmApp::kUnansweredBoundMs, QuilmApp::kCutShortExitCode,
                              "❌ App termination: the main thread never took the quit up; ending the process");
        while (!g_quitTakenUp.load()) {
            if (!DisplayLoss::answersWithin(QuilmApp::kDisplayAnswerMs)) {
                if (g_quitTakenUp.load())
                    return;
                qCWarning(AppLogger::general) << "❌ App termination: the display server does not answer and holds the main thread; "
                                                 "leaving the display to save the recording";
                DisplayLoss::cutOff();
                return;
            }
            if (takenUpWithin(QuilmApp::kEarlyQuitAnswerMs))
                return;
        }
    }).detach();
}

} // namespace

QuilmApp::QuilmApp() = default;

QuilmApp::~QuilmApp()
{
    g_instance = nullptr;
}

QuilmApp *QuilmApp::instance()
{
    return g_instance;
}

QuilmApp *QuilmApp::create(QQmlEngine *, QJSEngine *)
{
    QJSEngine::setObjectOwnership(g_instance, QJSEngine::CppOwnership);
    return g_instance;
}

int QuilmApp::main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Quilm"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Quilm"));
    QGuiApplication::setApplicationVersion(QStringLiteral(QUILM_VERSION));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(BundleInfo::bundleIdentifier));
    QGuiApplication::setQuitOnLastWindowClosed(false);

    // Before anything else: a second launch only asks the running instance to show itself.
    SingleInstance singleInstance;
    if (!singleInstance.claim()) {
        qCInfo(AppLogger::general) << "QuilmApp: Another instance is running; asked it to show its window";
        return 0;
    }

    QuilmApp quilm;
    g_instance = &quilm;
    quilm.m_singleInstance = &singleInstance;
    connect(&singleInstance, &SingleInstance::raiseRequested, &quilm, &QuilmApp::raiseWindow);
    quilm.initialize();
    if (!quilm.loadWindow())
        return 1;
    // The quit ends the process itself once its clean-up is complete (endAfterCleanUp()): the loop
    // returns only if something else ended it, and the process ends the same way.
    endAfterCleanUp(app.exec());
}

void QuilmApp::endAfterCleanUp(int status)
{
    // What the quit had to save is saved. What may still write the user's files is the documents'
    // writer (an index change made while the quit ran) and a write under way on another thread (a
    // file replaced whole, a discarded recording's folder being removed), which ProcessExit::end()
    // waits for. Nothing else is waited for: the toolkit's and the libraries' clean-up (the QML
    // engine's objects, the display connection, the bus's thread) has nothing of the user's to
    // keep, and on a busy machine it held the process for seconds after its window had gone, while
    // a new launch waited for it. A large library may still be being read (a quit right after the
    // start), and the embedding model's load, given up by the quit, may still be inside a
    // library's parse of a model file: neither leaves anything half-done (the library's load
    // replaces files whole, and a recording it was recovering stays marked as cut short; a
    // model's partial file is only ever renamed into place whole).
    DocumentRepository::shared().finishWrites();
    RecordsRepository &library = RecordsRepository::shared();
    library.requestStopLoading();
    const bool libraryLoading = library.isLoadRunning();
    const bool modelLoading = EmbeddingService::shared().isLoadRunning();
    if (libraryLoading || modelLoading) {
        qCInfo(AppLogger::general).noquote()
            << QStringLiteral("App termination: leaving while %1, given up, ends")
                   .arg(libraryLoading && modelLoading ? QStringLiteral("the library's and the embedding model's loads")
                        : libraryLoading               ? QStringLiteral("the library's load")
                                                       : QStringLiteral("the embedding model's load"));
    }
    qCInfo(AppLogger::general) << "App terminating";
    ProcessExit::end(status);
}

void QuilmApp::initialize()
{
    AppDataFolder::makeUserDataPrivate(QFileInfo(SettingsManager::defaultFilePath()).absolutePath());
    AppLogger::installMessageHandler(QDir(AppDataFolder::quilmApplicationSupport()).filePath(QStringLiteral("logs")));
    qCInfo(AppLogger::general) << "QuilmApp: Starting initialization...";
    qCInfo(AppLogger::general).noquote() << "QuilmApp: version" << QCoreApplication::applicationVersion();
    // A data folder this user cannot read or write (left by a run with other rights, a read-only
    // disk) would show as an empty library and lose every save: the window says so.
    m_dataFolder = AppDataFolder::quilmApplicationSupport();
    m_dataFolderProblem = AppDataFolder::accessProblem(m_dataFolder);
    if (!m_dataFolderProblem.isEmpty())
        qCCritical(AppLogger::general).noquote()
            << QStringLiteral("The data folder %1 cannot be used: %2").arg(m_dataFolder, m_dataFolderProblem);
    // From here on a crash leaves a record that the next launch sends (with crash reporting on),
    // and a SIGTERM asks for the usual quit (one sent while start-up is still running included).
    AnalyticsManager::installCrashHandler(m_dataFolder);
    watchTerminationSignals();
    // Before any service that holds the user's work is made: the quit's watch reads what they hold.
    Installed<UnsavedWork>::set(&g_heldWork);
    // Before the first window, and after the signals are watched: on a loaded machine the probe
    // takes seconds, and a logout's SIGTERM meanwhile must end the process as a quit does.
    SoftwareGl::serialiseFramesOnSoftwareRasteriser();
    DIContainer::shared();
    Composition::installServices(m_termination);
    m_termination.addTask(QStringLiteral("crash-reporting session"),
                          [](std::function<void()> done) { AnalyticsManager::shared().endSession(std::move(done)); });
    initializeAnalytics();
    cleanupOrphanedProcesses();
    // The speech model starts loading now, so it is ready as early as possible.
    TranscriberPool::shared().loadSelectedModel();
    qCInfo(AppLogger::general) << "QuilmApp: Initialization complete";
}

void QuilmApp::initializeAnalytics()
{
    // Runs once the event loop turns, after start-up has returned.
    QTimer::singleShot(0, this, [] {
        AnalyticsManager::shared().initialize();
        AnalyticsManager::shared().track(AnalyticsEvent::appLaunched, {});
        AuthenticationManager::shared().restoreGoogleSignIn();
    });
}

void QuilmApp::cleanupOrphanedProcesses()
{
    // Only the server an earlier run of ours recorded, and only while /proc shows it is still that
    // process: never a pattern kill that could hit other programs or another user's server.
    const ServerPidFile pidFile(QDir(AppDataFolder::quilmApplicationSupport()).filePath(QStringLiteral("llama-server.pid")));
    if (pidFile.killIfStillRunning())
        qCWarning(AppLogger::general) << "Cleaned up orphaned llama-server process";
}

bool QuilmApp::loadWindow()
{
    // One controls style for every window, chosen before the first QML is loaded.
    QuilmStyle::install();
    m_engine = new QQmlApplicationEngine(this);
    m_engine->setNetworkAccessManagerFactory(Installed<QQmlNetworkAccessManagerFactory>::get());
    m_engine->addImportPath(QStringLiteral("qrc:/"));
    // Every window is handed over as it is made, before its first frame: the main window and the
    // dictation bubble.
    connect(m_engine, &QQmlApplicationEngine::objectCreated, this, [](QObject *object) { SoftwareGl::windowMade(object); });
    connect(&DIContainer::shared().dictationBubbleWindow(), &DictationBubbleWindow::windowMade, this,
            [](QQuickWindow *window) { SoftwareGl::windowMade(window); });
    LanguageManager::shared().attachEngine(m_engine);
    m_engine->load(QUrl(QStringLiteral("qrc:/Quilm/App/Main.qml")));
    if (m_engine->rootObjects().isEmpty()) {
        qCCritical(AppLogger::general) << "QuilmApp: the main window could not be created";
        return false;
    }
    // The display server going away is met as a logout: see quitAfterLostDisplay().
    if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        DisplayLoss::watch(x11->display(), x11->connection(), kTerminationTimeoutMs, kCutShortExitCode,
                           [this] { quitAfterLostDisplay(); },
                           [this](int status, const char *thread) { quitAfterExitOnAnotherThread(status, QString::fromUtf8(thread)); });
    // The saved recordings and the crash records of earlier runs are read once the window has drawn
    // itself: a large library or record does not hold up the window (the list fills in when they
    // are read).
    const auto onceShown = [] {
        RecordsRepository::shared().startLoading();
        AnalyticsManager::shared().sendRecordedCrashes();
    };
    if (auto *window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst())) {
        // Told on the render thread, as the frame is swapped: the main thread may still be waiting for it.
        connect(window, &QQuickWindow::frameSwapped, window, [] { g_firstFrameShown = true; }, Qt::DirectConnection);
        auto *once = new QObject(this);
        connect(window, &QQuickWindow::frameSwapped, once, [once, onceShown] {
            onceShown();
            once->deleteLater();
        }, Qt::QueuedConnection);
    } else {
        g_firstFrameShown = true;
        onceShown();
    }
    return true;
}

void QuilmApp::raiseWindow()
{
    qCInfo(AppLogger::general) << "QuilmApp: Raise requested by another launch";
    if (!m_engine || m_engine->rootObjects().isEmpty())
        return;
    if (auto *window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst())) {
        window->show();
        window->raise();
        window->requestActivate();
    }
}

void QuilmApp::watchTerminationSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    m_signalNotifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_signalNotifier, &QSocketNotifier::activated, this, [this] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        requestQuit();
    });
    installDrawingStop();
    watchUnansweredQuit();
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

void QuilmApp::setShowPermissionGuidance(bool show)
{
    if (show == m_showPermissionGuidance)
        return;
    m_showPermissionGuidance = show;
    emit showPermissionGuidanceChanged();
}

void QuilmApp::openPermissionSetup()
{
    setShowPermissionGuidance(true);
}

void QuilmApp::runStartupTasks()
{
    // The dictation manager sets the key callbacks; only then may the key watch start.
    QuickDictationManager::shared();
    GlobalHotkeyManager::shared().checkAndPromptPermission();

    // Without the microphone and system audio the guidance sheet explains how to get them.
    ModernPermissionService::shared().silentPermissionCheck().then(this, [this] {
        if (!ModernPermissionService::shared().status().allCoreGranted())
            setShowPermissionGuidance(true);
    });
}

void QuilmApp::requestQuit()
{
    if (m_quitting)
        return;
    m_quitting = true;
    g_quitTakenUp = true;
    qCInfo(AppLogger::general) << "App termination requested - starting async cleanup";
    // A launch from now on waits for this instance to end, then starts: a window raised now would
    // be gone a moment later.
    if (m_singleInstance)
        m_singleInstance->stopAnswering();
    stopDrawing();
    startTermination(kTerminationTimeoutMs);
}

void QuilmApp::startTermination(int timeoutMs)
{
    // The bound holds even when the main thread stops answering (waiting for a display server
    // that does not answer, say), where the coordinator's own timer could not fire: the process
    // then ends a moment after it, though never in the middle of a record's write.
    ProcessExit::endAfter(timeoutMs + kUnansweredBoundMs, m_exitStatus.value_or(kCutShortExitCode),
                          "❌ App termination: the main thread did not answer within the quit's bound; ending the process");
    connect(&m_termination, &TerminationCoordinator::finished, this, [this](bool timedOut) {
        if (timedOut && m_termination.pending() == QStringList{QString::fromLatin1(Composition::quitRecognitionTask)}) {
            // All the quit had to save is saved; only the recognition thread is still inside a
            // decode, whose text is no longer wanted. The usual exit would destroy its model under
            // it: the process ends here, with the status of a quit that lost nothing.
            qCWarning(AppLogger::general).noquote()
                << "App termination: the recognition thread is still inside a decode; leaving without waiting for it";
            ProcessExit::end(m_exitStatus.value_or(0));
        }
        if (timedOut) {
            // A step is still running (a save held by a disk that stopped answering, say): the
            // usual exit would destroy what it uses under it. The audio files are written as the
            // recording goes, and a record left unfinished is recovered at the next start, so
            // leaving now, without those destructors, loses no audio; but what that step had
            // still to do is not done, and the exit status says so.
            // After an exit() on another thread, the status that exit() asked for.
            const int status = m_exitStatus.value_or(kCutShortExitCode);
            qCWarning(AppLogger::general).noquote()
                << QStringLiteral("❌ App termination: leaving without waiting any longer; exit status %1, as the clean-up was cut short")
                       .arg(status);
            ProcessExit::end(status);
        }
        qCInfo(AppLogger::general) << "App termination cleanup complete";
        if (m_exitStatus) {
            // The thread that called exit() waits inside it, perhaps holding its library's locks:
            // nothing more is destroyed under it.
            ProcessExit::end(*m_exitStatus);
        }
        // The ending gets a bound of its own, set first: the clean-up is done, so the quit's bound,
        // with its cut-short status, no longer holds.
        ProcessExit::endAfter(kEndingWorkMs + kUnansweredBoundMs, 0,
                              "App termination: the ending after the clean-up did not end in time; ending the process");
        endAfterCleanUp(0);
    });
    m_termination.start(timeoutMs);
}

void QuilmApp::requestUserQuit()
{
    if (m_quitting || m_savingForUserQuit)
        return;
    RecordingStateManager &recording = RecordingStateManager::shared();
    if (!recording.isActive() && recording.stateKind() != RecordingStateManager::StateKind::Saving) {
        requestQuit();
        return;
    }
    // The recording is saved before anything of the quit begins: when its save fails (a full disk)
    // the user is asked, as after a failed Save, rather than quitting on a held transcript. Nothing
    // is drawn meanwhile: a display server that stops answering would otherwise hold the save in
    // the window's next frame.
    stopDrawing();
    m_savingForUserQuit = true;
    qCInfo(AppLogger::general) << "App termination requested - saving the recording first";
    // As in the quit's own save: no language-model server starts for its title.
    TitleGenerator::shared().stop();
    auto ended = std::make_shared<bool>(false);
    const auto proceed = [this, ended] {
        if (*ended)
            return;
        *ended = true;
        m_savingForUserQuit = false;
        RecordingStateManager &recording = RecordingStateManager::shared();
        if (recording.canRetrySave() && !m_quitting) {
            recording.setSettleLimitMs(RecordingStateManager::settleLimitMs);
            AudioRecordStream::setFlushesHurried(false);
            TitleGenerator::shared().resume();
            resumeDrawing();
            qCWarning(AppLogger::general) << "❌ App termination stopped: the recording could not be saved; asking the user";
            Q_EMIT quitStoppedBySave();
            return;
        }
        requestQuit();
    };
    recording.saveBeforeQuit([this, proceed] { QMetaObject::invokeMethod(this, proceed, Qt::QueuedConnection); },
                             Composition::quitSettleLimitMs);
    // A save that hangs (a disk that stopped answering) does not hold the quit: after the quit's
    // bound the quit goes on, and its own bound ends it.
    QTimer::singleShot(kTerminationTimeoutMs, this, [proceed, ended] {
        if (!*ended)
            qCWarning(AppLogger::general) << "❌ App termination: the recording's save did not end in time; quitting anyway";
        proceed();
    });
}

void QuilmApp::quitAfterExitOnAnotherThread(int status, const QString &thread)
{
    qCCritical(AppLogger::general).noquote()
        << QStringLiteral("❌ exit(%1) was called on the thread \"%2\": saving the recording before exiting with status %1")
               .arg(status)
               .arg(AppLogger::escaped(thread));
    m_exitStatus = status;
    // A quit already under way keeps its bound, which now ends with the status exit() asked for.
    if (m_quitting)
        ProcessExit::setBoundStatus(status);
    requestQuit();
}

void QuilmApp::quitAfterLostDisplay()
{
    if (DisplayLoss::wasCutOff())
        qCCritical(AppLogger::general) << "❌ The display server was left as it did not answer: saving the recording before exiting";
    else
        qCCritical(AppLogger::general) << "❌ The display server went away: saving the recording before exiting";
    // The main thread's event loop goes on without the X connection, whose next turn would end the
    // process: the quit runs as a logout's does, its timers and queued calls served as usual.
    if (!DisplayLoss::detachEventLoop()) {
        qCWarning(AppLogger::general).noquote()
            << QStringLiteral("❌ App termination: the event loop cannot run without the display; exit status %1").arg(kCutShortExitCode);
        ProcessExit::end(kCutShortExitCode);
    }
    // Nothing is drawn from now on: the window's next frame would have the main thread wait for the
    // render thread, which meets the dead connection and may wait for the end itself. Should
    // something hold the main thread for good all the same, the quit's bound ends the process.
    stopDrawing();
    requestQuit();
    // Called from within the exit() that Qt or Xlib began, or from the event loop: it never
    // returns. The quit's end (QCoreApplication::exit) ends this loop too, and the process then
    // ends as a quit does after its clean-up, with nothing more to destroy under other threads.
    QEventLoop loop;
    loop.exec();
    ProcessExit::end(0);
}
