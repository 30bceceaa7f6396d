/*
 * Feeds the calendar screen from the calendar service and the saved recordings. load() runs a
 * chain of futures: permission check, fetch of the window, then classification of one event after
 * another, and finishLoad() closes it by opening the initial event. The getters compute their rows
 * and maps afresh from the stored events, the selection and the classified types, so whoever
 * changes that state must emit the matching signals afterwards. A generation number shared by the
 * steps of the chain lets a newer load() overtake an older one.
 */
#include "CalendarScreenModel.h"

#include "CalendarService.h"
#include "LanguageManager.h"
#include "LocalFormat.h"
#include "RecordsRepository.h"

#include <QLocale>

CalendarScreenModel::CalendarScreenModel(QObject *parent)
    : QObject(parent)
    , m_selectedDate(QDate::currentDate())
{
    connect(&repository(), &RecordsRepository::recordsChanged, this, &CalendarScreenModel::detailChanged);
    // dates, times and durations in the new interface language
    connect(&LanguageManager::shared(), &LanguageManager::currentLanguageChanged, this, [this] {
        // eventsChanged() is left out because the event days are ISO text, which is the same in
        // every language.
        emit selectedDateChanged();
        emit rowsChanged();
        emit detailChanged();
    });
}

// A service that was set is held by a QPointer, so once it is destroyed the calls fall back to the
// shared one instead of a dangling pointer.
CalendarService &CalendarScreenModel::service() const
{
    return m_service ? *m_service : CalendarService::shared();
}

RecordsRepository &CalendarScreenModel::repository() const
{
    return m_repository ? *m_repository : RecordsRepository::shared();
}

// Stores the id without opening anything; finishLoad() looks it up, so it has to be set before the
// load ends to take effect in that load.
void CalendarScreenModel::setInitialEventId(const QString &id)
{
    if (id == m_initialEventId)
        return;
    m_initialEventId = id;
    emit initialEventIdChanged();
}

QString CalendarScreenModel::selectedWeekday() const
{
    return QLocale().dayName(m_selectedDate.dayOfWeek(), QLocale::LongFormat).toUpper();
}

QString CalendarScreenModel::selectedDateText() const
{
    return LocalFormat::dayMonthYear(m_selectedDate);
}

void CalendarScreenModel::load()
{
    // Loads overlap (a calendar connected or disconnected while one runs, a retry): an older one
    // may answer last, with the events of a calendar that is gone by now.
    const quint64 generation = ++m_loadGeneration;
    // A load that starts while another runs finds the flag already set, so overlapping loads show
    // as one loading phase, ended by the newest in finishLoad().
    if (!m_isLoading) {
        m_isLoading = true;
        emit isLoadingChanged();
    }
    // The fetch waits for the check because the check may connect the system calendar, and the
    // service asks just the providers connected at that moment.
    service().checkPermissionStatus().then(this, [this, generation] {
        // Tested again after each wait: with loads 1 and 2 started, the counter is 2 and the
        // answers to load 1 are dropped here or below.
        if (generation != m_loadGeneration)
            return;
        // On 15 March this asks for 15 February to 15 May, at the current time of day.
        const QDateTime now = QDateTime::currentDateTime();
        service().fetchEvents(now.addMonths(-1), now.addMonths(2)).then(this, [this, generation](const QList<CalendarEvent> &events) {
            if (generation != m_loadGeneration)
                return;
            m_events = events;
            emit eventsChanged();
            emit rowsChanged();
            classifyFrom(0, events, generation);
        });
    });
}

// Walks the list by calling itself from each answer, so one classification runs at a time per
// load. Events whose id already has a type are skipped, which makes a reload cheap. With three
// events of which the first and last are known, index goes from 0 to 1, classifies, resumes at 2,
// skips to 3 and finishes. The list is passed by value, so a later load replacing m_events does
// not disturb the walk.
void CalendarScreenModel::classifyFrom(int index, QList<CalendarEvent> events, quint64 generation)
{
    if (generation != m_loadGeneration)
        return;
    while (index < events.size() && m_classifiedTypes.contains(events.at(index).id))
        ++index;
    if (index >= events.size()) {
        finishLoad();
        return;
    }
    const CalendarEvent event = events.at(index);
    service().classifyEvent(event).then(this, [this, index, events, generation, id = event.id](const MeetingContext &context) {
        // Stored before the generation is tested again: the type belongs to the event id, so the
        // answer to an overtaken load still saves the newer one a request.
        m_classifiedTypes.insert(id, context.type);
        emit rowsChanged();
        if (m_selectedEvent && m_selectedEvent->id == id)
            emit detailChanged();
        classifyFrom(index + 1, events, generation);
    });
}

// Reached by the latest load alone, since classifyFrom() returns early for the others. An initial
// id that is not among the events leaves the selection as it was, and loaded() is emitted all the
// same.
void CalendarScreenModel::finishLoad()
{
    m_isLoading = false;
    emit isLoadingChanged();
    if (!m_initialEventId.isEmpty()) {
        for (const CalendarEvent &event : std::as_const(m_events)) {
            if (event.id == m_initialEventId) {
                m_selectedEvent = event;
                // The day moves along with the event, so the rows shown are those of the day it
                // starts on. Both are set before the first signal, so that no listener reads a
                // half-changed selection.
                m_selectedDate = event.startDate.toLocalTime().date();
                emit selectedDateChanged();
                emit rowsChanged();
                emit selectedEventChanged();
                emit detailChanged();
                break;
            }
        }
    }
    emit loaded();
}

