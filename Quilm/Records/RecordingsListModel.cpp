#include "RecordingsListModel.h"

#include "AppLogger.h"
#include "FutureCallback.h"
#include "LanguageManager.h"
#include "LocalFormat.h"
#include "RecordSearch.h"
#include "RecordsRepository.h"

#include <QtConcurrent/QtConcurrentRun>

#include <numeric>


namespace {
// The most runs of rows leaving or coming that reach the view as such (see RowChanges::between()).
constexpr qsizetype maxRuns = 48;
// How many of a worker's first rows come with their found passages: more than a window shows.
constexpr qsizetype passagesAhead = 48;
// How many searches' rows are kept for a key that goes back to one, and how many rows in all.
constexpr qsizetype recentSearches = 32;
constexpr qsizetype recentRows = 50000;
} // namespace

RecordingsListModel::RecordingsListModel(QObject *parent) : RecordingsListModel(nullptr, parent) {}

RecordingsListModel::RecordingsListModel(RecordsRepository *repository, QObject *parent)
    : QAbstractListModel(parent), m_repository(repository)
{
    m_filterPool.setMaxThreadCount(1);
    // (first: its own look at the store's changes comes before ours)
    m_searchIndex = &RecordSearch::StoreIndex::of(this->repository());
    connect(m_searchIndex, &RecordSearch::StoreIndex::ready, this, [this] {
        if (!m_searchText.isEmpty())
            refresh();
    });
    connect(&this->repository(), &RecordsRepository::recordsChanged, this, [this] {
        m_recordsChanged = true;
        m_recent.clear();
        refresh();
    });
    connect(&this->repository(), &RecordsRepository::totalSizeBytesChanged, this, &RecordingsListModel::recordsChanged);
    connect(&this->repository(), &RecordsRepository::loadedChanged, this, &RecordingsListModel::recordsChanged);
    // dates, durations and sizes in the new interface language
    connect(&LanguageManager::shared(), &LanguageManager::currentLanguageChanged, this, [this] {
        if (!m_shown.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_shown.size()) - 1), {DateTextRole, DurationTextRole, SizeTextRole, FactsRole});
        Q_EMIT recordsChanged();
    });
    refresh();
}

bool RecordingsListModel::loaded() const
{
    return repository().isLoaded();
}

RecordsRepository &RecordingsListModel::repository() const
{
    return m_repository ? *m_repository : RecordsRepository::shared();
}

