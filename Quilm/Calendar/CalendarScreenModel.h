#pragma once

#include "CalendarEvent.h"
#include "MeetingType.h"

#include <QDate>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "CalendarService.h"
#include "RecordsRepository.h"

/**
 * @brief The state of the calendar screen: the loaded window (one month back, two ahead), the
 * classified type of each event, the selected day and event, the day's rows, the selected event's
 * detail and its related recordings. Made afresh each time the screen is shown.
 */
class CalendarScreenModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /** @brief An event id to open once the events are loaded. */
    Q_PROPERTY(QString initialEventId READ initialEventId WRITE setInitialEventId NOTIFY initialEventIdChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    /** @brief "yyyy-MM-dd". */
    Q_PROPERTY(QString selectedDate READ selectedDate NOTIFY selectedDateChanged)
    /** @brief The selected day's weekday, upper-cased, in the system locale. */
    Q_PROPERTY(QString selectedWeekday READ selectedWeekday NOTIFY selectedDateChanged)
    /** @brief The selected day with its full month and year, in the language's day and month order. */
    Q_PROPERTY(QString selectedDateText READ selectedDateText NOTIFY selectedDateChanged)
    /** @brief Rows of the events starting on the selected day, by start (stable). */
    Q_PROPERTY(QVariantList dayRows READ dayRows NOTIFY rowsChanged)
    /** @brief The days ("yyyy-MM-dd") on which a loaded event starts. */
    Q_PROPERTY(QStringList eventDays READ eventDays NOTIFY eventsChanged)
    Q_PROPERTY(bool hasSelectedEvent READ hasSelectedEvent NOTIFY selectedEventChanged)
    /** @brief The selected event's detail: title, location, dateText, timeText, duration, notes, attendees, meetingType. */
    Q_PROPERTY(QVariantMap detail READ detail NOTIFY detailChanged)
    /** @brief Saved recordings started from the selected event, newest first: id, title, duration. */
    Q_PROPERTY(QVariantList relatedRecordings READ relatedRecordings NOTIFY detailChanged)

public:
    explicit CalendarScreenModel(QObject *parent = nullptr);

    [[nodiscard]] QString initialEventId() const { return m_initialEventId; }
    void setInitialEventId(const QString &id);
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    [[nodiscard]] QString selectedDate() const { return m_selectedDate.toString(Qt::ISODate); }
    [[nodiscard]] QString selectedWeekday() const;
    [[nodiscard]] QString selectedDateText() const;
    [[nodiscard]] QVariantList dayRows() const;
    [[nodiscard]] QStringList eventDays() const;
    [[nodiscard]] bool hasSelectedEvent() const { return m_selectedEvent.has_value(); }
    [[nodiscard]] QVariantMap detail() const;
    [[nodiscard]] QVariantList relatedRecordings() const;
    [[nodiscard]] QList<CalendarEvent> events() const { return m_events; }
    [[nodiscard]] std::optional<CalendarEvent> selectedEvent() const { return m_selectedEvent; }

    void setService(CalendarService *service) { m_service = service; }
    void setRepository(RecordsRepository *repository) { m_repository = repository; }

    /** @brief Checks the permission, loads the window, classifies every event, then opens the initial event. */
    Q_INVOKABLE void load();
    Q_INVOKABLE void selectDate(const QString &iso);
    Q_INVOKABLE void selectEvent(const QString &id);
    Q_INVOKABLE void clearSelection();
    /** @brief The selected event (a CalendarEvent) for the start of a recording. */
    [[nodiscard]] Q_INVOKABLE QVariant selectedEventValue() const;
    /** @brief The classified type's raw value, "unknown" while unclassified. */
    [[nodiscard]] Q_INVOKABLE QString typeOf(const QString &eventId) const;

    /** @brief @p events ordered by start, equal starts in the given order. */
    [[nodiscard]] static QList<CalendarEvent> sortedByStart(QList<CalendarEvent> events);

signals:
    void initialEventIdChanged();
    void isLoadingChanged();
    void selectedDateChanged();
    void rowsChanged();
    void eventsChanged();
    void selectedEventChanged();
    void detailChanged();
    /** @brief The load, the classification pass and the initial selection are done. */
    void loaded();

private:
    [[nodiscard]] CalendarService &service() const;
    [[nodiscard]] RecordsRepository &repository() const;
    void classifyFrom(int index, QList<CalendarEvent> events, quint64 generation);
    void finishLoad();

    QString m_initialEventId;
    bool m_isLoading = false;
    /** Counts the loads: only the latest one's answer is shown, and only it ends the loading. */
    quint64 m_loadGeneration = 0;
    QDate m_selectedDate;
    QList<CalendarEvent> m_events;
    QHash<QString, MeetingType> m_classifiedTypes;
    std::optional<CalendarEvent> m_selectedEvent;
    QPointer<CalendarService> m_service;
    QPointer<RecordsRepository> m_repository;
};
