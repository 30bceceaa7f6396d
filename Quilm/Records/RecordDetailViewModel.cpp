/*
 * Keeps one saved recording in memory for its page and writes changes to its analyses back to the
 * record store. Loading fills three copies: the record as opened, which feeds the fact texts, the
 * working record, replaced after each successful save, and the live analysis list. A generation
 * marks the page busy, saves a pending or loading item, passes transcript and language to the
 * generator, and finds the item again by id when the result comes. If the page is gone by then,
 * the result goes straight into the stored record.
 */
#include "RecordDetailViewModel.h"

#include "AnalysisGenerator.h"
#include "AppLogger.h"
#include "FutureCallback.h"
#include "LanguageManager.h"
#include "LocalFormat.h"
#include "RecordsRepository.h"
#include "ScriptAnalyzer.h"
#include "TextScript.h"
#include "TranscriberPool.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVariantMap>

namespace {

QString interfaceText(const char *key)
{
    return LanguageManager::shared().localized(QString::fromLatin1(key));
}

} // namespace

RecordDetailViewModel::RecordDetailViewModel(QObject *parent)
    : QObject(parent)
{
    connect(&TranscriberPool::shared(), &TranscriberPool::isRecognizerReadyChanged, this,
            &RecordDetailViewModel::canRetranscribeChanged);
    // The duration, size and date properties notify through localTextsChanged alone, so a new
    // record has to be forwarded to it as well as a language change.
    connect(this, &RecordDetailViewModel::recordChanged, this, &RecordDetailViewModel::localTextsChanged);
    connect(&LanguageManager::shared(), &LanguageManager::currentLanguageChanged, this, &RecordDetailViewModel::localTextsChanged);
}

// Delegates first, so the signal connections exist before load() emits, and sets the store before
// any slot can ask for it.
RecordDetailViewModel::RecordDetailViewModel(const VoiceRecord &record, RecordsRepository *repository, QObject *parent)
    : RecordDetailViewModel(parent)
{
    m_repository = repository;
    load(record);
}

RecordsRepository &RecordDetailViewModel::repository() const
{
    // The pointer is null after the default constructor, which selects the shared store.
    return m_repository ? *m_repository : RecordsRepository::shared();
}

void RecordDetailViewModel::setRetranscriptionRunner(RetranscriptionRunner runner, RetranscriptionCheck check)
{
    m_retranscribe = std::move(runner);
    m_canRetranscribe = std::move(check);
    // The answer of canRetranscribe() may differ under the new check; an empty check falls back to
    // the shared service.
    emit canRetranscribeChanged();
}

void RecordDetailViewModel::setRecordId(const QString &id)
{
    if (id == m_record.id)
        return;
    // An id the store does not know loads an empty record, which the page sees as hasRecord being
    // false.
    load(repository().record(id).value_or(VoiceRecord{}));
}

// Sets all three copies before the first signal, so a slot reading any property finds them in
// agreement. Later saves replace m_record only; m_pageRecord keeps the values from this moment.
void RecordDetailViewModel::load(const VoiceRecord &record)
{
    m_pageRecord = record;
    m_record = record;
    m_analyses = record.analyses;
    emit recordChanged();
    emit analysesChanged();
    emit canRetranscribeChanged();
}

QString RecordDetailViewModel::durationText() const
{
    return m_pageRecord.formattedDuration();
}

QString RecordDetailViewModel::sizeText() const
{
    return m_pageRecord.formattedFileSize();
}

QString RecordDetailViewModel::languageText() const
{
    return LocalFormat::languageName(m_pageRecord.language.value_or(QString()));
}

QString RecordDetailViewModel::meetingType() const
{
    return MeetingTypes::rawValue(m_pageRecord.meetingType.value_or(MeetingType::Unknown));
}

QString RecordDetailViewModel::meetingTypeKey() const
{
    // There is no default label, so a compiler can warn when a new meeting type lacks a key.
    // Unknown, which also stands in for a missing type, leaves the switch and takes the final
    // return.
    switch (m_pageRecord.meetingType.value_or(MeetingType::Unknown)) {
    case MeetingType::Interview:
        return QStringLiteral("meeting_type_interview");
    case MeetingType::Sales:
        return QStringLiteral("meeting_type_sales");
    case MeetingType::Standup:
        return QStringLiteral("meeting_type_standup");
    case MeetingType::OneOnOne:
        return QStringLiteral("meeting_type_one_on_one");
    case MeetingType::TeamMeeting:
        return QStringLiteral("meeting_type_team");
    case MeetingType::ClientCall:
        return QStringLiteral("meeting_type_client");
    case MeetingType::Presentation:
        return QStringLiteral("meeting_type_presentation");
    case MeetingType::Brainstorm:
        return QStringLiteral("meeting_type_brainstorm");
    case MeetingType::Unknown:
        break;
    }
    return QStringLiteral("meeting_type_unknown");
}