void RecordingsListModel::refresh()
{
    // (a newer refresh drops the rows of an older one still on the worker, also when it waits)
    const quint64 ticket = ++m_filterTicket;
    const Criteria criteria{m_searchText, m_filterLanguage.isEmpty() ? std::nullopt : std::optional(m_filterLanguage),
                            m_filterDualAudioOnly, m_sortOption};
    // Only records saved or changed since the last look are folded again; a keystroke folds none.
    // Without a search nothing is compared, and the keys need not be ready (title order takes a
    // record's own title where its key is missing); a search waits for them (ready()).
    const RecordSearch::Index *keys = m_searchText.isEmpty() ? &m_searchIndex->index() : m_searchIndex->current();
    if (!keys)
        return;
    const QList<VoiceRecord> records = repository().records();
    // A keystroke changes what the rows kept show of the search; a store's change, anything. The
    // store's figures (languages, total, size) are read again only after the store changed.
    const auto showFiltered = [this](Filtered filtered) {
        static const QList<int> searchRoles{TitleLineRole, DetailLineRole};
        const bool storeChanged = std::exchange(m_recordsChanged, false);
        // (the worker's changes are of the rows shown when it began)
        if (filtered.shownGeneration != m_shownGeneration)
            filtered.changes = RowChanges::between(m_shown, filtered.rows);
        // The rows and what they mark change in the same turn: one frame shows both.
        const bool searchChanged = filtered.criteria.search != m_shownSearch;
        const bool criteriaChanged = !m_shownCriteria || *m_shownCriteria != filtered.criteria;
        m_shownSearch = filtered.criteria.search;
        m_shownCriteria = std::move(filtered.criteria);
        show(std::move(filtered.rows), filtered.changes, storeChanged ? QList<int>() : searchRoles, filtered.passages);
        remember(*m_shownCriteria, m_shown);
        if (searchChanged)
            Q_EMIT shownSearchTextChanged();
        Q_EMIT filteredCountChanged();
        if (criteriaChanged)
            Q_EMIT newSearchShown();
        if (storeChanged)
            Q_EMIT recordsChanged();
    };
    // (the rows shown are of the store as it is only while it did not change since)
    const std::optional<Criteria> shownCriteria = m_recordsChanged ? std::nullopt : m_shownCriteria;
    // A key that goes back to a search shown since the store last changed (Backspace, a clear)
    // takes its rows as they were, in this turn whatever the library: only how the rows shown
    // become them is worked out, and their passages as the view asks for them.
    if (!m_recordsChanged) {
        for (const Recent &recent : std::as_const(m_recent)) {
            if (recent.criteria == criteria) {
                showFiltered({recent.rows, RowChanges::growing(m_shown, recent.rows), m_shownGeneration, criteria});
                return;
            }
        }
    }
    if (records.size() < m_backgroundFilterFrom) {
        showFiltered(filtered(records, *keys, criteria, m_shown, shownCriteria));
        return;
    }
    // A large library is filtered and sorted on the worker, from copies (implicitly shared: no
    // record is copied for it), and so are the rows that leave and come, so that typing never
    // waits long for either.
    const auto handover = std::make_shared<Handover>();
    QFuture<void> filtering = QtConcurrent::run(&m_filterPool, [records, index = *keys, criteria, shown = m_shown,
                                                                generation = m_shownGeneration, shownCriteria, handover] {
        Filtered rows = filtered(records, index, criteria, shown, shownCriteria);
        rows.shownGeneration = generation;
        // The passages of the rows in view (a search begins at the top) come with the rows, so
        // that showing them does not search their transcripts again on the GUI thread.
        if (!criteria.search.isEmpty()) {
            const RecordSearch::Index::Query query(criteria.search);
            for (const VoiceRecord &record : rows.rows.first(std::min(rows.rows.size(), passagesAhead)))
                rows.passages.insert(record.id, index.passage(record, query));
        }
        const std::lock_guard lock(handover->mutex);
        handover->rows = std::move(rows);
        handover->ready.notify_all();
    });
    // Rows ready within a frame's time are shown in this turn: the typed letter and its rows then
    // reach the screen in one frame instead of one after the other (a frame drawn in software
    // takes tens of milliseconds). Rows that take longer follow when they are done.
    if (m_waitForRows.count() > 0) {
        if (std::optional<Filtered> rows = handover->take(m_waitForRows)) {
            showFiltered(std::move(*rows));
            return;
        }
    }
    whenFinished(this, filtering, [this, ticket, showFiltered, handover](const QFuture<void> &) {
        if (ticket != m_filterTicket)
            return;
        if (std::optional<Filtered> rows = handover->take(std::chrono::milliseconds(0)))
            showFiltered(std::move(*rows));
    });
}

void RecordingsListModel::remember(const Criteria &criteria, const QList<VoiceRecord> &rows)
{
    m_recent.removeIf([&criteria](const Recent &recent) { return recent.criteria == criteria; });
    m_recent.append({criteria, rows});
    qsizetype kept = 0;
    for (const Recent &recent : std::as_const(m_recent))
        kept += recent.rows.size();
    // (the oldest go first; the rows just shown always stay)
    while (m_recent.size() > 1 && (m_recent.size() > recentSearches || kept > recentRows)) {
        kept -= m_recent.first().rows.size();
        m_recent.removeFirst();
    }
}

std::optional<RecordingsListModel::Filtered> RecordingsListModel::Handover::take(std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex);
    if (!ready.wait_for(lock, wait, [this] { return rows.has_value(); }))
        return std::nullopt;
    return std::exchange(rows, std::nullopt);
}

RecordingsListModel::Filtered RecordingsListModel::filtered(const QList<VoiceRecord> &records, const RecordSearch::Index &index,
                                                            const Criteria &criteria, const QList<VoiceRecord> &shown,
                                                            const std::optional<Criteria> &shownCriteria)
{
    const RecordSearch::Index::Query query(criteria.search);
    // A search holding the one the rows shown were found with (a key typed at its end, or within
    // it) finds only records that one found, the other filters and the order being the same: it
    // compares the rows shown alone, and they keep their order.
    if (shownCriteria && shownCriteria->language == criteria.language && shownCriteria->dualAudioOnly == criteria.dualAudioOnly
        && shownCriteria->sort == criteria.sort && query.folded.contains(RecordSearch::fold(shownCriteria->search))) {
        const QList<bool> kept = index.matchAll(shown, query);
        QList<VoiceRecord> rows;
        rows.reserve(std::count(kept.cbegin(), kept.cend(), true));
        for (qsizetype i = 0; i < shown.size(); ++i)
            if (kept.at(i))
                rows.append(shown.at(i));
        return {std::move(rows), RowChanges::keeping(kept), 0, criteria};
    }
    QList<VoiceRecord> rows = SortOption::filter(records, index, criteria.search, criteria.language, criteria.dualAudioOnly, criteria.sort);
    RowChanges changes = RowChanges::between(shown, rows);
    return {std::move(rows), std::move(changes), 0, criteria};
}

