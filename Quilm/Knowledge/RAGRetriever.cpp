/*
 * Turns a query into a block of similar earlier passages for an AI prompt. retrieve() gets the
 * query's vector from cachedEmbedding(), which on a miss lets awaitModel() wait a bounded time for
 * the model; it then searches the store, filters and sorts the hits, and looks up their recordings
 * or documents for titles and dates. formatForPrompt() numbers the passages and keeps them within
 * a character budget, and retrieveAndFormat() chains the two. The vector cache and the pending
 * model load are shared between callers, each under its own mutex, and neither mutex is held while
 * embedding, searching or waiting for a load.
 */
#include "RAGRetriever.h"

#include "AppLogger.h"
#include "EmbeddingProviding.h"
#include "EmbeddingService.h"
#include "VectorStore.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLocale>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <chrono>

namespace {

// An entry 59 s old still answers; at 60 s it is a miss, and the next insertion removes it.
constexpr qint64 cacheTtlSeconds = 60;

/** The system locale's date with an abbreviated month name and no weekday or time. */
QString abbreviatedDate(const QDateTime &date)
{
    const QLocale locale = QLocale();
    QString format = locale.dateFormat(QLocale::LongFormat);
    // A long format such as "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy" here and "MMM d, yyyy"
    // after the next step. The separators after the weekday go with it, so none is left at the
    // front.
    format.remove(QRegularExpression(QStringLiteral("dddd[,\\s]*")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // The day is taken after the change to local time, since a UTC time near midnight can belong
    // to another local day. Trimming covers a format whose weekday stood last.
    return locale.toString(date.toLocalTime().date(), format.trimmed());
}

/** The least room worth giving a cut passage. */
constexpr qsizetype leastPassageChars = 200;

/** Counts the user-perceived characters of @p text, stopping once past @p limit (then limit + 1). */
qsizetype lengthUpTo(const QString &text, qsizetype limit)
{
    // Grapheme boundaries count an emoji or a letter with combining marks once, where
    // QString::size() would count several UTF-16 units.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // With limit 3, "abcde" stops at 4 and "abc" gives 3, so a long text is not walked to its end.
    // A limit of -1 gives 0.
    while (count <= limit && finder.toNextBoundary() != -1)
        ++count;
    return count;
}

/** The beginning of @p text within @p maxChars characters, cut between words where it can, with an ellipsis. */
QString cutBetweenWords(const QString &text, qsizetype maxChars)
{
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    qsizetype limit = 0;
    // Steps over maxChars - 1 characters, which leaves one for the ellipsis. From here on limit is
    // a position in UTF-16 units, not a count of characters.
    for (qsizetype count = 0; count < maxChars - 1; ++count) {
        const qsizetype next = characters.toNextBoundary();
        if (next < 0)
            return text;
        limit = next;
    }
    QTextBoundaryFinder words(QTextBoundaryFinder::Line, text);
    words.setPosition(limit);
    // Stays at limit when a line may break there, otherwise goes back to the nearest earlier place
    // where one may.
    qsizetype cut = words.isAtBoundary() ? limit : words.toPreviousBoundary();
    characters.setPosition(cut);
    // A break that would lose more than half is refused, as in one long unbroken string, and so is
    // one inside a character. With limit 100, a break at 49 gives way to the hard cut and one at
    // 50 is kept.
    if (cut < limit / 2 || !characters.isAtBoundary())
        cut = limit;
    return text.left(cut).trimmed() + QChar(0x2026);
}

} // namespace

// The embedding provider and the store are kept as plain pointers and not owned, so both must
// outlive this object; the provider must also outlive a background load. The three functions are
// called on the retrieving thread without a common lock, so they must bear concurrent calls.
RAGRetriever::RAGRetriever(EmbeddingProviding *embeddings, VectorStoring *store, RecordListSource records, Clock clock,
                           DocumentListSource documents)
    : m_embeddings(embeddings)
    , m_store(store)
    , m_records(std::move(records))
    , m_clock(std::move(clock))
    , m_documents(std::move(documents))
{
}

RAGRetriever *RAGRetriever::makeShared()
{
    return new RAGRetriever(&EmbeddingService::shared(), &VectorStore::shared());
}

Result<void> RAGRetriever::awaitModel()
{
    if (m_embeddings->isLoaded())
        return {};
    std::shared_future<bool> load;
    {
        std::lock_guard lock(m_loadMutex);
        // One load at a time; one that ended (failed) is tried again by the next retrieval.
        if (!m_load.valid() || m_load.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            // The task shares ownership of the promise, because the call that started the load may
            // time out and return before it ends.
            auto promise = std::make_shared<std::promise<bool>>();
            m_load = promise->get_future().share();
            // Copied to a local so that the task captures the provider alone and does not depend
            // on this retriever.
            EmbeddingProviding *embeddings = m_embeddings;
            QThreadPool::globalInstance()->start([embeddings, promise] { promise->set_value(embeddings->checkModelAvailable()); });
        }
        // The copy lets the wait happen outside the mutex. Callers that arrive during a load share
        // it, each with its own timeout.
        load = m_load;
    }
    // A timeout does not stop the load: a later retrieval joins it or finds the model loaded.
    if (load.wait_for(std::chrono::milliseconds(m_modelWaitMs.load())) != std::future_status::ready) {
        qCWarning(AppLogger::general()).noquote()
            << QStringLiteral("🔍 RAG: Embedding model not ready after %1 s: going on without passages").arg(m_modelWaitMs.load() / 1000.0);
        return RAGError::modelNotReady();
    }
    // The future is ready, so get() does not block. A load that reported failure is still accepted
    // if the model has become loaded in the meantime.
    if (!load.get() && !m_embeddings->isLoaded())
        return RAGError::modelLoadFailed(QStringLiteral("the model could not be downloaded or loaded"));
    return {};
}

// The lock is released while the query is embedded, so two calls with the same new query may both
// compute it, and the later insertion replaces the earlier. Failures are not cached.
Result<std::vector<float>> RAGRetriever::cachedEmbedding(const QString &query)
{
    // The hash keeps a key at 32 bytes however long the query is. Queries that differ only in case
    // or spacing have separate entries.
    const QByteArray key = QCryptographicHash::hash(query.toUtf8(), QCryptographicHash::Sha256);
    {
        std::lock_guard lock(m_cacheMutex);
        const auto it = m_cache.constFind(key);
        if (it != m_cache.constEnd() && it->timestamp.secsTo(m_clock()) < cacheTtlSeconds) {
            qCInfo(AppLogger::general()).noquote() << QStringLiteral("🔍 RAG: Embedding cache HIT (saved ~200ms)");
            return it->embedding;
        }
    }
    // Reached only on a miss, so a recently used query is answered even while the model is not
    // loaded.
    if (Result<void> ready = awaitModel(); !ready)
        return ready.error();
    Result<std::vector<float>> vector = m_embeddings->embed(query);
    if (!vector)
        return vector;
    const QDateTime now = m_clock();
    std::lock_guard lock(m_cacheMutex);
    m_cache.insert(key, CacheEntry{*vector, now});
    // Sweeping at each insertion keeps old queries from piling up; the entry just added has age 0
    // and stays.
    m_cache.removeIf([&now](const auto &entry) { return entry.value().timestamp.secsTo(now) >= cacheTtlSeconds; });
    return vector;
}

Result<QList<RetrievedContext>> RAGRetriever::retrieve(const QString &query, int topK, const std::optional<QString> &language,
                                                       const std::optional<QString> &excludeCurrentRecordId)
{
    qCInfo(AppLogger::general()).noquote() << QStringLiteral("🔍 RAG: Starting retrieval (lang=%1, topK=%2, exclude=%3)")
                                                  .arg(language.value_or(QStringLiteral("auto")))
                                                  .arg(topK)
                                                  .arg(excludeCurrentRecordId.value_or(QStringLiteral("none")));
    QElapsedTimer timer;
    timer.start();
    Result<std::vector<float>> vector = cachedEmbedding(query);
    if (!vector)
        return vector.error();
    qCInfo(AppLogger::general()).noquote() << QStringLiteral("🔍 RAG: Query embedded (%1 dims)").arg(vector->size());
    qCInfo(AppLogger::general()).noquote() << QStringLiteral("🔍 RAG: Searching vector store...");

    // Passages of deleted recordings and documents are dropped below: ask for enough neighbours
    // that they do not crowd out the passages that qualify.
    const int wanted = std::max(topK * 4, topK + 20);
    // For topK 5 this asks for max(20, 25) = 25 neighbours, for topK 10 for max(40, 30) = 40.
    // Language and the excluded recording are left to the store: nothing below checks them again.
    Result<QList<RAGSearchResult>> hits = m_store->search(*vector, wanted, language, excludeCurrentRecordId);
    if (!hits)
        return hits.error();
    qCInfo(AppLogger::general()).noquote() << QStringLiteral("🔍 RAG: Vector search returned %1 results").arg(hits->size());

    QList<RAGSearchResult> close;
    for (const RAGSearchResult &hit : *hits)
        if (hit.similarity() >= RAGConfiguration::minSimilarity)
            close.append(hit);
    qCInfo(AppLogger::general()).noquote() << QStringLiteral("🔍 RAG: After similarity filter (>= %1): %2 results")
                                                  .arg(double(RAGConfiguration::minSimilarity))
                                                  .arg(close.size());
    // Most relevant first, whatever order the store answered in.
    std::stable_sort(close.begin(), close.end(),
                     [](const RAGSearchResult &a, const RAGSearchResult &b) { return a.distance < b.distance; });

    // Asked for after the search, and keyed by id so that each hit finds its recording in one
    // lookup.
    QHash<QString, VoiceRecord> byId;
    for (const VoiceRecord &record : m_records())
        byId.insert(record.id, record);

    // The document library is read only when a close hit belongs to a document.
    QHash<QString, UserDocument> documentsById;
    if (std::any_of(close.cbegin(), close.cend(), [](const RAGSearchResult &hit) { return hit.documentId.has_value(); }))
        for (const UserDocument &document : m_documents())
            documentsById.insert(document.id, document);

    QList<RetrievedContext> contexts;
    WarningSummary missing(AppLogger::general(), QStringLiteral("🔍 RAG: Records not found"));
    WarningSummary missingDocuments(AppLogger::general(), QStringLiteral("🔍 RAG: Documents not found"));
    for (const RAGSearchResult &hit : std::as_const(close)) {
        // Counts accepted passages, not hits, so one whose owner is gone is replaced by the next
        // closest. A topK of 0 or less gives an empty list.
        if (contexts.size() >= topK)
            break;
        if (hit.documentId) {
            const auto document = documentsById.constFind(*hit.documentId);
            if (document == documentsById.constEnd()) {
                missingDocuments.warn(QStringLiteral("🔍 RAG: Document not found for ID: %1...").arg(hit.documentId->left(12)));
                continue;
            }
            contexts.append(RetrievedContext{hit.text, QString(), document->title, document->createdAt, hit.similarity(), true,
                                             hit.documentSection});
            continue;
        }
        const auto record = byId.constFind(hit.recordId);
        if (record == byId.constEnd()) {
            missing.warn(QStringLiteral("🔍 RAG: Record not found for ID: %1...").arg(hit.recordId.left(8)));
            continue;
        }
        contexts.append(RetrievedContext{hit.text, hit.speaker, record->title, record->createdAt, hit.similarity()});
    }
    qCInfo(AppLogger::general()).noquote() << QStringLiteral("🔍 RAG: Complete - %1 contexts in %2s")
                                                  .arg(contexts.size())
                                                  .arg(double(timer.elapsed()) / 1000.0, 0, 'f', 2);
    return contexts;
}

QString RAGRetriever::formatForPrompt(const QList<RetrievedContext> &contexts, const QString &language, qsizetype maxChars)
{
    if (contexts.isEmpty())
        return {};
    const bool russian = language == QLatin1String("ru");
    QString block = russian ? QStringLiteral("РЕЛЕВАНТНЫЕ ПРОШЛЫЕ РАЗГОВОРЫ:\n") : QStringLiteral("RELEVANT PAST CONVERSATIONS:\n");
    // What is left of the budget, in user-perceived characters. If the title line alone exceeds
    // maxChars this is -1, and the loop ends at its first passage.
    qsizetype room = maxChars - lengthUpTo(block, maxChars);
    int number = 1;
    int added = 0;
    for (const RetrievedContext &context : contexts) {
        // The passage's heading, then its text on the line after (a recording's behind its speaker).
        QString heading;
        if (context.fromDocument) {
            const QString section = context.documentSection && !context.documentSection->isEmpty()
                                        ? QStringLiteral(" (%1)").arg(*context.documentSection)
                                        : QString();
            // One arg() call fills all the places in a single pass, so a title that itself
            // contains "%1" is left as it is.
            heading = QStringLiteral("\n[%1] %2 \"%3\"%4:\n")
                          .arg(QString::number(number), russian ? QStringLiteral("Документ") : QStringLiteral("Document"),
                               context.recordTitle, section);
        } else {
            // Any speaker other than "microphone", an empty one included, is labelled as the other
            // side.
            const bool you = context.speaker == QLatin1String("microphone");
            const QString label = russian ? (you ? QStringLiteral("Вы") : QStringLiteral("Они"))
                                          : (you ? QStringLiteral("You") : QStringLiteral("They"));
            heading = QStringLiteral("\n[%1] \"%2\" (%3):\n[%4]: ")
                          .arg(QString::number(number), context.recordTitle, abbreviatedDate(context.recordDate), label);
        }
        ++number;
        // A heading longer than the room counts as room + 1, which makes textRoom -2 and ends the
        // block.
        const qsizetype headingLength = lengthUpTo(heading, room);
        const qsizetype textRoom = room - headingLength - 1; // the line feed after the text
        // With 260 characters left and a heading of 70, textRoom is 189 and the block ends without
        // this passage.
        if (textRoom < leastPassageChars)
            break;
        const qsizetype textLength = lengthUpTo(context.text, textRoom);
        if (textLength <= textRoom) {
            block += heading + context.text + QLatin1Char('\n');
            // Heading and line feed are already taken off textRoom: room 4000, heading 60 and text
            // 1000 leave 2939.
            room = textRoom - textLength;
            ++added;
            continue;
        }
        // The cut passage takes up the remaining room, so later ones are not tried, even shorter
        // ones.
        block += heading + cutBetweenWords(context.text, textRoom) + QLatin1Char('\n');
        ++added;
        break;
    }
    // Without a passage the title line alone is not worth sending, so the result is empty.
    return added > 0 ? block : QString();
}

Result<QString> RAGRetriever::retrieveAndFormat(const QString &query, int topK, const std::optional<QString> &language,
                                                const std::optional<QString> &excludeCurrentRecordId)
{
    Result<QList<RetrievedContext>> contexts = retrieve(query, topK, language, excludeCurrentRecordId);
    if (!contexts)
        return contexts.error();
    return formatForPrompt(*contexts, language.value_or(QStringLiteral("en")));
}
