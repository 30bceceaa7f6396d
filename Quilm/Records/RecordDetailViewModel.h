#pragma once

#include "AnalysisItem.h"
#include "MeetingContext.h"
#include "Result.h"
#include "RetranscriptionService.h"
#include "VoiceRecord.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class RecordsRepository;

/**
 * @brief The state and operations behind one saved recording's page: a working copy of the record,
 * its AI analyses (one generation at a time, with retry and delete) and the re-transcription of the
 * whole recording. Every change to the record is written at once through the record store.
 *
 * The page makes one per opened recording (QML sets recordId); tests build it over a record and a
 * store of their own. GUI thread only; the long work runs in the analysis generator and the
 * re-transcription service, whose results come back here. A result that arrives after the page
 * was closed is still written into the stored record.
 */
class RecordDetailViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    /** @brief The recording shown; setting it loads the record from the shared store. */
    Q_PROPERTY(QString recordId READ recordId WRITE setRecordId NOTIFY recordChanged)
    /** @brief The store holds the record (false for an unknown id). */
    Q_PROPERTY(bool hasRecord READ hasRecord NOTIFY recordChanged)
    Q_PROPERTY(QString title READ title NOTIFY recordChanged)

    // The facts of the record as it was when the page opened, in the interface language.
    Q_PROPERTY(QString durationText READ durationText NOTIFY localTextsChanged)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY localTextsChanged)
    /** @brief The language code upper-cased; empty without one. */
    Q_PROPERTY(QString languageText READ languageText NOTIFY recordChanged)
    Q_PROPERTY(bool hasSpeakerAudio READ hasSpeakerAudio NOTIFY recordChanged)
    /** @brief The calendar event the recording belongs to; empty without one. */
    Q_PROPERTY(QString eventId READ eventId NOTIFY recordChanged)
    /** @brief Raw value of the meeting type; "unknown" without one. */
    Q_PROPERTY(QString meetingType READ meetingType NOTIFY recordChanged)
    /** @brief The string-table key of the meeting type's name ("meeting_type_unknown" without one). */
    Q_PROPERTY(QString meetingTypeKey READ meetingTypeKey NOTIFY recordChanged)
    /** @brief The creation time in the long date and short time styles of the user's locale. */
    Q_PROPERTY(QString createdText READ createdText NOTIFY localTextsChanged)

    /** @brief The transcript: {text, isMicrophone, timestamp} per bubble, in stored order. */
    Q_PROPERTY(QVariantList transcriptLines READ transcriptLines NOTIFY recordChanged)
    Q_PROPERTY(int transcriptLineCount READ transcriptLineCount NOTIFY recordChanged)
    /** @brief The last speech was saved without its text; re-transcription fills it in. */
    Q_PROPERTY(bool transcriptIncomplete READ transcriptIncomplete NOTIFY recordChanged)

    /** @brief The analyses as the analysis zone shows them (raw type and status). */
    Q_PROPERTY(QVariantList analyses READ analysesForView NOTIFY analysesChanged)
    /** @brief Raw values of the analysis types not yet present, in declared order. */
    Q_PROPERTY(QStringList availableTypes READ availableTypeNames NOTIFY analysesChanged)
    Q_PROPERTY(bool isGenerating READ isGenerating NOTIFY isGeneratingChanged)

    Q_PROPERTY(bool isRetranscribing READ isRetranscribing NOTIFY retranscriptionChanged)
    /** @brief A progress pair is known (read it only while isRetranscribing). */
    Q_PROPERTY(bool hasRetranscriptionProgress READ hasRetranscriptionProgress NOTIFY retranscriptionChanged)
    Q_PROPERTY(int retranscriptionCurrent READ retranscriptionCurrent NOTIFY retranscriptionChanged)
    Q_PROPERTY(int retranscriptionTotal READ retranscriptionTotal NOTIFY retranscriptionChanged)
    /** @brief The re-transcription service can run on the record now (asked afresh on every change). */
    Q_PROPERTY(bool canRetranscribe READ canRetranscribe NOTIFY canRetranscribeChanged)
    /** @brief Why the last delete of the recording failed; empty otherwise. */
    Q_PROPERTY(QString deleteError READ deleteError NOTIFY deleteErrorChanged)