RecordingsListModel::RowChanges RecordingsListModel::RowChanges::keeping(const QList<bool> &kept)
{
    QList<qsizetype> goesTo(kept.size(), -1);
    qsizetype next = 0;
    for (qsizetype i = 0; i < kept.size(); ++i)
        if (kept.at(i))
            goesTo[i] = next++;
    return runs(goesTo, QList<bool>(next, true));
}

RecordingsListModel::RowChanges RecordingsListModel::RowChanges::growing(const QList<VoiceRecord> &shown, const QList<VoiceRecord> &next)
{
    // The rows shown found again in the next ones, in order, side by side: no table of the next
    // rows is made. When one is not there (a row leaves, or the order changed), as between() says.
    QList<qsizetype> goesTo(shown.size(), -1);
    QList<bool> wasShown(next.size(), false);
    qsizetype j = 0;
    for (qsizetype i = 0; i < shown.size(); ++i, ++j) {
        const QString &id = shown.at(i).id;
        while (j < next.size() && next.at(j).id != id)
            ++j;
        if (j == next.size())
            return between(shown, next);
        goesTo[i] = j;
        wasShown[j] = true;
    }
    return runs(goesTo, wasShown);
}

RecordingsListModel::RowChanges RecordingsListModel::RowChanges::between(const QList<VoiceRecord> &shown, const QList<VoiceRecord> &next)
{
    QHash<QString, qsizetype> position;
    position.reserve(next.size());
    for (qsizetype i = 0; i < next.size(); ++i)
        position.insert(next.at(i).id, i);
    // where each row shown goes (-1: it leaves), and which next rows were shown already
    QList<qsizetype> goesTo(shown.size(), -1);
    QList<bool> wasShown(next.size(), false);
    qsizetype previous = -1;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const auto kept = position.constFind(shown.at(i).id);
        if (kept == position.cend())
            continue;
        if (*kept < previous) {
            // Another order: nothing to keep.
            RowChanges changes;
            changes.reset = true;
            return changes;
        }
        previous = goesTo[i] = *kept;
        wasShown[*kept] = true;
    }
    return runs(goesTo, wasShown);
}

RecordingsListModel::RowChanges RecordingsListModel::RowChanges::runs(const QList<qsizetype> &goesTo, const QList<bool> &wasShown)
{
    RowChanges changes;
    const qsizetype shown = goesTo.size(), next = wasShown.size();
    // Both lists side by side (the rows kept are in the same order in both). Each run is a change
    // the view takes in one by one, each costing more the more came before it: past a few dozen (a
    // keystroke that keeps every fifth row of a large library) the rest of both lists leaves and
    // comes as one run each. The rows in view, near the top while typing, keep their items.
    qsizetype i = 0, j = 0;
    while (i < shown || j < next) {
        if (changes.removed.size() + changes.inserted.size() >= maxRuns) {
            if (i < shown)
                changes.removed.append({i, shown});
            if (j < next)
                changes.inserted.append({j, next});
            break;
        }
        if (i < shown && goesTo.at(i) < 0) {
            const qsizetype first = i;
            while (i < shown && goesTo.at(i) < 0)
                ++i;
            changes.removed.append({first, i});
        } else if (j < next && !wasShown.at(j)) {
            const qsizetype first = j;
            while (j < next && !wasShown.at(j))
                ++j;
            changes.inserted.append({first, j});
        } else {
            ++i;
            ++j;
        }
    }
    return changes;
}

