#include "RecordingsListModel.h"

#include "AppLogger.h"
#include "LanguageManager.h"
#include "LocalFormat.h"
#include "RecordSearch.h"
#include "RecordsRepository.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>


namespace {
// The most runs of rows leaving or coming that show() hands to the view as such (see there).
constexpr qsizetype maxRuns = 48;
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
    const std::optional<QString> language = m_filterLanguage.isEmpty() ? std::nullopt : std::optional(m_filterLanguage);
    // Only records saved or changed since the last look are folded again; a keystroke folds none.
    // Without a search nothing is compared, and the keys need not be ready (title order takes a
    // record's own title where its key is missing); a search waits for them (ready()).
    const RecordSearch::Index *keys = m_searchText.isEmpty() ? &m_searchIndex->index() : m_searchIndex->current();
    if (!keys)
        return;
    const QList<VoiceRecord> records = repository().records();
    const quint64 ticket = ++m_filterTicket;
    // A keystroke changes what the rows kept show of the search; a store's change, anything. The
    // store's figures (languages, total, size) are read again only after the store changed.
    const auto showFiltered = [this](QList<VoiceRecord> next) {
        static const QList<int> searchRoles{TitleMatchesSearchRole, DetailTextRole, DetailIsPassageRole};
        const bool storeChanged = std::exchange(m_recordsChanged, false);
        show(std::move(next), storeChanged ? QList<int>() : searchRoles);
        Q_EMIT filteredCountChanged();
        if (storeChanged)
            Q_EMIT recordsChanged();
    };
    if (records.size() < m_backgroundFilterFrom) {
        showFiltered(SortOption::filter(records, *keys, m_searchText, language, m_filterDualAudioOnly, m_sortOption));
        return;
    }
    // A large library is filtered and sorted on the worker, from copies (implicitly shared: no
    // record is copied for it), so that typing never waits for it.
    // (a watcher of this model's own: a continuation on the model would outlive it in Qt 6.4)
    auto *watcher = new QFutureWatcher<QList<VoiceRecord>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, ticket, showFiltered] {
        watcher->deleteLater();
        const QFuture<QList<VoiceRecord>> done = watcher->future();
        if (ticket == m_filterTicket && done.resultCount() > 0)
            showFiltered(done.result());
    });
    watcher->setFuture(QtConcurrent::run(&m_filterPool, [records, index = *keys, search = m_searchText, language,
                                                         dualAudioOnly = m_filterDualAudioOnly, sort = m_sortOption] {
        return SortOption::filter(records, index, search, language, dualAudioOnly, sort);
    }));
}

void RecordingsListModel::show(QList<VoiceRecord> next, const QList<int> &roles)
{
    QHash<QString, qsizetype> position;
    position.reserve(next.size());
    for (qsizetype i = 0; i < next.size(); ++i)
        position.insert(next.at(i).id, i);
    // Each run of rows that leave or come is a change the view takes in one by one: past a few
    // dozen (a keystroke that keeps every fifth row of a large library) taking them in costs more
    // than building the rows in view again, from the items the list keeps for reuse.
    QSet<QString> before;
    before.reserve(m_shown.size());
    qsizetype runs = 0;
    for (qsizetype i = 0; i < m_shown.size(); ++i) {
        before.insert(m_shown.at(i).id);
        if (!position.contains(m_shown.at(i).id) && (i == 0 || position.contains(m_shown.at(i - 1).id)))
            ++runs;
    }
    for (qsizetype i = 0; i < next.size(); ++i)
        if (!before.contains(next.at(i).id) && (i == 0 || before.contains(next.at(i - 1).id)))
            ++runs;
    if (runs > maxRuns) {
        beginResetModel();
        m_shown = std::move(next);
        endResetModel();
        return;
    }

    // The rows not shown any more leave, a run at a time: m_shown collects the rows kept, and the
    // old rows not gone through yet wait in m_pending (rowAt() reads both meanwhile).
    m_pending = std::exchange(m_shown, {});
    m_pendingFrom = 0;
    m_shown.reserve(std::min(m_pending.size(), next.size()));
    bool inOrder = true;
    qsizetype previous = -1;
    while (m_pendingFrom < m_pending.size()) {
        const auto kept = position.constFind(m_pending.at(m_pendingFrom).id);
        if (kept != position.cend()) {
            inOrder = inOrder && *kept > previous;
            previous = *kept;
            m_shown.append(std::move(m_pending[m_pendingFrom++]));
            continue;
        }
        qsizetype end = m_pendingFrom + 1;
        while (end < m_pending.size() && !position.contains(m_pending.at(end).id))
            ++end;
        const int first = int(m_shown.size());
        beginRemoveRows({}, first, first + int(end - m_pendingFrom) - 1);
        m_pendingFrom = end;
        endRemoveRows();
    }
    m_pending.clear();
    m_pendingFrom = 0;
    if (!inOrder) {
        // Another order: nothing to keep.
        beginResetModel();
        m_shown = std::move(next);
        endResetModel();
        return;
    }

    // The new rows come, a run at a time, between the kept ones (in the same order in both lists).
    m_pending = std::exchange(m_shown, {});
    m_shown.reserve(next.size());
    const auto keptAt = [this, &next](qsizetype i) {
        return m_pendingFrom < m_pending.size() && m_pending.at(m_pendingFrom).id == next.at(i).id;
    };
    for (qsizetype i = 0; i < next.size();) {
        if (keptAt(i)) {
            // the record as the store has it now
            m_shown.append(std::move(next[i++]));
            ++m_pendingFrom;
            continue;
        }
        qsizetype end = i + 1;
        while (end < next.size() && !keptAt(end))
            ++end;
        const int first = int(m_shown.size());
        beginInsertRows({}, first, first + int(end - i) - 1);
        while (i < end)
            m_shown.append(std::move(next[i++]));
        endInsertRows();
    }
    m_pending.clear();
    m_pendingFrom = 0;
    if (!m_shown.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_shown.size()) - 1), roles);
}

const VoiceRecord &RecordingsListModel::rowAt(int row) const
{
    return row < m_shown.size() ? m_shown.at(row) : m_pending.at(m_pendingFrom + row - m_shown.size());
}

int RecordingsListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_shown.size() + m_pending.size() - m_pendingFrom);
}

QVariant RecordingsListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const VoiceRecord &record = rowAt(index.row());
    const bool titleMatches = !m_searchText.isEmpty() && RecordSearch::contains(record.title, m_searchText);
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
    case TitleMatchesSearchRole:
        return titleMatches;
    case DetailTextRole:
    case DetailIsPassageRole: {
        const std::optional<QString> found = titleMatches ? std::nullopt : RecordSearch::passage(record, m_searchText);
        if (role == DetailIsPassageRole)
            return found.has_value();
        return found.value_or(record.previewText());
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
        {TitleMatchesSearchRole, "titleMatchesSearch"},
        {DetailTextRole, "detailText"},
        {DetailIsPassageRole, "detailIsPassage"},
        {SelectedRole, "selected"},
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
