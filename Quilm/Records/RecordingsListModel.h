#pragma once

#include "RecordSearch.h"
#include "SortOption.h"
#include "VoiceRecord.h"

#include <QAbstractListModel>
#include <QHash>
#include <QThreadPool>
#include <QSet>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

class RecordsRepository;

/**
 * @brief The state and rows behind the recordings tab: the record store's recordings narrowed by
 * the search, the language and dual-audio filters and put in the chosen order, plus the selection
 * for bulk deletion. Recomputed from the store at every change, except that a search holding the
 * one shown (a key typed) compares only the rows shown; the folded texts the search compares are
 * kept across changes (RecordSearch::StoreIndex), each record's until it is replaced.
 *
 * A change reaches the view as the rows that left and the rows that came (a keystroke in a large
 * library keeps most rows, and the list keeps their items); only a new order resets the rows.
 * While a large library's texts are first folded, a search shows its rows once they are ready.
 */
class RecordingsListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT

    /** @brief The search text, as typed (never trimmed). */
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY stateChanged)
    /**
     * @brief The search text the rows shown were found with: what the rows mark. It follows the
     * typed text together with the rows (a large library's rows come a moment after the keystroke),
     * so the rows and their marks change at once.
     */
    Q_PROPERTY(QString shownSearchText READ shownSearchText NOTIFY shownSearchTextChanged)
    Q_PROPERTY(SortOption::Option sortOption READ sortOption WRITE setSortOption NOTIFY stateChanged)
    /** @brief The language code filtered on; empty for every language. */
    Q_PROPERTY(QString filterLanguage READ filterLanguage WRITE setFilterLanguage NOTIFY stateChanged)
    Q_PROPERTY(bool filterDualAudioOnly READ filterDualAudioOnly WRITE setFilterDualAudioOnly NOTIFY stateChanged)
    /** @brief A search text, a language or the dual-audio filter is set (the order does not count). */
    Q_PROPERTY(bool hasActiveSearch READ hasActiveSearch NOTIFY stateChanged)
    /** @brief A language or the dual-audio filter is set (the search does not count). */
    Q_PROPERTY(bool filterActive READ filterActive NOTIFY stateChanged)
    /** @brief The languages of all recordings (shown or not), in title order. */
    Q_PROPERTY(QStringList availableLanguages READ availableLanguages NOTIFY recordsChanged)
    Q_PROPERTY(int filteredCount READ filteredCount NOTIFY filteredCountChanged)
    /// False while the saved recordings are still being read: the list is empty then without being known to be.
    Q_PROPERTY(bool loaded READ loaded NOTIFY recordsChanged)
    Q_PROPERTY(int totalRecordings READ totalRecordings NOTIFY recordsChanged)
    /** @brief The size of all recordings, whatever the filters. */
    Q_PROPERTY(QString totalSizeText READ totalSizeText NOTIFY recordsChanged)
    /** @brief How many ids are selected (ids of recordings deleted meanwhile included). */
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    /** @brief The sort menu: a list of {option, name} in menu order. */
    Q_PROPERTY(QVariantList sortOptions READ sortOptions NOTIFY stateChanged)
    /** @brief Why the last delete left recordings in place (a read-only disk); empty after one that worked. */
    Q_PROPERTY(QString deleteError READ deleteError NOTIFY deleteErrorChanged)