void RecordingsListModel::show(QList<VoiceRecord> next, const RowChanges &changes, const QList<int> &roles, const Passages &passages)
{
    ++m_shownGeneration;
    m_passages = passages;
    if (changes.reset) {
        beginResetModel();
        m_shown = std::move(next);
        endResetModel();
        return;
    }

    // The rows not shown any more leave, a run at a time, then the new ones come between the kept
    // ones; m_transition holds the rows the view has meanwhile (rowAt() reads it).
    m_before = std::exchange(m_shown, std::move(next));
    m_transition.resize(m_before.size());
    std::iota(m_transition.begin(), m_transition.end(), qsizetype(0));
    for (qsizetype &row : m_transition)
        row = ~row;
    m_changing = true;
    qsizetype gone = 0;
    for (const auto &[first, end] : changes.removed) {
        const int row = int(first - gone);
        beginRemoveRows({}, row, row + int(end - first) - 1);
        m_transition.remove(row, end - first);
        gone += end - first;
        endRemoveRows();
    }
    // the rows kept, as the store has them now
    qsizetype kept = 0, at = 0;
    for (const auto &[first, end] : changes.inserted) {
        for (; at < first; ++at)
            m_transition[kept++] = at;
        at = end;
    }
    for (; at < m_shown.size(); ++at)
        m_transition[kept++] = at;
    Q_ASSERT(kept == m_transition.size());
    for (const auto &[first, end] : changes.inserted) {
        beginInsertRows({}, int(first), int(end) - 1);
        m_transition.insert(first, end - first, 0);
        std::iota(m_transition.begin() + first, m_transition.begin() + end, first);
        endInsertRows();
    }
    m_changing = false;
    m_transition.clear();
    // The rows that were shown are let go on the worker: each holds copies of a record's texts.
    (void)QtConcurrent::run(&m_filterPool, [before = std::exchange(m_before, {})] {});
    // (a passage asked for meanwhile may be of a row as it was)
    m_passages = passages;
    if (!m_shown.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_shown.size()) - 1), roles);
}

const VoiceRecord &RecordingsListModel::rowAt(int row) const
{
    if (!m_changing)
        return m_shown.at(row);
    const qsizetype at = m_transition.at(row);
    return at >= 0 ? m_shown.at(at) : m_before.at(~at);
}

const std::optional<QString> &RecordingsListModel::passageOf(const VoiceRecord &record) const
{
    auto found = m_passages.find(record.id);
    if (found == m_passages.end())
        found = m_passages.insert(record.id, m_searchIndex->index().passage(record, RecordSearch::Index::Query(m_shownSearch)));
    return *found;
}

int RecordingsListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return int(m_changing ? m_transition.size() : m_shown.size());
}

QVariant RecordingsListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const VoiceRecord &record = rowAt(index.row());
    // (the rows shown answer the search they were found with; a newer one's rows are on the way)
    const auto titleMatches = [&] { return !m_shownSearch.isEmpty() && RecordSearch::contains(record.title, m_shownSearch); };
    switch (role) {
    case RecordIdRole:
        return record.id;
    case Qt::DisplayRole:
    case TitleRole:
        return record.title;
    case DateTextRole:
        return LocalFormat::dayMonthTime(record.createdAt);
    case DurationTextRole:
        return record.formattedDuration();
    case SizeTextRole:
        return record.formattedFileSize();
    case LanguageTextRole:
        return LocalFormat::languageName(record.language.value_or(QString()));
    case FactsRole: {
        QStringList facts{record.formattedDuration(), record.formattedFileSize()};
        if (record.language)
            facts << LocalFormat::languageName(*record.language);
        return facts;
    }
    case HasSpeakerAudioRole:
        return record.hasSpeakerAudio;
    case TitleLineRole:
        return QStringList{record.title, titleMatches() ? m_shownSearch : QString()};
    case DetailLineRole: {
        static const std::optional<QString> none;
        const std::optional<QString> &found = titleMatches() ? none : passageOf(record);
        return found ? QStringList{*found, m_shownSearch} : QStringList{record.previewText(), QString()};
    }
    case SelectedRole:
        return m_selection.contains(record.id);
    }
    return {};
}

QHash<int, QByteArray> RecordingsListModel::roleNames() const
{
    return {
        {RecordIdRole, "recordId"},
        {TitleRole, "title"},
        {DateTextRole, "dateText"},
        {DurationTextRole, "durationText"},
        {SizeTextRole, "sizeText"},
        {LanguageTextRole, "languageText"},
        {FactsRole, "facts"},
        {HasSpeakerAudioRole, "hasSpeakerAudio"},
        {SelectedRole, "selected"},
        {TitleLineRole, "titleLine"},
        {DetailLineRole, "detailLine"},
    };
}

