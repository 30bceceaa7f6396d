#include "Composition.h"

#include "AppLogger.h"
#include "AuthenticationManager.h"
#include "CalendarEventSource.h"
#include "CalendarService.h"
#include "DocumentExtraction.h"
#include "DocumentImportQueue.h"
#include "DocumentIndexer.h"
#include "DocumentKnowledge.h"
#include "DocumentRepository.h"
#include "EmbeddingService.h"
#include "FileDownload.h"
#include "GlobalHotkeyManager.h"
#include "Installed.h"
#include "LocalOnlyNetworkAccess.h"
#include "MeetingTypeClassifier.h"
#include "ModelDownloadManager.h"
#include "ModelHubClient.h"
#include "ModelManager.h"
#include "PromptText.h"
#include "QuickDictationManager.h"
#include "RAGRetriever.h"
#include "RAGRetrieving.h"
#include "RAGIndexer.h"
#include "RecordIndexing.h"
#include "RecordingStateManager.h"
#include "RecordsRepository.h"
#include "SettingsManager.h"
#include "SignedInAccount.h"
#include "SpeechModelFiles.h"
#include "SuggestionGenerator.h"
#include "TerminationCoordinator.h"
#include "TitleGenerator.h"
#include "TranscriberPool.h"
#include "TranscriptionWorker.h"
#include "VectorStore.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QTimer>

#include <functional>
#include <memory>

