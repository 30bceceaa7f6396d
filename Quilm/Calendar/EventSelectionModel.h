#pragma once

#include "CalendarEvent.h"
#include "MeetingType.h"
#include "MeetingTypeClassifier.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <optional>
#include <QtQml/qqmlregistration.h>

#include "CalendarService.h"

/**
 * @brief The logic of the event picker at recording start. The offered events (the first three)
 * are shown at once; their meeting types are classified one after another and each row shows its
 * type when it comes (a type the quick title rules give at once, at once). Choosing a row never
 * waits for the language model, so the recording starts while the meeting starts: its context
 * takes the type classified for the row, or, while that is still on its way, the type the rules
 * give without the model. Only the first choice counts: a second tap must not start a second capture.
 */
class EventSelectionModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /** @brief The offered events (CalendarEvent values). */
    Q_PROPERTY(QVariantList events READ events WRITE setEvents NOTIFY eventsChanged)
    /**
     * @brief One map per shown row: id, title, timeRange, timeStatus, statusColor, attendeeCount,
     * meetingType ("unknown" until known) and isTypeKnown.
     */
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

    /** @brief Reports the row's meeting context through selected(), without waiting for the model. */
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
    /** @brief The classified type of @p event, or the one the quick title rules give; none while unknown. */
    [[nodiscard]] std::optional<MeetingClassification> knownClassification(const CalendarEvent &event) const;

    QVariantList m_events;
    QHash<QString, MeetingClassification> m_classified;
    bool m_isClassifying = true;
    bool m_hasChosen = false;
    quint64 m_generation = 0;
    QPointer<CalendarService> m_service;
};
