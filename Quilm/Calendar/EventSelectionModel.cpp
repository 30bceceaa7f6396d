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
    m_classifiedTypes.clear();
    m_isClassifying = true;
    emit eventsChanged();
    emit isClassifyingChanged();
    emit rowsChanged();
    classifyFrom(0, ++m_generation);
}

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
        if (generation != m_generation)
            return;
        m_classifiedTypes.insert(id, context.type);
        classifyFrom(index + 1, generation);
    });
}

QVariantList EventSelectionModel::rows() const
{
    if (m_isClassifying)
        return {};
    const QDateTime now = QDateTime::currentDateTime();
    QVariantList rows;
    for (const CalendarEvent &event : shownEvents()) {
        rows.append(QVariantMap {
            {QStringLiteral("id"), event.id},
            {QStringLiteral("title"), event.title},
            {QStringLiteral("timeRange"), event.formattedTimeRange()},
            {QStringLiteral("timeStatus"), timeStatus(event, now)},
            {QStringLiteral("statusColor"), statusColor(event, now)},
            {QStringLiteral("attendeeCount"), event.attendeeCount()},
            {QStringLiteral("meetingType"), MeetingTypes::rawValue(m_classifiedTypes.value(event.id, MeetingType::Unknown))},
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
    service().classifyEvent(events.at(row)).then(this, [this](const MeetingContext &context) {
        emit selected(QVariant::fromValue(context));
    });
}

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
    const qint64 minutes = now.secsTo(event.startDate) / 60;
    if (minutes > 0)
        return language.localized(QStringLiteral("in_minutes")).arg(LocalFormat::number(double(minutes)));
    return language.localized(QStringLiteral("happening_now"));
}

QString EventSelectionModel::statusColor(const CalendarEvent &event, const QDateTime &now)
{
    if (event.isCurrentlyActive(now))
        return QStringLiteral("green");
    const qint64 minutes = now.secsTo(event.startDate) / 60;
    return minutes <= 5 ? QStringLiteral("orange") : QStringLiteral("blue");
}