public:
    enum Role {
        RecordIdRole = Qt::UserRole + 1, ///< the record's id
        TitleRole,                       ///< the title as stored
        DateTextRole,                    ///< month, day and time of creation in the user's locale
        DurationTextRole,                ///< "mm:ss", minutes not wrapped into hours
        SizeTextRole,                    ///< the file size in kilobytes or megabytes
        LanguageTextRole,                ///< the language code upper-cased; empty without one
        FactsRole,                       ///< duration, size and language (when known), in order
        HasSpeakerAudioRole,             ///< the recording has system audio
        SelectedRole,                    ///< the id is in the selection
        /**
         * The title and what to mark in it, as [title, mark]: the mark is the search the rows were
         * found with when the title holds it, else empty. One value, so that a row's line changes
         * once when both change (a row's item given to another record).
         */
        TitleLineRole,
        /**
         * The detail line and what to mark in it, as [text, mark]: the found passage and the search
         * it was found with, else the preview (or nothing) and no mark. One value, so that a
         * keystroke that changes both changes the row's line once.
         */
        DetailLineRole,
    };
    Q_ENUM(Role)

    /** @brief Over the shared record store, or @p repository. */
    explicit RecordingsListModel(QObject *parent = nullptr);
    explicit RecordingsListModel(RecordsRepository *repository, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] QString searchText() const { return m_searchText; }
    [[nodiscard]] QString shownSearchText() const { return m_shownSearch; }
    void setSearchText(const QString &text);
    [[nodiscard]] SortOption::Option sortOption() const { return m_sortOption; }
    void setSortOption(SortOption::Option option);
    [[nodiscard]] QString filterLanguage() const { return m_filterLanguage; }
    void setFilterLanguage(const QString &language);
    [[nodiscard]] bool filterDualAudioOnly() const { return m_filterDualAudioOnly; }
    void setFilterDualAudioOnly(bool on);
    [[nodiscard]] bool hasActiveSearch() const;
    [[nodiscard]] bool filterActive() const;
    [[nodiscard]] QStringList availableLanguages() const;
    [[nodiscard]] int filteredCount() const { return int(m_shown.size()); }
    [[nodiscard]] bool loaded() const;
    [[nodiscard]] int totalRecordings() const;
    [[nodiscard]] QString totalSizeText() const;
    [[nodiscard]] int selectedCount() const { return int(m_selection.size()); }
    [[nodiscard]] QVariantList sortOptions() const;
    /** @brief The ids shown, in order. */
    [[nodiscard]] QStringList shownIds() const;
    [[nodiscard]] QSet<QString> selection() const { return m_selection; }

    Q_INVOKABLE void toggleSelection(const QString &id);
    /** @brief Selects exactly the shown recordings (hidden ids selected earlier are dropped). */
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void clearSelection();
    /** @brief Replaces the selection with @p ids. */
    Q_INVOKABLE void setSelection(const QStringList &ids);
    /** @brief The ids a context menu on @p id acts on: the selection when it holds @p id, else @p id alone. */
    Q_INVOKABLE QStringList contextMenuIds(const QString &id) const;
    /** @brief Empties the search and both filters; the order stays. */
    Q_INVOKABLE void clearSearch();
    /** @brief Clears the language and dual-audio filters; the search and the order stay. */
    Q_INVOKABLE void clearFilters();
    /**
     * @brief Deletes every selected recording through the record store (after the user confirmed);
     * a recording that cannot be deleted stays listed and selected, and deleteError says why.
     */
    Q_INVOKABLE void deleteSelected();
    [[nodiscard]] QString deleteError() const { return m_deleteError; }
    /** @brief Hides the delete failure. */
    Q_INVOKABLE void dismissDeleteError();

signals:
    void stateChanged();
    void shownSearchTextChanged();
    void recordsChanged();
    /** @brief The rows shown changed (a keystroke, a filter, an order, the store). */
    void filteredCountChanged();
    /**
     * @brief The rows of another search, filter or order are shown (after filteredCountChanged()):
     * the view starts again at the first of them. A change of the store alone does not count.
     */
    void newSearchShown();
    void selectionChanged();
    void deleteErrorChanged();

public:
    /**
     * @brief From how many recordings a change of the search, filters or order is worked out off
     * the GUI thread (rows ready within @p waitForRows, by default a frame's time at 60 Hz, are
     * shown at once, later ones follow when they are done; a newer change drops an older result).
     * Below it the rows change at once.
     */
    void setBackgroundFilterFrom(qsizetype records, std::chrono::milliseconds waitForRows = std::chrono::milliseconds(16))
    {
        m_backgroundFilterFrom = records;
        m_waitForRows = waitForRows;
    }