QString RecordDetailViewModel::createdText() const
{
    // Without a record there is no creation time to show, so the text stays empty.
    return hasRecord() ? LocalFormat::longDateTime(m_pageRecord.createdAt) : QString();
}

QVariantList RecordDetailViewModel::transcriptLines() const
{
    QVariantList lines;
    lines.reserve(m_record.transcriptionBubbles.size());
    for (const TranscriptionBubble &bubble : m_record.transcriptionBubbles) {
        // Bubble times are stored as offsets from the start: a recording created at 10:00:00 with
        // startMs 65000 gives 10:01:05.
        lines << QVariantMap{
            {QStringLiteral("text"), bubble.text},
            {QStringLiteral("isMicrophone"), bubble.audioSource() == AudioSource::Microphone},
            {QStringLiteral("timestamp"), m_record.createdAt.addMSecs(bubble.startMs)},
        };
    }
    return lines;
}

QVariantList RecordDetailViewModel::analysesForView() const
{
    return AnalysisItem::toVariantList(m_analyses);
}

// Walks the declared types and keeps those without an item. A failed or still pending item counts
// as present, so its type is offered again only after deleteAnalysis(); until then retryAnalysis()
// is the way to run it anew.
QList<AnalysisType> RecordDetailViewModel::availableTypes() const
{
    QList<AnalysisType> available;
    for (AnalysisType type : AnalysisTypes::allCases) {
        const bool present = std::any_of(m_analyses.cbegin(), m_analyses.cend(),
                                         [type](const AnalysisItem &item) { return item.type == type; });
        if (!present)
            available << type;
    }
    return available;
}

QStringList RecordDetailViewModel::availableTypeNames() const
{
    QStringList names;
    for (AnalysisType type : availableTypes())
        names << AnalysisTypes::rawValue(type);
    return names;
}

bool RecordDetailViewModel::canRetranscribe() const
{
    if (!hasRecord())
        return false;
    // Asks about the working record, not the one the page opened with, since that copy reflects
    // the latest save.
    return m_canRetranscribe ? m_canRetranscribe(m_record) : RetranscriptionService::shared().canRetranscribe(m_record);
}

void RecordDetailViewModel::setGenerating(bool generating)
{
    if (m_isGenerating == generating)
        return;
    m_isGenerating = generating;
    emit isGeneratingChanged();
}

void RecordDetailViewModel::generateAnalysis(const QString &type)
{
    if (const auto parsed = AnalysisTypes::fromRawValue(type))
        generateAnalysis(*parsed);
}

void RecordDetailViewModel::generateAnalysis(AnalysisType type)
{
    if (m_isGenerating) {
        qCWarning(AppLogger::general).noquote()
            << QStringLiteral("[ANALYSIS] Blocked concurrent request for %1").arg(AnalysisTypes::rawValue(type));
        return;
    }
    if (!hasRecord())
        return;
    // The guard is taken before anything else happens, so a second tap finds it set.
    setGenerating(true);
    const AnalysisItem pending = AnalysisItem::pending(type);
    m_analyses << pending;
    emit analysesChanged();
    // The item must be in the store before the generator starts: if the page closes meanwhile, the
    // result is matched by id against the stored record, and without a stored item it would be
    // dropped.
    persistAnalyses();
    performGeneration(pending.id, type);
}

void RecordDetailViewModel::retryAnalysis(const QString &id)
{
    if (m_isGenerating)
        return;
    const auto it = std::find_if(m_analyses.begin(), m_analyses.end(), [&id](const AnalysisItem &item) { return item.id == id; });
    if (it == m_analyses.end())
        return;
    // Copied out because a slot connected to analysesChanged may alter the list, after which the
    // iterator could no longer be used.
    const AnalysisType type = it->type;
    setGenerating(true);
    it->status = AnalysisStatus::loading;
    // Clears the message of the failed run, so it does not remain beside the loading state or a
    // later success.
    it->errorMessage.reset();
    emit analysesChanged();
    persistAnalyses();
    performGeneration(id, type);
}

