#pragma once

#include "CalendarEvent.h"
#include "MeetingType.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "CalendarService.h"

/**
 * @brief The logic of the event picker at recording start: classifies the first three offered
 * events one after another for their rows, and turns a chosen row into its freshly classified
 * meeting context. Only the first choice counts: a second tap must not start a second capture.
 */
class EventSelectionModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /** @brief The offered events (CalendarEvent values). */
    Q_PROPERTY(QVariantList events READ events WRITE setEvents NOTIFY eventsChanged)
    /** @brief One map per shown row: id, title, timeRange, timeStatus, statusColor, attendeeCount, meetingType. */
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(bool isClassifying READ isClassifying NOTIFY isClassifyingChanged)
    /** @brief A row was chosen; later taps are ignored. */
    Q_PROPERTY(bool hasChosen READ hasChosen NOTIFY hasChosenChanged)

public:
    static constexpr int maxShownEvents = 3;

    explicit EventSelectionModel(QObject *parent = nullptr);

    [[nodiscard]] QVariantList events() const { return m_events; }
    void setEvents(const QVariantList &events);
    [[nodiscard]] QVariantList rows() const;
    [[nodiscard]] bool isClassifying() const { return m_isClassifying; }
    [[nodiscard]] bool hasChosen() const { return m_hasChosen; }
    /** @brief Classifies with @p service instead of the shared one. */
    void setService(CalendarService *service) { m_service = service; }

    /** @brief Classifies the row's event afresh and reports its meeting context through selected(). */
    Q_INVOKABLE void choose(int row);
    /** @brief Reports skipped() at once; also during the classification pass. */
    Q_INVOKABLE void skip();

    /** @brief "happening_now" or "in_minutes" with the whole minutes to the start, against @p now. */
    [[nodiscard]] static QString timeStatus(const CalendarEvent &event, const QDateTime &now);
    /** @brief "green" while running, "orange" up to 5 minutes ahead (or ended), "blue" further ahead. */
    [[nodiscard]] static QString statusColor(const CalendarEvent &event, const QDateTime &now);

signals:
    void eventsChanged();
    void rowsChanged();
    void isClassifyingChanged();
    void hasChosenChanged();
    /** @brief @p context is a MeetingContext. */
    void selected(const QVariant &context);
    void skipped();

private:
    [[nodiscard]] CalendarService &service() const;
    void classifyFrom(int index, quint64 generation);
    [[nodiscard]] QList<CalendarEvent> shownEvents() const;

    QVariantList m_events;
    QHash<QString, MeetingType> m_classifiedTypes;
    bool m_isClassifying = true;
    bool m_hasChosen = false;
    quint64 m_generation = 0;
    QPointer<CalendarService> m_service;
};
