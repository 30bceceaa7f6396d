#pragma once

#include "LLMProvider.h"
#include "Result.h"
#include "SharedInstance.h"

#include <QFuture>
#include <QObject>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class LlamaServerManager;

/**
 * @brief Owns the one language-model provider: hands it out while the server is healthy, otherwise
 * starts the server with the selected model file first; reloads after three reported failures;
 * starts ahead of time when live suggestions are on; stops the server at quit, after which it
 * starts none.
 *
 * Calls may come from any thread; their work runs on the manager's own threads. Never wait for
 * one of its futures on the GUI thread: the selected model is read there.
 */
class ModelManager : public QObject, public SharedInstance<ModelManager>
{
    Q_OBJECT

public:
    using ProviderResult = Result<std::shared_ptr<LLMProvider>>;
    /** @brief The model file to load, or none when no model file is installed. Runs on the GUI thread. */
    using ModelPathSource = std::function<std::optional<QString>()>;

    explicit ModelManager(QObject *parent = nullptr);
    ~ModelManager() override;

    /** @brief A provider whose server is ready, or LLMError::modelNotLoaded. */
    [[nodiscard]] QFuture<ProviderResult> getProvider();
    /** @brief Starts the server ahead of time when live suggestions are enabled. Never fails. */
    QFuture<void> preload();
    /** @brief Counts one failed generation. */
    void reportFailure();
    /** @brief Starts the failure count again. */
    void reportSuccess();
    /** @brief Drops the provider and stops the server. */
    QFuture<void> cleanup();
    /**
     * @brief The application is quitting: from this call on no provider is handed out and no
     * server starts (a start in progress is ended); then the server is stopped as by cleanup().
     */
    QFuture<void> shutDown();
    /**
     * @brief Waits up to @p msecs for the work on the model's threads to end (after shutDown(), a
     * start in progress ends within a health check); true when it has.
     */
    bool waitForWork(int msecs);

    [[nodiscard]] int consecutiveFailures() const;

    /** @brief Tests: another supervisor (nullptr: the shared one). */
    void setServer(LlamaServerManager *server);
    /** @brief Tests: another source of the model file (empty: the language-model catalogue). */
    void setModelPathSource(ModelPathSource source);
    /** @brief Tests: another reading of the live-suggestions switch (empty: the settings store). */
    void setSuggestionsEnabledSource(std::function<bool()> source);

    static constexpr int maxFailuresBeforeReload = 3;

private:
    ProviderResult getProviderBlocking(const std::optional<std::optional<QString>> &knownPath);
    void cleanupBlocking();
    LlamaServerManager &server() const;
    std::optional<QString> readModelPath() const;
    bool readSuggestionsEnabled() const;
    template<typename F>
    auto onGuiThread(F f) const;

    mutable std::mutex m_mutex;
    std::shared_ptr<LLMProvider> m_provider;
    bool m_isLoading = false;
    bool m_shutDown = false;
    int m_consecutiveFailures = 0;
    LlamaServerManager *m_server = nullptr;
    ModelPathSource m_modelPathSource;
    std::function<bool()> m_suggestionsEnabledSource;
    QThreadPool m_pool;
};