// Does not stop a running generation. The page stays busy until that result arrives, and
// finishGeneration() then finds no item with this id and writes nothing.
void RecordDetailViewModel::deleteAnalysis(const QString &id)
{
    m_analyses.removeIf([&id](const AnalysisItem &item) { return item.id == id; });
    emit analysesChanged();
    persistAnalyses();
}

// Saves a copy and adopts it only on success, so m_record keeps matching the last successful
// write. After a failure m_analyses still holds the change, and the next call tries to save the
// whole list again.
void RecordDetailViewModel::persistAnalyses()
{
    VoiceRecord copy = m_record;
    copy.analyses = m_analyses;
    QString error;
    if (!repository().saveRecord(copy, &error)) {
        qCWarning(AppLogger::general).noquote() << QStringLiteral("Failed to persist analyses: %1").arg(error);
        return;
    }
    m_record = copy;
}

namespace {

/** Applies @p change to the stored record @p recordId (the page that asked is gone) and saves it. */
void changeStoredRecord(RecordsRepository *store, const QString &recordId, const std::function<bool(VoiceRecord &)> &change)
{
    if (!store)
        return;
    // Reads the record afresh rather than using a copy from the closed page, so changes saved in
    // the meantime are kept. A deleted record, or a change that returns false, ends without a
    // write.
    std::optional<VoiceRecord> stored = store->record(recordId);
    if (!stored || !change(*stored))
        return;
    QString error;
    if (!store->saveRecord(*stored, &error))
        qCWarning(AppLogger::general).noquote() << QStringLiteral("Failed to persist analyses: %1").arg(error);
}

} // namespace

void RecordDetailViewModel::performGeneration(const QString &id, AnalysisType type)
{
    const QString transcript = formatTranscript();
    const QString language = effectiveLanguage();
    // No meeting context, even for a record that carries a meeting type or an event title.
    QFuture<Result<QString>> future = m_generate
        ? m_generate(transcript, type, language, m_record.id, std::nullopt)
        : AnalysisGenerator::shared().generate(transcript, type, language, m_record.id, std::nullopt);

    // The callback is tied to the store instead of this object, because it must still run after
    // the page is closed. Both are held as guarded pointers, and the ids are captured by value, so
    // nothing in it depends on the page's lifetime.
    RecordsRepository *store = &repository();
    QPointer<RecordDetailViewModel> self(this);
    QPointer<RecordsRepository> storePointer(store);
    const QString recordId = m_record.id;
    whenFinished(store, future, [self, storePointer, recordId, id](const QFuture<Result<QString>> &finished) {
        // A cancelled future, or one that finished without a result, has nothing to read, so it
        // becomes a Cancelled error and follows the same path as other failures.
        const Result<QString> result = finished.isCanceled() || finished.resultCount() == 0
            ? Result<QString>(Error{Error::Kind::Cancelled, QStringLiteral("analysis.cancelled"),
                                    QStringLiteral("The analysis was cancelled.")})
            : finished.result();
        // While the page lives, its own list has to change too, so the result goes through
        // finishGeneration(), which also saves it and ends the busy state.
        if (self) {
            self->finishGeneration(id, result);
            return;
        }
        if (!result)
            qCWarning(AppLogger::general).noquote() << QStringLiteral("[ANALYSIS] Generation failed: %1").arg(result.error().message);
        changeStoredRecord(storePointer, recordId, [&](VoiceRecord &record) {
            const auto it = std::find_if(record.analyses.begin(), record.analyses.end(),
                                         [&id](const AnalysisItem &item) { return item.id == id; });
            // The item was deleted before the result came; returning false skips the save.
            if (it == record.analyses.end())
                return false;
            it->status = result ? AnalysisStatus::success : AnalysisStatus::error;
            if (result)
                it->content = result.value();
            else
                it->errorMessage = result.error().message;
            return true;
        });
    });
}

void RecordDetailViewModel::finishGeneration(const QString &id, const Result<QString> &result)
{
    // Searched again by id, since items may have been added, removed or moved while the generator
    // ran.
    const auto it = std::find_if(m_analyses.begin(), m_analyses.end(), [&id](const AnalysisItem &item) { return item.id == id; });
    if (it != m_analyses.end()) {
        if (result) {
            it->status = AnalysisStatus::success;
            it->content = result.value();
        } else {
            it->status = AnalysisStatus::error;
            it->errorMessage = result.error().message;
        }
        emit analysesChanged();
        persistAnalyses();
    }
    if (!result)
        qCWarning(AppLogger::general).noquote() << QStringLiteral("[ANALYSIS] Generation failed: %1").arg(result.error().message);
    // Reached even when the item is gone or the run failed; otherwise the page would refuse
    // further generations. It comes after the save, so listeners to isGeneratingChanged see the
    // finished item.
    setGenerating(false);
}