QList<CalendarEvent> CalendarScreenModel::sortedByStart(QList<CalendarEvent> events)
{
    std::stable_sort(events.begin(), events.end(),
                     [](const CalendarEvent &a, const CalendarEvent &b) { return a.startDate < b.startDate; });
    return events;
}

QVariantList CalendarScreenModel::dayRows() const
{
    QList<CalendarEvent> day;
    for (const CalendarEvent &event : m_events) {
        // Goes by the local start day alone: an event from 23:30 to 00:30 is listed under the
        // first day and not the second.
        if (event.startDate.toLocalTime().date() == m_selectedDate)
            day.append(event);
    }
    QVariantList rows;
    for (const CalendarEvent &event : sortedByStart(day)) {
        rows.append(QVariantMap {
            {QStringLiteral("id"), event.id},
            // one elided line: the start of a title of any length is all it can show
            {QStringLiteral("title"), MeetingContext::boundedTitle(event.title)},
            {QStringLiteral("startTime"), timeOnly(event.startDate)},
            {QStringLiteral("endTime"), timeOnly(event.endDate)},
            {QStringLiteral("attendeeCount"), event.attendeeCount()},
            {QStringLiteral("location"), event.locationText()},
            {QStringLiteral("providerId"), event.providerId},
            {QStringLiteral("duration"), event.formattedDuration()},
            {QStringLiteral("meetingType"), typeOf(event.id)},
            {QStringLiteral("isSelected"), m_selectedEvent && m_selectedEvent->id == event.id},
        });
    }
    return rows;
}

// Each day appears once, in the order of the loaded events.
QStringList CalendarScreenModel::eventDays() const
{
    QStringList days;
    for (const CalendarEvent &event : m_events) {
        const QString day = event.startDate.toLocalTime().date().toString(Qt::ISODate);
        if (!days.contains(day))
            days.append(day);
    }
    return days;
}

// Reads the copy held in m_selectedEvent, so the detail survives a reload that no longer contains
// the event. Without a selection the map is empty.
QVariantMap CalendarScreenModel::detail() const
{
    if (!m_selectedEvent)
        return {};
    const CalendarEvent &event = *m_selectedEvent;
    QVariantList attendees;
    for (const Attendee &attendee : event.attendees) {
        attendees.append(QVariantMap {{QStringLiteral("displayName"), attendee.displayName()},
                                      {QStringLiteral("initials"), attendee.initials()},
                                      {QStringLiteral("email"), attendee.emailText()},
                                      {QStringLiteral("isOrganizer"), attendee.isOrganizer}});
    }
    return QVariantMap {
        {QStringLiteral("id"), event.id},
        {QStringLiteral("title"), event.title},
        {QStringLiteral("location"), event.locationText()},
        {QStringLiteral("dateText"), LocalFormat::weekdayDayMonthYear(event.startDate.toLocalTime().date())},
        {QStringLiteral("timeText"), timeOnly(event.startDate) + QStringLiteral(" - ") + timeOnly(event.endDate)},
        {QStringLiteral("duration"), event.formattedDuration()},
        {QStringLiteral("notes"), event.notesText()},
        {QStringLiteral("attendees"), attendees},
        {QStringLiteral("meetingType"), typeOf(event.id)},
    };
}

// Matches recordings by the event id they were saved with and keeps the repository's order.
QVariantList CalendarScreenModel::relatedRecordings() const
{
    QVariantList list;
    if (!m_selectedEvent)
        return list;
    for (const VoiceRecord &record : repository().records()) {
        if (record.eventId && *record.eventId == m_selectedEvent->id)
            list.append(QVariantMap {{QStringLiteral("id"), record.id},
                                     {QStringLiteral("title"), record.title},
                                     {QStringLiteral("duration"), record.formattedDuration()}});
    }
    return list;
}

// Text that is no ISO date changes nothing. The selected event stays selected even when it lies on
// another day.
void CalendarScreenModel::selectDate(const QString &iso)
{
    const QDate date = QDate::fromString(iso, Qt::ISODate);
    if (!date.isValid())
        return;
    m_selectedDate = date;
    emit selectedDateChanged();
    emit rowsChanged();
}

// Searches the loaded events; an unknown id keeps the current selection. Unlike finishLoad(), it
// leaves the selected day alone.
void CalendarScreenModel::selectEvent(const QString &id)
{
    for (const CalendarEvent &event : std::as_const(m_events)) {
        if (event.id == id) {
            m_selectedEvent = event;
            emit selectedEventChanged();
            emit rowsChanged();
            emit detailChanged();
            return;
        }
    }
}

void CalendarScreenModel::clearSelection()
{
    m_selectedEvent.reset();
    emit selectedEventChanged();
    emit rowsChanged();
    emit detailChanged();
}

// Without a selection the QVariant is invalid, which QML sees as undefined.
QVariant CalendarScreenModel::selectedEventValue() const
{
    return m_selectedEvent ? QVariant::fromValue(*m_selectedEvent) : QVariant();
}

QString CalendarScreenModel::typeOf(const QString &eventId) const
{
    return MeetingTypes::rawValue(m_classifiedTypes.value(eventId, MeetingType::Unknown));
}
