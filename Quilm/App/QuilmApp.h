#pragma once

#include <QObject>
#include <optional>
#include <QtQml/qqmlregistration.h>

#include "TerminationCoordinator.h"
#include "UiSnapshot.h"

class QQmlApplicationEngine;
class QQmlEngine;
class QJSEngine;
class QSocketNotifier;
class SingleInstance;

/**
 * @brief The application object: start-up sequence, single instance, the window, the start-up tasks
 * that run once the window is shown, and termination that waits (bounded) for the model server to stop.
 */
class QuilmApp : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    /** @brief The permission guidance sheet is open. */
    Q_PROPERTY(bool showPermissionGuidance READ showPermissionGuidance WRITE setShowPermissionGuidance NOTIFY showPermissionGuidanceChanged)
    /** @brief The application data folder. */
    Q_PROPERTY(QString dataFolder READ dataFolder CONSTANT)
    /** @brief Why the data folder cannot be read or written, found at start; empty when it can. */
    Q_PROPERTY(QString dataFolderProblem READ dataFolderProblem CONSTANT)

public:
    /** @brief How long quitting waits for the clean-up before it exits anyway. */
    static constexpr int kTerminationTimeoutMs = 5000;
    /** @brief The exit status of a quit whose clean-up was cut short by its bound. */
    static constexpr int kCutShortExitCode = 3;
    /**
     * @brief How long after a bound the process ends when the main thread does not answer (and so
     * cannot end it itself).
     */
    static constexpr int kUnansweredBoundMs = 1000;
    /** @brief How long the display server has to answer a quit's signal thread before it is given up. */
    static constexpr int kDisplayAnswerMs = 1000;
    /** @brief How long the ending after a quit's clean-up may wait for the writes still under way. */
    static constexpr int kEndingWorkMs = 10000;
    /**
     * @brief How long a quit signal waits for the main thread to take it up: before the window's
     * first frame, or later with nothing of the user's to save, the process then ends without it;
     * otherwise drawing stops, the quit's bound is armed and a display server that does not answer
     * is given up (and the wait starts again while the server answers).
     */
    static constexpr int kEarlyQuitAnswerMs = 300;

    /** @brief The process's entry point. */
    static int main(int argc, char *argv[]);

    /** @brief The running application object (null before main() created it). */
    static QuilmApp *instance();
    static QuilmApp *create(QQmlEngine *, QJSEngine *);

    [[nodiscard]] bool showPermissionGuidance() const { return m_showPermissionGuidance; }
    [[nodiscard]] QString dataFolder() const { return m_dataFolder; }
    [[nodiscard]] QString dataFolderProblem() const { return m_dataFolderProblem; }
    void setShowPermissionGuidance(bool show);

    /** @brief Clean-up steps that must finish before exit register here (the model manager's). */
    TerminationCoordinator &termination() { return m_termination; }

    /** @brief Quit: run the clean-up, then exit. Further calls while it runs do nothing. */
    Q_INVOKABLE void requestQuit();

    /**
     * @brief A quit the user asked for (Ctrl+Q, the window's close): a recording in progress is saved
     * first, and when that save fails the quit stops there and quitStoppedBySave() asks the user, as
     * after a failed Save. Otherwise the same as requestQuit().
     */
    Q_INVOKABLE void requestUserQuit();

    /** @brief The "Permission Setup..." menu command. */
    Q_INVOKABLE void openPermissionSetup();

    /** @brief Start-up tasks of the root view, run each time its window content is shown. */
    Q_INVOKABLE void runStartupTasks();

signals:
    void showPermissionGuidanceChanged();
    /** @brief A quit the user asked for stopped: the recording's save failed and is held for Retry. */
    void quitStoppedBySave();

private:
    QuilmApp();
    ~QuilmApp() override;

    void initialize();
    void initializeAnalytics();
    void cleanupOrphanedProcesses();
    bool loadWindow();
    void raiseWindow();
    void watchTerminationSignals();
    void startTermination(int timeoutMs);
    /**
     * @brief The end once the quit's clean-up is complete: the writes still under way end, then the
     * process ends with @p status, without the toolkit's and the libraries' clean-up.
     */
    [[noreturn]] static void endAfterCleanUp(int status);
    /**
     * @brief The display server went away: the quit runs as a logout's, on an event loop that no
     * longer serves the X connection, and the process ends with the quit's status. Never returns.
     */
    [[noreturn]] void quitAfterLostDisplay();
    /**
     * @brief A library called exit(@p status) on the thread named @p thread while the display was fine:
     * the usual quit runs (the recording is saved) and the process then ends with @p status, even
     * when the quit's bound cut its clean-up short.
     */
    void quitAfterExitOnAnotherThread(int status, const QString &thread);

    QQmlApplicationEngine *m_engine = nullptr;
    /** This process's claim as the running instance; it stops answering launches once the quit begins. */
    SingleInstance *m_singleInstance = nullptr;
    UiSnapshot m_uiSnapshot;
    QSocketNotifier *m_signalNotifier = nullptr;
    TerminationCoordinator m_termination;
    bool m_showPermissionGuidance = false;
    QString m_dataFolder;
    QString m_dataFolderProblem;
    bool m_quitting = false;
    bool m_savingForUserQuit = false;
    /** The status an exit() on another thread asked for; the quit ends with it. */
    std::optional<int> m_exitStatus;
};