// Builds the generator's input, one "[label]: text" entry per bubble, joined by newlines. Speaker
// audio gets the "they" label and other sources get "you".
QString RecordDetailViewModel::formatTranscript() const
{
    // The labels follow the recording's language, not the interface's.
    const StringTable &bundle = LanguageManager::bundleForLanguage(effectiveLanguage());
    const QString you = bundle.text(QStringLiteral("you"));
    const QString they = bundle.text(QStringLiteral("they"));
    QStringList lines;
    lines.reserve(m_record.transcriptionBubbles.size());
    for (const TranscriptionBubble &bubble : m_record.transcriptionBubbles) {
        const QString &label = bubble.audioSource() == AudioSource::Speaker ? they : you;
        lines << QStringLiteral("[%1]: %2").arg(label, bubble.text);
    }
    return lines.join(QLatin1Char('\n'));
}

// Trusts the stored language only if it fits the script found in the joined bubble texts;
// otherwise the script decides. Cyrillic text whose stored code does not match gives "ru", while
// Latin or mixed text without a matching code gives "en".
QString RecordDetailViewModel::effectiveLanguage() const
{
    QStringList texts;
    for (const TranscriptionBubble &bubble : m_record.transcriptionBubbles)
        texts << bubble.text;
    const TextScript script = ScriptAnalyzer::detectScript(texts.join(QLatin1Char(' ')));
    const QString stored = m_record.language.value_or(QString());
    if (!stored.isEmpty() && TextScripts::matches(script, stored))
        return stored;
    switch (script) {
    case TextScript::Cyrillic:
        return QStringLiteral("ru");
    case TextScript::Cjk:
        return QStringLiteral("zh");
    case TextScript::Arabic:
        return QStringLiteral("ar");
    case TextScript::Latin:
    case TextScript::Mixed:
        break;
    }
    return QStringLiteral("en");
}

// Unlike formatTranscript(), takes its labels from the interface language, because this text is
// for the user. Each entry shows a local clock time, computed as creation time plus the bubble's
// offset.
QString RecordDetailViewModel::markdownTranscription() const
{
    QString text = QStringLiteral("# ") + m_record.title + QStringLiteral("\n\n**") + interfaceText("created")
        + QStringLiteral("** ") + LocalFormat::longDateTime(m_pageRecord.createdAt) + QStringLiteral("\n\n");
    const QString you = interfaceText("you");
    const QString they = interfaceText("they");
    for (const TranscriptionBubble &bubble : m_record.transcriptionBubbles) {
        const QDateTime timestamp = m_record.createdAt.addMSecs(bubble.startMs).toLocalTime();
        text += QStringLiteral("**") + (bubble.audioSource() == AudioSource::Speaker ? they : you) + QStringLiteral("** [")
            + LocalFormat::time(timestamp) + QStringLiteral("]\n") + bubble.text
            + QStringLiteral("\n\n");
    }
    return text;
}

void RecordDetailViewModel::copyTranscription() const
{
    copyText(markdownTranscription());
}

void RecordDetailViewModel::copyText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // The clipboard pointer can be null, in which case the call does nothing.
    if (!clipboard)
        return;
    clipboard->clear();
    clipboard->setText(text);
}

bool RecordDetailViewModel::deleteRecording()
{
    if (!hasRecord())
        return false;
    QString error;
    if (!repository().deleteRecord(m_pageRecord.id, &error)) {
        qCWarning(AppLogger::general).noquote() << QStringLiteral("Failed to delete recording: %1").arg(error);
        // The page stays, and says why, where the user asked for the delete.
        m_deleteError = error.isEmpty() ? QStringLiteral("unknown error") : error;
        emit deleteErrorChanged();
        return false;
    }
    // Clears the message of an earlier failed attempt before recordDeleted is announced, so its
    // listeners do not see a stale error.
    dismissDeleteError();
    emit recordDeleted();
    return true;
}

void RecordDetailViewModel::dismissDeleteError()
{
    if (m_deleteError.isEmpty())
        return;
    m_deleteError.clear();
    emit deleteErrorChanged();
}
