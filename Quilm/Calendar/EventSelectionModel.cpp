/*
 * Feeds the event picker: it turns the offered events into rows, improves their meeting types in
 * the background and reports a single choice or skip. Setting events starts a pass that classifies
 * them one by one, each result refreshing the rows. A generation number ties every pass to the
 * event list it began with, so a new list or a choice makes late answers harmless. Rows and the
 * final context read types through the same lookup, which prefers a classified result to the quick
 * rules.
 */
#include "EventSelectionModel.h"

#include "CalendarService.h"
#include "LanguageManager.h"
#include "LocalFormat.h"

EventSelectionModel::EventSelectionModel(QObject *parent)
    : QObject(parent)
{
}

CalendarService &EventSelectionModel::service() const
{
    return m_service ? *m_service : CalendarService::shared();
}

// Values that are not events are skipped before the limit counts, so an event, a string and three
// more events give the first, third and fourth values. Row numbers refer to this filtered list,
// not to m_events.
QList<CalendarEvent> EventSelectionModel::shownEvents() const
{
    QList<CalendarEvent> events;
    for (const QVariant &value : m_events) {
        if (events.size() == maxShownEvents)
            break;
        if (value.canConvert<CalendarEvent>())
            events.append(value.value<CalendarEvent>());
    }
    return events;
}

void EventSelectionModel::setEvents(const QVariantList &events)
{
    m_events = events;
    m_classified.clear();
    m_isClassifying = true;
    emit eventsChanged();
    emit isClassifyingChanged();
    emit rowsChanged();
    // Raising the generation strands a pass still running for the old list. With no usable events
    // the call ends at once and lowers the flag raised above.
    classifyFrom(0, ++m_generation);
}

// Each answer starts the next index, so at most one classification per pass is under way.
void EventSelectionModel::classifyFrom(int index, quint64 generation)
{
    if (generation != m_generation)
        return;
    const QList<CalendarEvent> events = shownEvents();
    if (index >= events.size()) {
        m_isClassifying = false;
        emit isClassifyingChanged();
        emit rowsChanged();
        return;
    }
    const CalendarEvent event = events.at(index);
    service().classifyEvent(event).then(this, [this, index, generation, id = event.id](const MeetingContext &context) {
        // Checked again because the list may have been replaced, or a row chosen, while the answer
        // was on its way.
        if (generation != m_generation)
            return;
        // Keyed by event id, so events with equal ids share one result. An unknown type is stored
        // as well and from then on takes precedence over the quick rules.
        m_classified.insert(id, MeetingClassification {context.type, context.confidence});
        emit rowsChanged();
        classifyFrom(index + 1, generation);
    });
}

std::optional<MeetingClassification> EventSelectionModel::knownClassification(const CalendarEvent &event) const
{
    if (const auto found = m_classified.constFind(event.id); found != m_classified.cend())
        return *found;
    return MeetingTypeClassifier::quickClassification(event.title, int(event.attendees.size()));
}

QVariantList EventSelectionModel::rows() const
{
    // Read once, so all rows are judged against the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    QVariantList rows;
    for (const CalendarEvent &event : shownEvents()) {
        const std::optional<MeetingClassification> known = knownClassification(event);
        rows.append(QVariantMap {
            {QStringLiteral("id"), event.id},
            {QStringLiteral("title"), MeetingContext::boundedTitle(event.title)},
            {QStringLiteral("timeRange"), event.formattedTimeRange()},
            {QStringLiteral("timeStatus"), timeStatus(event, now)},
            {QStringLiteral("statusColor"), statusColor(event, now)},
            {QStringLiteral("attendeeCount"), event.attendeeCount()},
            {QStringLiteral("meetingType"), MeetingTypes::rawValue(known ? known->type : MeetingType::Unknown)},
            {QStringLiteral("isTypeKnown"), known.has_value()},
        });
    }
    return rows;
}

void EventSelectionModel::choose(int row)
{
    const QList<CalendarEvent> events = shownEvents();
    if (m_hasChosen || row < 0 || row >= events.size())
        return;
    m_hasChosen = true;
    emit hasChosenChanged();
    // The classifications still to come no longer matter.
    ++m_generation;
    const CalendarEvent &event = events.at(row);
    const int attendees = int(event.attendees.size());
    const MeetingClassification classification =
        knownClassification(event).value_or(MeetingTypeClassifier::fallbackClassification(event.title, attendees));
    // Built before the signal is queued, so a later change of the events cannot alter what is
    // reported.
    const QVariant context = QVariant::fromValue(CalendarService::meetingContext(event, classification));
    // Reported from the event loop, as the host closes the picker in its handler.
    QMetaObject::invokeMethod(this, [this, context] { emit selected(context); }, Qt::QueuedConnection);
}

// Shares the flag with choose(): whichever comes first wins, and the other then does nothing.
void EventSelectionModel::skip()
{
    if (m_hasChosen)
        return;
    m_hasChosen = true;
    emit hasChosenChanged();
    emit skipped();
}

QString EventSelectionModel::timeStatus(const CalendarEvent &event, const QDateTime &now)
{
    const LanguageManager &language = LanguageManager::shared();
    if (event.isCurrentlyActive(now))
        return language.localized(QStringLiteral("happening_now"));
    // Whole minutes, cut toward zero: 90 seconds ahead shows 1, while 59 seconds gives 0 and reads
    // as happening now, as does an event already over.
    const qint64 minutes = now.secsTo(event.startDate) / 60;
    if (minutes > 0)
        return language.localized(QStringLiteral("in_minutes")).arg(LocalFormat::number(double(minutes)));
    return language.localized(QStringLiteral("happening_now"));
}

QString EventSelectionModel::statusColor(const CalendarEvent &event, const QDateTime &now)
{
    if (event.isCurrentlyActive(now))
        return QStringLiteral("green");
    // The same cut applies: 5 minutes 59 seconds counts as 5 and is orange, 6 minutes is blue.
    const qint64 minutes = now.secsTo(event.startDate) / 60;
    return minutes <= 5 ? QStringLiteral("orange") : QStringLiteral("blue");
}
