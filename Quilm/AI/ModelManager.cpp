#include "ModelManager.h"

#include "AppLogger.h"
#include "LlamaProvider.h"
#include "LlamaServerManager.h"
#include "LocalModelManager.h"
#include "SettingsManager.h"

#include <QCoreApplication>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

ModelManager::ModelManager(QObject *parent)
    : QObject(parent)
{
    m_pool.setMaxThreadCount(4);
}

ModelManager::~ModelManager()
{
    m_pool.waitForDone();
}

void ModelManager::setServer(LlamaServerManager *server)
{
    std::lock_guard lock(m_mutex);
    m_server = server;
}

void ModelManager::setModelPathSource(ModelPathSource source)
{
    std::lock_guard lock(m_mutex);
    m_modelPathSource = std::move(source);
}

void ModelManager::setSuggestionsEnabledSource(std::function<bool()> source)
{
    std::lock_guard lock(m_mutex);
    m_suggestionsEnabledSource = std::move(source);
}

LlamaServerManager &ModelManager::server() const
{
    std::lock_guard lock(m_mutex);
    return m_server ? *m_server : LlamaServerManager::shared();
}

int ModelManager::consecutiveFailures() const
{
    std::lock_guard lock(m_mutex);
    return m_consecutiveFailures;
}

template<typename F>
auto ModelManager::onGuiThread(F f) const
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return f();
    decltype(f()) value{};
    QMetaObject::invokeMethod(app, [&] { value = f(); }, Qt::BlockingQueuedConnection);
    return value;
}

std::optional<QString> ModelManager::readModelPath() const
{
    ModelPathSource source;
    {
        std::lock_guard lock(m_mutex);
        source = m_modelPathSource;
    }
    return onGuiThread([&]() -> std::optional<QString> {
        return source ? source() : LocalModelManager::shared().selectedModelPath();
    });
}

bool ModelManager::readSuggestionsEnabled() const
{
    std::function<bool()> source;
    {
        std::lock_guard lock(m_mutex);
        source = m_suggestionsEnabledSource;
    }
    return onGuiThread([&] { return source ? source() : SettingsManager::shared().isSuggestionsEnabled(); });
}

QFuture<ModelManager::ProviderResult> ModelManager::getProvider()
{
    // On the GUI thread the selection is read now, so the worker never has to wait for this thread.
    std::optional<std::optional<QString>> known;
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        known = readModelPath();
    return QtConcurrent::run(&m_pool, [this, known] { return getProviderBlocking(known); });
}

ModelManager::ProviderResult ModelManager::getProviderBlocking(const std::optional<std::optional<QString>> &knownPath)
{
    int failures;
    {
        std::lock_guard lock(m_mutex);
        if (m_shutDown)
            return LLMError::modelNotLoaded();
        failures = m_consecutiveFailures;
    }
    if (failures >= maxFailuresBeforeReload) {
        qCCritical(AppLogger::general()).noquote()
            << QStringLiteral("ModelManager: %1 consecutive failures, reloading").arg(failures);
        cleanupBlocking();
        std::lock_guard lock(m_mutex);
        m_consecutiveFailures = 0;
    }

    std::shared_ptr<LLMProvider> existing;
    {
        std::lock_guard lock(m_mutex);
        existing = m_provider;
    }
    if (existing && server().isHealthy())
        return existing;

    {
        std::lock_guard lock(m_mutex);
        if (m_isLoading)
            return LLMError::modelNotLoaded();
        m_isLoading = true;
    }
    auto finishLoading = [this] {
        std::lock_guard lock(m_mutex);
        m_isLoading = false;
    };

    const std::optional<QString> path = knownPath ? *knownPath : readModelPath();
    if (!path) {
        qCCritical(AppLogger::general()).noquote() << "ModelManager: No model downloaded";
        finishLoading();
        return LLMError::modelNotLoaded();
    }
    qCInfo(AppLogger::general()).noquote() << QStringLiteral("ModelManager: Starting server with model %1").arg(*path);
    LlamaServerManager &supervisor = server();
    const Result<void> started = supervisor.startServer(*path);
    if (!started) {
        qCCritical(AppLogger::general()).noquote()
            << QStringLiteral("ModelManager: Server start failed: %1").arg(started.error().message);
        finishLoading();
        return LLMError::modelNotLoaded();
    }
    // The provider asks the supervisor for the address at each request, so a restart on another
    // port does not strand it.
    auto provider = std::make_shared<LlamaProvider>([&supervisor] { return supervisor.endpoint(); });
    qCInfo(AppLogger::general()).noquote()
        << QStringLiteral("ModelManager: Ready with server at %1").arg(supervisor.baseURL().toString());
    std::lock_guard lock(m_mutex);
    m_provider = provider;
    m_isLoading = false;
    return std::shared_ptr<LLMProvider>(provider);
}

QFuture<void> ModelManager::preload()
{
    const bool enabled = readSuggestionsEnabled();
    if (!enabled) {
        qCInfo(AppLogger::general()).noquote() << "ModelManager: Suggestions disabled, skipping preload";
        return QtFuture::makeReadyFuture();
    }
    return getProvider().then([](const ProviderResult &result) {
        if (result)
            qCInfo(AppLogger::general()).noquote() << "ModelManager: Preload complete";
        else
            qCCritical(AppLogger::general()).noquote() << "ModelManager: Preload failed:" << result.error().message;
    });
}

void ModelManager::reportFailure()
{
    int count;
    {
        std::lock_guard lock(m_mutex);
        count = ++m_consecutiveFailures;
    }
    qCCritical(AppLogger::general()).noquote()
        << QStringLiteral("ModelManager: Failure #%1/%2").arg(count).arg(maxFailuresBeforeReload);
}

void ModelManager::reportSuccess()
{
    std::lock_guard lock(m_mutex);
    m_consecutiveFailures = 0;
}

QFuture<void> ModelManager::shutDown()
{
    {
        std::lock_guard lock(m_mutex);
        m_shutDown = true;
        m_provider.reset();
    }
    server().refuseStarts();
    qCInfo(AppLogger::general()).noquote() << "ModelManager: Quitting, no model server starts from now on";
    return cleanup();
}

bool ModelManager::waitForWork(int msecs)
{
    return m_pool.waitForDone(msecs);
}

QFuture<void> ModelManager::cleanup()
{
    return QtConcurrent::run(&m_pool, [this] { cleanupBlocking(); });
}

void ModelManager::cleanupBlocking()
{
    qCInfo(AppLogger::general()).noquote() << "ModelManager: Cleanup starting...";
    {
        std::lock_guard lock(m_mutex);
        m_provider.reset();
    }
    server().stopServer();
    qCInfo(AppLogger::general()).noquote() << "ModelManager: Cleanup complete";
}