namespace Composition {

namespace {

/** The meeting-type classifier's model: the shared provider of the model manager. */
class ModelManagerMeetingTypes : public MeetingTypeLanguageModel
{
public:
    QFuture<Result<QString>> generateChat(const QString &systemPrompt, const QString &userPrompt, int maxChars) override
    {
        // The event title and notes come from the calendar: outside text, cleaned on a pool thread
        // (the calendar screen asks for every event as it opens), then back on this thread for the model.
        return QtConcurrent::run([userPrompt] { return PromptText::neutralize(userPrompt); })
            .then(&ModelManager::shared(), [systemPrompt, maxChars](const QString &safePrompt) {
                return ModelManager::shared()
                    .getProvider()
                    .then([systemPrompt, safePrompt, maxChars](const ModelManager::ProviderResult &provider) {
                        if (!provider)
                            return QtFuture::makeReadyFuture(Result<QString>(provider.error()));
                        return (*provider)->generateChat(systemPrompt, safePrompt, maxChars);
                    })
                    .unwrap();
            })
            .unwrap();
    }
};

/** Passages of earlier recordings and of imported documents for the AI prompts, from the knowledge base. */
class KnowledgeRetrieval : public RAGRetrieving
{
public:
    Result<QString> retrieveAndFormat(const QString &query, int topK, const std::optional<QString> &language,
                                      const std::optional<QString> &excludeCurrentRecordId) override
    {
        Result<QList<RetrievedContext>> found = RAGRetriever::shared().retrieve(query, topK, language, excludeCurrentRecordId);
        if (!found)
            return found.error();
        // What was said in earlier meetings, documents and their titles are outside text: one line each, no control tokens.
        QList<RetrievedContext> passages = *found;
        for (RetrievedContext &passage : passages) {
            passage.text = PromptText::neutralizeLine(passage.text);
            passage.recordTitle = PromptText::neutralizeLine(passage.recordTitle);
            passage.speaker = PromptText::neutralizeLine(passage.speaker);
            if (passage.documentSection)
                passage.documentSection = PromptText::neutralizeLine(*passage.documentSection);
        }
        return RAGRetriever::formatForPrompt(passages, language.value_or(QString()));
    }
};

void installAI()
{
    static ModelManagerMeetingTypes meetingTypes;
    static KnowledgeRetrieval retrieval;
    Installed<SuggestionGenerating>::set(&SuggestionGenerator::shared());
    Installed<TitleGenerating>::set(&TitleGenerator::shared());
    Installed<MeetingTypeLanguageModel>::set(&meetingTypes);
    Installed<RAGRetrieving>::set(&retrieval);
}

void installKnowledgeBase(TerminationCoordinator &termination)
{
    // The document library indexes through the same embedding model and vector store.
    static DocumentKnowledgeStore documentStore(&VectorStore::shared());
    static DocumentKnowledgeEmbedding documentEmbedding(&EmbeddingService::shared());
    Installed<DocumentVectorStore>::set(&documentStore);
    Installed<DocumentEmbedding>::set(&documentEmbedding);
    // Each document's text is read by this program started again, under limits of its own.
    DocumentExtraction::setReaderProgram(QCoreApplication::applicationFilePath());

    RAGIndexer &indexer = RAGIndexer::shared();
    Installed<RecordIndexing>::set(&indexer);
    // A damaged knowledge base was replaced by an empty one: the records count as unindexed
    // already (the indexer forgot them); the documents are marked so too and indexed again.
    QObject::connect(&indexer, &RAGIndexer::storeRebuilt, &DocumentImportQueue::shared(), [] {
        DocumentRepository &library = DocumentRepository::shared();
        const QList<UserDocument> documents = library.documents();  // a copy: saving changes the list
        QList<UserDocument> again;
        for (UserDocument document : documents) {
            document.indexedAt.reset();
            document.chunkCount = 0;
            if (Result<void> saved = library.saveDocument(document); !saved)
                qCWarning(AppLogger::general()).noquote()
                    << QStringLiteral("Could not mark document %1 for indexing: %2").arg(document.id, saved.error().message);
            again.append(document);
        }
        if (!again.isEmpty())
            DocumentImportQueue::shared().enqueue(again);
    }, Qt::QueuedConnection);
    RecordsRepository::shared().setKnowledgeRemoval([](const QString &id, QString *error) {
        const Result<void> removed = RAGIndexer::shared().removeRecord(id);
        if (!removed && error)
            *error = removed.error().message;
        return removed.ok();
    });

    // Start-up: open the knowledge base and index what earlier runs left unindexed, off the GUI thread.
    if (SettingsManager::shared().ragEnabled()) {
        const bool autoIndex = SettingsManager::shared().ragAutoIndex();
        QThreadPool::globalInstance()->start([autoIndex] {
            const Result<void> ready = RAGIndexer::shared().initialize();
            if (!ready) {
                qCWarning(AppLogger::general()).noquote() << QStringLiteral("❌ RAG initialization failed: %1").arg(ready.error().message);
                return;
            }
            if (autoIndex)
                (void)RAGIndexer::shared().indexAllUnindexed();
        });
    }

    // An indexing pass may be embedding when the user quits: it stops at the next chunk, and
    // what it stored stays (each record is stored whole or not at all). The model's download ends
    // too, its partial file removed, while the application still delivers events: a download
    // still running when the application object goes would never hear of its end, and the exit
    // would wait for its thread for ever.
    termination.addTask(QStringLiteral("knowledge indexing"), [&termination](std::function<void()> done) {
        RAGIndexer::shared().requestStop();
        ModelHubClient::abortAll();
        termination.doneWhen([] { return !RAGIndexer::shared().isIndexingInProgress() && !ModelHubClient::isAnyRunning(); },
                             std::move(done));
    });
    // The document indexer's worker parses and embeds through services that go with the
    // application: it stops at its next step (a document's extraction is ended with it) and the
    // quit waits for it. The queue starts nothing more, and the document it stops stays unindexed.
    // The embedding model's load is given up last: the workers waiting for it are told to stop
    // before their wait ends, so none takes the stop for a missing model. The load's own thread
    // is not waited for (see the end of QuilmApp::main).
    termination.addTask(QStringLiteral("document indexing"), [&termination](std::function<void()> done) {
        DocumentImportQueue::shared().stop();
        DocumentIndexer::shared().shutDown();
        EmbeddingService::shared().stopLoading();
        termination.doneWhen([] { return DocumentIndexer::shared().isIdle(); }, std::move(done));
    });
    // Files still being taken into the document library: those waiting are dropped, a copy under
    // way stops at its next step and leaves no folder, and the index lists every document that came in.
    termination.addTask(QStringLiteral("document imports"),
                        [](std::function<void()> done) { DocumentRepository::shared().stopImports(std::move(done)); });
}

} // namespace

void installServices(TerminationCoordinator &termination)
{
    // Every QML engine (the window's, the dictation bubble's) loads local files only: nothing named
    // in outside text is ever fetched.
    static LocalOnlyNetworkAccessFactory localOnly;
    Installed<QQmlNetworkAccessManagerFactory>::set(&localOnly);
    // First, before the save below asks for a title: once quit has begun no language-model server
    // starts (a model load alone outlasts the quit's bound) and a save waiting for a title takes the
    // transcript's first words at once. The server we run is a child holding gigabytes: it goes
    // before we do.
    termination.addTask(QStringLiteral("language model server"), [](std::function<void()> done) {
        TitleGenerator::shared().stop();
        ModelManager::shared().shutDown().then([done] { done(); });
    });
    // Logout, shutdown, Ctrl+Q or the window's close while recording: the meeting is saved as the
    // save button would, its WAV files completed first. The speech still in recognition is
    // recognised while it fits in the quit's bound; only then is the recognition thread told to
    // stop. It may be inside an encoder pass of whisper.cpp, which looks at the stop only when the
    // pass ends (seconds on a loaded machine). It must leave before the process's usual end, which
    // takes its model away; should it still be inside that pass at the quit's bound, the process
    // ends without that end (see QuilmApp): its text is no longer wanted, and nothing is lost.
    struct RecognitionStop
    {
        bool stopped = false;
        std::function<void()> done;
    };
    auto recognition = std::make_shared<RecognitionStop>();
    termination.addTask(QStringLiteral("recording save"), [recognition](std::function<void()> done) {
        RecordingStateManager::shared().saveBeforeQuit(
            [done, recognition] {
                done();
                TranscriberPool::shared().stopWorker().then(QCoreApplication::instance(), [recognition] {
                    recognition->stopped = true;
                    if (recognition->done)
                        recognition->done();
                });
            },
            quitSettleLimitMs);
    });
    termination.addTask(QString::fromLatin1(quitRecognitionTask), [recognition](std::function<void()> done) {
        // A recognition thread inside exit() never ends by itself: the process ends without it.
        const TranscriptionWorker *worker = TranscriberPool::shared().transcriptionWorker();
        if (recognition->stopped || (worker && worker->isInExit()))
            done();
        else
            recognition->done = std::move(done);
    });
    // A large library may still be being read when the quit comes (right after the start). With
    // no recording to save nothing writes to the record store from now on: its readers stop at
    // once, alongside the rest of the clean-up, rather than at the very end of the quit.
    termination.addTask(QStringLiteral("library load"), [](std::function<void()> done) {
        const RecordingStateManager &recording = RecordingStateManager::shared();
        if (!recording.isActive() && recording.stateKind() != RecordingStateManager::StateKind::Saving && !recording.canRetrySave())
            RecordsRepository::shared().requestStopLoading();
        done();
    });
    // The control panel offers the calendar's nearby events and its picker at recording start.
    Installed<CalendarEventSource>::set(&CalendarService::shared());
    // The feedback sheet attaches the e-mail of the account that is signed in now.
    Installed<SignedInAccount>::set(&AuthenticationManager::shared());
    // The Google grant is renewed at start only while the account or a connected calendar uses it.
    AuthenticationManager::shared().setCalendarConnected(
        [] { return CalendarService::shared().isProviderConnected(QStringLiteral("google")); });
    // Made now, so the push-to-talk callbacks are in place before the start-up check starts the key watch.
    QuickDictationManager::shared();
    // The key watch has a thread and an X connection of its own: both end before the process.
    termination.addTask(QStringLiteral("dictation key watch"), [](std::function<void()> done) {
        GlobalHotkeyManager::shared().stopMonitoring();
        done();
    });
    // A model file still downloading is cancelled at once, its partial file removed on the way.
    termination.addTask(QStringLiteral("model downloads"), [](std::function<void()> done) {
        FileDownload::cancelAll();
        auto *poll = new QTimer;
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, done] {
            if (FileDownload::runningCount() > 0)
                return;
            poll->deleteLater();
            done();
        });
        poll->start();
    });
    installKnowledgeBase(termination);
    installAI();
    // The chosen speech model, when it is not on disk, downloads by itself as the recognizer loads
    // it: its progress, cancellation and failure show on its row and on the record button.
    TranscriberPool::shared().setModelFetcher([](const QString &id) {
        ModelDownloadManager &downloads = ModelDownloadManager::shared();
        return downloads.downloadModel(id).then(&downloads, [id](const Result<void> &result) {
            if (result.ok())
                return QString();
            if (result.error().kind != Error::Kind::Cancelled)
                ModelDownloadManager::shared().setModelError(id, FileDownload::rowText(result.error()));
            return result.error().message;
        });
    });
    // A new user's first speech model: once its file is complete, the recognizer loads it and the
    // record button becomes ready. A recognizer already in use is not swapped behind the user's back.
    auto loadFirstModel = [] {
        TranscriberPool &pool = TranscriberPool::shared();
        if (!pool.isRecognizerReady() && SpeechModelFiles::isDownloaded(SettingsManager::shared().selectedModelId()))
            pool.loadSelectedModel();
    };
    QObject::connect(&ModelDownloadManager::shared(), &ModelDownloadManager::modelDownloaded, &TranscriberPool::shared(),
                     loadFirstModel);
    // Queued: a model switch stores its id before it marks the recognizer ready, and must not be
    // taken for a first choice that still needs loading.
    QObject::connect(&SettingsManager::shared(), &SettingsManager::selectedModelIdChanged, &TranscriberPool::shared(),
                     loadFirstModel, Qt::QueuedConnection);
    // With the speech model ready, the language model starts ahead of the first suggestion.
    QObject::connect(&TranscriberPool::shared(), &TranscriberPool::isRecognizerReadyChanged, &SuggestionGenerator::shared(),
                     [](bool ready) {
                         if (ready)
                             (void)SuggestionGenerator::shared().preloadModel();
                     });
}

} // namespace Composition