public:
    /** @brief The analysis generator's call: transcript, type, language, record id, meeting context. */
    using AnalysisRunner = std::function<QFuture<Result<QString>>(const QString &, AnalysisType, const QString &,
                                                                  const std::optional<QString> &,
                                                                  const std::optional<MeetingContext> &)>;
    /** @brief The re-transcription service's run over a record, with its progress callback. */
    using RetranscriptionRunner =
        std::function<QFuture<RetranscriptionService::Outcome>(const VoiceRecord &, RetranscriptionService::Progress)>;
    using RetranscriptionCheck = std::function<bool(const VoiceRecord &)>;

    /** @brief Empty until recordId is set; uses the shared store, generator and service. */
    explicit RecordDetailViewModel(QObject *parent = nullptr);
    /** @brief Over @p record, writing through @p repository (not owned). */
    RecordDetailViewModel(const VoiceRecord &record, RecordsRepository *repository, QObject *parent = nullptr);

    /** @brief Replaces the analysis generator (tests). */
    void setAnalysisRunner(AnalysisRunner runner) { m_generate = std::move(runner); }
    /** @brief Replaces the re-transcription service (tests). */
    void setRetranscriptionRunner(RetranscriptionRunner runner, RetranscriptionCheck check);

    [[nodiscard]] QString recordId() const { return m_record.id; }
    void setRecordId(const QString &id);
    [[nodiscard]] bool hasRecord() const { return !m_record.id.isEmpty(); }
    /** @brief The working copy, replaced by the saved copy after each successful write. */
    [[nodiscard]] const VoiceRecord &record() const { return m_record; }
    [[nodiscard]] QString title() const { return m_record.title; }
    [[nodiscard]] QString durationText() const;
    [[nodiscard]] QString sizeText() const;
    [[nodiscard]] QString languageText() const;
    [[nodiscard]] bool hasSpeakerAudio() const { return m_pageRecord.hasSpeakerAudio; }
    [[nodiscard]] QString eventId() const { return m_pageRecord.eventId.value_or(QString()); }
    [[nodiscard]] QString meetingType() const;
    [[nodiscard]] QString meetingTypeKey() const;
    [[nodiscard]] QString createdText() const;
    [[nodiscard]] QVariantList transcriptLines() const;
    [[nodiscard]] int transcriptLineCount() const { return int(m_record.transcriptionBubbles.size()); }
    [[nodiscard]] bool transcriptIncomplete() const { return m_record.transcriptIncomplete; }

    [[nodiscard]] const QList<AnalysisItem> &analyses() const { return m_analyses; }
    [[nodiscard]] QVariantList analysesForView() const;
    /** @brief The types with no item yet (whatever the status of the present ones), in declared order. */
    [[nodiscard]] QList<AnalysisType> availableTypes() const;
    [[nodiscard]] QStringList availableTypeNames() const;
    [[nodiscard]] bool isGenerating() const { return m_isGenerating; }

    [[nodiscard]] bool isRetranscribing() const { return m_isRetranscribing; }
    [[nodiscard]] bool hasRetranscriptionProgress() const { return m_progress.has_value(); }
    [[nodiscard]] int retranscriptionCurrent() const { return m_progress ? m_progress->first : 0; }
    [[nodiscard]] int retranscriptionTotal() const { return m_progress ? m_progress->second : 0; }
    [[nodiscard]] bool canRetranscribe() const;

    /**
     * @brief Starts one new analysis of @p type: a pending item is stored first, then the generator
     * runs. Refused (and logged) while another generation runs; the guard is taken at once, so
     * a second quick request never starts a second generation.
     */
    void generateAnalysis(AnalysisType type);
    /** @brief Raw-value form for QML; an unknown name is ignored. */
    Q_INVOKABLE void generateAnalysis(const QString &type);
    /** @brief Generates the item @p id again in place; nothing while a generation runs or for an unknown id. */
    Q_INVOKABLE void retryAnalysis(const QString &id);
    /** @brief Removes the item @p id and writes the record; a running generation for it is then dropped. */
    Q_INVOKABLE void deleteAnalysis(const QString &id);

    /** @brief Re-transcribes the whole recording and replaces its bubbles; refused while one runs or when it cannot run. */
    Q_INVOKABLE void retranscribeSession();

    /** @brief The transcript as Markdown: title, creation time, then one entry per line. */
    [[nodiscard]] Q_INVOKABLE QString markdownTranscription() const;
    /** @brief Puts markdownTranscription() on the clipboard. */
    Q_INVOKABLE void copyTranscription() const;
    /** @brief Puts @p text on the clipboard as plain text (an analysis' content). */
    Q_INVOKABLE static void copyText(const QString &text);
    /** @brief Deletes the recording through the store; false when that failed, with deleteError saying why. */
    Q_INVOKABLE bool deleteRecording();
    [[nodiscard]] QString deleteError() const { return m_deleteError; }
    Q_INVOKABLE void dismissDeleteError();

signals:
    void recordChanged();
    /** @brief The record changed, or the interface language did: its date and sizes read anew. */
    void localTextsChanged();
    void analysesChanged();
    void isGeneratingChanged();
    void retranscriptionChanged();
    void canRetranscribeChanged();
    void deleteErrorChanged();
    /** @brief The recording was deleted from the store. */
    void recordDeleted();

private:
    RecordsRepository &repository() const;
    void load(const VoiceRecord &record);
    void setGenerating(bool generating);
    void persistAnalyses();
    void performGeneration(const QString &id, AnalysisType type);
    void finishGeneration(const QString &id, const Result<QString> &result);
    [[nodiscard]] QString formatTranscript() const;
    [[nodiscard]] QString effectiveLanguage() const;
    void updateBubbles(const QList<TranscriptionBubble> &bubbles, bool stillIncomplete);
    void setRetranscription(bool running, std::optional<std::pair<int, int>> progress);

    QPointer<RecordsRepository> m_repository;
    /** The record as the page was opened with it: the facts line reads it. */
    VoiceRecord m_pageRecord;
    VoiceRecord m_record;
    QList<AnalysisItem> m_analyses;
    bool m_isGenerating = false;
    bool m_isRetranscribing = false;
    std::optional<std::pair<int, int>> m_progress;
    AnalysisRunner m_generate;
    RetranscriptionRunner m_retranscribe;
    RetranscriptionCheck m_canRetranscribe;
    QString m_deleteError;
};