private:
    RecordsRepository &repository() const;
    void refresh();
    /**
     * How the rows shown become the next ones: the runs of old rows that leave (old positions) and
     * the runs of new rows that come (new positions), the rows kept in between; a reset when the
     * rows kept changed their order. Past a few dozen runs the rest of both lists is one run each.
     */
    struct RowChanges
    {
        bool reset = false;
        QList<std::pair<qsizetype, qsizetype>> removed;  // [first, end) of the rows shown
        QList<std::pair<qsizetype, qsizetype>> inserted; // [first, end) of the next rows

        static RowChanges between(const QList<VoiceRecord> &shown, const QList<VoiceRecord> &next);
        /** between(), quicker when every row shown is among @p next (rows only come back). */
        static RowChanges growing(const QList<VoiceRecord> &shown, const QList<VoiceRecord> &next);
        /** The rows shown becoming those @p kept says (a flag per row shown), in their order. */
        static RowChanges keeping(const QList<bool> &kept);

    private:
        /** From where each row shown goes (-1: it leaves) and which next rows were shown already. */
        static RowChanges runs(const QList<qsizetype> &goesTo, const QList<bool> &wasShown);
    };
    /** What the rows shown were found with: a search that narrows it needs to look only at them. */
    struct Criteria
    {
        QString search;
        std::optional<QString> language;
        bool dualAudioOnly = false;
        SortOption::Option sort = SortOption::DateNewest;
        bool operator==(const Criteria &) const = default;
    };
    using Passages = QHash<QString, std::optional<QString>>;
    /** A filter's rows and how the rows shown when it began become them. */
    struct Filtered
    {
        QList<VoiceRecord> rows;
        RowChanges changes;
        quint64 shownGeneration = 0;
        Criteria criteria;
        /** The found passages of the first rows (those in view while typing), by id. */
        Passages passages;
    };
    /** A worker's rows, handed to the GUI thread once (at once when they come soon enough, else later). */
    struct Handover
    {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<Filtered> rows;
        /** The rows once they are there within @p wait; none when they are not or were taken. */
        std::optional<Filtered> take(std::chrono::milliseconds wait);
    };
    /**
     * The rows for @p criteria: from @p records, or, when @p criteria only narrows what the rows
     * @p shown were found with (@p shownCriteria), from those rows alone (the same rows in the
     * same order: they are already in that order).
     */
    [[nodiscard]] static Filtered filtered(const QList<VoiceRecord> &records, const RecordSearch::Index &index, const Criteria &criteria,
                                           const QList<VoiceRecord> &shown, const std::optional<Criteria> &shownCriteria);
    /**
     * Shows @p next in place of the rows shown as @p changes says; the rows kept tell the view that
     * @p roles changed (every role when empty).
     */
    void show(QList<VoiceRecord> next, const RowChanges &changes, const QList<int> &roles, const Passages &passages = {});
    /** Keeps @p rows as what @p criteria finds, until the store changes (a few searches, the newest). */
    void remember(const Criteria &criteria, const QList<VoiceRecord> &rows);
    /** The row @p row, also while show() moves the rows. */
    [[nodiscard]] const VoiceRecord &rowAt(int row) const;
    /** The found passage of @p record for the search shown, worked out once per search and row. */
    [[nodiscard]] const std::optional<QString> &passageOf(const VoiceRecord &record) const;

    RecordsRepository *m_repository = nullptr;
    QString m_searchText;
    /** The search the rows shown were filtered with (the roles that mark the search answer it). */
    QString m_shownSearch;
    /**
     * All that the rows shown were filtered with (none before the first rows); they are of the
     * store as it is unless m_recordsChanged.
     */
    std::optional<Criteria> m_shownCriteria;
    SortOption::Option m_sortOption = SortOption::DateNewest;
    QString m_filterLanguage;
    bool m_filterDualAudioOnly = false;
    QSet<QString> m_selection;
    QList<VoiceRecord> m_shown;
    /** Counts the lists shown: a worker's changes fit the rows shown only if none came since it began. */
    quint64 m_shownGeneration = 0;
    // While show() works: the rows the view has, each a position in m_shown or (~position) in m_before.
    QList<VoiceRecord> m_before;
    QList<qsizetype> m_transition;
    bool m_changing = false;
    /** The found passages of the rows asked for, by id, for the search shown (none when not found). */
    mutable Passages m_passages;
    /** The store's records changed since the rows were made. */
    bool m_recordsChanged = true;
    /** The rows of the searches shown since the store last changed, the newest last. */
    struct Recent
    {
        Criteria criteria;
        QList<VoiceRecord> rows;
    };
    QList<Recent> m_recent;
    RecordSearch::StoreIndex *m_searchIndex = nullptr;
    QString m_deleteError;
    qsizetype m_backgroundFilterFrom = 2000;
    std::chrono::milliseconds m_waitForRows{16};
    /** Counts refresh()es: a background result is shown only if no newer refresh came. */
    quint64 m_filterTicket = 0;
    /** One worker, so that a newer search waits for the older one's end instead of racing it. */
    QThreadPool m_filterPool;
};
