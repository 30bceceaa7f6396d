#include "RecordSearch.h"

#include "RecordsRepository.h"
#include "TextUnits.h"

#include <QSet>
#include <algorithm>
#include <cstring>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

namespace RecordSearch {

namespace {
constexpr qsizetype contextCharacters = 30;
const QString ellipsis = QStringLiteral("\u2026");
// Between the folded title and bubbles of a key: a query holding it is compared the slow way, so
// no hit can run from one text into the next.
constexpr QChar keySeparator = QChar(0);

// The mark of the three bytes at @p at: one of the 4096 bits of a record's Trigrams.
quint16 trigramAt(const char *at)
{
    const quint32 bytes = quint32(uchar(at[0])) << 16 | quint32(uchar(at[1])) << 8 | quint32(uchar(at[2]));
    return quint16((bytes * 2654435761u) >> 20);
}
} // namespace

QString fold(const QString &text)
{
    return text.toLower().normalized(QString::NormalizationForm_C);
}

bool contains(const QString &text, const QString &query)
{
    if (query.isEmpty())
        return true;
    return fold(text).contains(fold(query));
}

bool matches(const VoiceRecord &record, const QString &query)
{
    if (query.isEmpty())
        return true;
    const QString folded = fold(query);
    if (fold(record.title).contains(folded))
        return true;
    for (const TranscriptionBubble &bubble : record.transcriptionBubbles)
        if (fold(bubble.text).contains(folded))
            return true;
    return false;
}

namespace {
/** The passage of @p stored around the first hit of @p folded (a folded query); none without one. */
std::optional<QString> passageIn(const QString &stored, const QString &folded)
{
    const QString text = fold(stored);
    const qsizetype hit = text.indexOf(folded);
    if (hit < 0)
        return std::nullopt;
    // Positions are counted in characters of the folded text and applied to the stored one;
    // where folding changed the count, both ends are clamped to the stored text.
    const qsizetype start = TextUnits::graphemeCount(text.left(hit));
    const qsizetype end = TextUnits::graphemeCount(text.left(hit + folded.size()));
    // (one more than the passage can take: whether the stored text goes on after it)
    const QList<qsizetype> ends = TextUnits::graphemeEnds(stored, end + contextCharacters + 1);
    const qsizetype characters = ends.size();
    const qsizetype from = std::clamp<qsizetype>(start - contextCharacters, 0, characters);
    const qsizetype to = std::clamp<qsizetype>(end + contextCharacters, from, characters);
    const qsizetype fromAt = from > 0 ? ends.at(from - 1) : 0;
    const qsizetype toAt = to > 0 ? ends.at(to - 1) : 0;
    QString result = stored.mid(fromAt, toAt - fromAt);
    if (start - contextCharacters > 0)
        result.prepend(ellipsis);
    if (to < characters)
        result.append(ellipsis);
    return result;
}
} // namespace

std::optional<QString> passage(const VoiceRecord &record, const QString &query)
{
    if (query.isEmpty())
        return std::nullopt;
    const QString folded = fold(query);
    for (const TranscriptionBubble &bubble : record.transcriptionBubbles)
        if (std::optional<QString> found = passageIn(bubble.text, folded))
            return found;
    return std::nullopt;
}

std::optional<QString> Index::passage(const VoiceRecord &record, const Query &query) const
{
    if (query.folded.isEmpty())
        return std::nullopt;
    const auto found = m_entries.constFind(record.id);
    // The key is of these very bubbles (shared data), one separator before each and none in the
    // texts, and the query holds none: its first hit past the title lies in the first bubble that
    // holds it, the one before which as many separators stand. Else the slow way.
    if (found == m_entries.cend() || query.folded.contains(keySeparator) || found->bubbles.constData() != record.transcriptionBubbles.constData()
        || found->bubbles.size() != record.transcriptionBubbles.size()
        || std::count(found->key.cbegin(), found->key.cend(), char(keySeparator.unicode())) != record.transcriptionBubbles.size())
        return RecordSearch::passage(record, query.folded);
    const char *key = found->key.constData();
    const char *bubbles = static_cast<const char *>(std::memchr(key, char(keySeparator.unicode()), size_t(found->key.size())));
    if (!bubbles)
        return std::nullopt;
    const auto *hit = static_cast<const char *>(::memmem(bubbles, size_t(key + found->key.size() - bubbles), query.utf8.constData(),
                                                         size_t(query.utf8.size())));
    if (!hit)
        return std::nullopt;
    const qsizetype bubble = std::count(bubbles, hit, char(keySeparator.unicode())) - 1;
    return passageIn(record.transcriptionBubbles.at(bubble).text, query.folded);
}

Index::Entry Index::entryFor(const VoiceRecord &record)
{
    const QString title = fold(record.title);
    Entry entry{record.title, record.transcriptionBubbles, title.toUtf8(), title.toUcs4()};
    for (const TranscriptionBubble &bubble : record.transcriptionBubbles) {
        entry.key.append(char(keySeparator.unicode()));
        entry.key.append(fold(bubble.text).toUtf8());
    }
    entry.key.squeeze();
    for (qsizetype i = 0; i + 3 <= entry.key.size(); ++i) {
        const quint16 bit = trigramAt(entry.key.constData() + i);
        entry.trigrams[bit >> 6] |= quint64(1) << (bit & 63);
    }
    return entry;
}

void Index::update(const QList<VoiceRecord> &records)
{
    QList<VoiceRecord> stale;
    QSet<QString> present;
    present.reserve(records.size());
    for (const VoiceRecord &record : records) {
        present.insert(record.id);
        const auto found = m_entries.constFind(record.id);
        if (found == m_entries.cend() || found->title != record.title
            || found->bubbles.constData() != record.transcriptionBubbles.constData()
            || found->bubbles.size() != record.transcriptionBubbles.size())
            stale.append(record);
    }
    m_entries.removeIf([&present](const QHash<QString, Entry>::iterator &it) { return !present.contains(it.key()); });
    if (stale.isEmpty())
        return;
    const QList<Entry> folded = stale.size() < 64 ? [&stale] {
        QList<Entry> entries;
        for (const VoiceRecord &record : std::as_const(stale))
            entries.append(entryFor(record));
        return entries;
    }() : QtConcurrent::blockingMapped<QList<Entry>>(stale, &Index::entryFor);
    for (qsizetype i = 0; i < stale.size(); ++i)
        m_entries.insert(stale.at(i).id, folded.at(i));
}

Index::Query::Query(const QString &query) : folded(fold(query)), utf8(folded.toUtf8())
{
    for (qsizetype i = 0; i + 3 <= utf8.size(); ++i) {
        const quint16 bit = trigramAt(utf8.constData() + i);
        if (!trigrams.contains(bit))
            trigrams.append(bit);
    }
}

bool Index::matches(const VoiceRecord &record, const Query &query) const
{
    if (query.folded.isEmpty())
        return true;
    const auto found = m_entries.constFind(record.id);
    // Folding twice changes nothing, so the folded query serves the slow way as well. A key is
    // trusted as update() left it: one that no longer fits its record would be a fault of update(),
    // which comparing the slow way here would only hide.
    if (found == m_entries.cend() || query.folded.contains(keySeparator))
        return RecordSearch::matches(record, query.folded);
    for (const quint16 bit : query.trigrams)
        if (!(found->trigrams[bit >> 6] & quint64(1) << (bit & 63)))
            return false;
    return ::memmem(found->key.constData(), size_t(found->key.size()), query.utf8.constData(), size_t(query.utf8.size())) != nullptr;
}

QList<bool> Index::matchAll(const QList<VoiceRecord> &records, const Query &query) const
{
    // A large library is compared on the worker threads, a slice each: the keys are read only.
    constexpr qsizetype slice = 512;
    QList<bool> matched(records.size(), true);
    if (query.folded.isEmpty())
        return matched;
    QList<qsizetype> starts;
    for (qsizetype from = 0; from < records.size(); from += slice)
        starts.append(from);
    const auto compare = [&](qsizetype from) {
        for (qsizetype i = from; i < std::min(from + slice, records.size()); ++i)
            matched[i] = matches(records.at(i), query);
    };
    if (starts.size() < 2)
        for (qsizetype from : std::as_const(starts))
            compare(from);
    else
        QtConcurrent::blockingMap(starts, compare);
    return matched;
}

namespace {
// More records than this to fold, and the folding goes to the worker threads while the window
// goes on (at 10,000 recordings it takes a second of processor time); fewer are folded at once.
constexpr qsizetype foldInBackgroundFrom = 256;
} // namespace

StoreIndex::StoreIndex(RecordsRepository *repository) : QObject(repository), m_repository(repository)
{
    connect(repository, &RecordsRepository::recordsChanged, this, [this] {
        m_stale = true;
        ++m_generation;
    });
}

StoreIndex &StoreIndex::of(RecordsRepository &repository)
{
    if (auto *existing = repository.findChild<StoreIndex *>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new StoreIndex(&repository);
}

const Index *StoreIndex::current()
{
    if (!m_stale)
        return &m_index;
    if (m_folding.isRunning())
        return nullptr;
    const QList<VoiceRecord> &records = m_repository->records();
    if (records.size() - m_index.size() < foldInBackgroundFrom) {
        m_index.update(records);
        m_stale = false;
        return &m_index;
    }
    // The records and the keys made so far are copied (both shared until changed), so the store
    // may change meanwhile: what changed is folded once more after this.
    const quint64 generation = m_generation;
    m_folding = QtConcurrent::run([index = m_index, records]() mutable {
        index.update(records);
        return index;
    });
    (void)m_folding.then(this, [this, generation](const Index &folded) {
        m_index = folded;
        if (generation == m_generation)
            m_stale = false;
        emit ready();
    });
    return nullptr;
}

const QList<uint> &Index::titleOrder(const VoiceRecord &record) const
{
    static const QList<uint> none;
    const auto found = m_entries.constFind(record.id);
    return found == m_entries.cend() || found->title != record.title ? none : found->titleOrder;
}

} // namespace RecordSearch