void RecordingsListModel::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    Q_EMIT stateChanged();
    refresh();
}

void RecordingsListModel::setSortOption(SortOption::Option option)
{
    if (option == m_sortOption)
        return;
    m_sortOption = option;
    Q_EMIT stateChanged();
    refresh();
}

void RecordingsListModel::setFilterLanguage(const QString &language)
{
    if (language == m_filterLanguage)
        return;
    m_filterLanguage = language;
    Q_EMIT stateChanged();
    refresh();
}

void RecordingsListModel::setFilterDualAudioOnly(bool on)
{
    if (on == m_filterDualAudioOnly)
        return;
    m_filterDualAudioOnly = on;
    Q_EMIT stateChanged();
    refresh();
}

bool RecordingsListModel::hasActiveSearch() const
{
    return !m_searchText.isEmpty() || filterActive();
}

bool RecordingsListModel::filterActive() const
{
    return !m_filterLanguage.isEmpty() || m_filterDualAudioOnly;
}

QStringList RecordingsListModel::availableLanguages() const
{
    QStringList languages;
    for (const VoiceRecord &record : repository().records())
        if (record.language && !languages.contains(*record.language))
            languages << *record.language;
    std::sort(languages.begin(), languages.end(), SortOption::titleLess);
    return languages;
}

int RecordingsListModel::totalRecordings() const
{
    return int(repository().records().size());
}

QString RecordingsListModel::totalSizeText() const
{
    return repository().formattedTotalSize();
}

QVariantList RecordingsListModel::sortOptions() const
{
    QVariantList options;
    for (SortOption::Option option : SortOption::allCases())
        options << QVariantMap{{QStringLiteral("option"), int(option)}, {QStringLiteral("name"), SortOption::localizedName(option)}};
    return options;
}

QStringList RecordingsListModel::shownIds() const
{
    QStringList ids;
    for (const VoiceRecord &record : m_shown)
        ids << record.id;
    return ids;
}

void RecordingsListModel::toggleSelection(const QString &id)
{
    if (!m_selection.remove(id))
        m_selection.insert(id);
    Q_EMIT selectionChanged();
    if (const qsizetype row = shownIds().indexOf(id); row >= 0)
        Q_EMIT dataChanged(index(int(row)), index(int(row)), {SelectedRole});
}

void RecordingsListModel::setSelection(const QStringList &ids)
{
    m_selection = QSet<QString>(ids.cbegin(), ids.cend());
    Q_EMIT selectionChanged();
    if (!m_shown.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_shown.size()) - 1), {SelectedRole});
}

void RecordingsListModel::selectAll()
{
    setSelection(shownIds());
}

void RecordingsListModel::clearSelection()
{
    setSelection({});
}

QStringList RecordingsListModel::contextMenuIds(const QString &id) const
{
    if (m_selection.contains(id))
        return QStringList(m_selection.cbegin(), m_selection.cend());
    return {id};
}

void RecordingsListModel::clearSearch()
{
    m_searchText.clear();
    m_filterLanguage.clear();
    m_filterDualAudioOnly = false;
    Q_EMIT stateChanged();
    refresh();
}

void RecordingsListModel::clearFilters()
{
    m_filterLanguage.clear();
    m_filterDualAudioOnly = false;
    Q_EMIT stateChanged();
    refresh();
}

void RecordingsListModel::deleteSelected()
{
    // A recording that cannot be deleted stays listed and selected; the tab says why.
    QSet<QString> failed;
    QString error;
    for (const QString &id : std::as_const(m_selection)) {
        QString reason;
        if (!repository().deleteRecord(id, &reason)) {
            qCWarning(AppLogger::general).noquote() << QStringLiteral("Recording %1 not deleted: %2").arg(id, reason);
            failed.insert(id);
            error = reason;
        }
    }
    clearSelection();
    for (const QString &id : std::as_const(failed))
        toggleSelection(id);
    if (m_deleteError != error) {
        m_deleteError = error;
        Q_EMIT deleteErrorChanged();
    }
}

void RecordingsListModel::dismissDeleteError()
{
    if (m_deleteError.isEmpty())
        return;
    m_deleteError.clear();
    Q_EMIT deleteErrorChanged();
}
