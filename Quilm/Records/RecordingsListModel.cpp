#include "RecordingsListModel.h"

#include "AppLogger.h"
#include "LanguageManager.h"
#include "LocalFormat.h"
#include "RecordSearch.h"
#include "RecordsRepository.h"


RecordingsListModel::RecordingsListModel(QObject *parent) : RecordingsListModel(nullptr, parent) {}

RecordingsListModel::RecordingsListModel(RecordsRepository *repository, QObject *parent)
    : QAbstractListModel(parent), m_repository(repository)
{
    connect(&this->repository(), &RecordsRepository::recordsChanged, this, [this] {
        m_searchIndexStale = true;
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
    beginResetModel();
    const std::optional<QString> language = m_filterLanguage.isEmpty() ? std::nullopt : std::optional(m_filterLanguage);
    // Only records saved or changed since the last look are folded again; a keystroke folds none.
    if (m_searchIndexStale) {
        m_searchIndex.update(repository().records());
        m_searchIndexStale = false;
    }
    m_shown = SortOption::filter(repository().records(), m_searchIndex, m_searchText, language, m_filterDualAudioOnly, m_sortOption);
    endResetModel();
    Q_EMIT recordsChanged();
}

int RecordingsListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_shown.size());
}

QVariant RecordingsListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const VoiceRecord &record = m_shown.at(index.row());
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
