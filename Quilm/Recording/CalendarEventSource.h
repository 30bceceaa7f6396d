#pragma once

#include <QFuture>
#include <QUrl>
#include <QVariantList>

/**
 * @brief What the recording control panel needs of the calendar: whether calendar access is granted
 * and the events near the start of a recording.
 *
 * The panel only stores the events and hands them to the event picker, so they travel as opaque
 * values. Without a source the panel starts every recording without a meeting context.
 */
class CalendarEventSource
{
public:
    virtual ~CalendarEventSource() = default;

    /** @brief True when the user has granted calendar access. */
    [[nodiscard]] virtual bool isAuthorized() const = 0;
    /**
     * @brief Events in progress or starting within @p upcomingMinutes, in-progress ones first, then
     * by start. Never fails: an empty list when there is none.
     */
    virtual QFuture<QVariantList> fetchNearbyEvents(int upcomingMinutes) = 0;
    /**
     * @brief The QML file of the event picker: an item with an `events` list and the signals
     * `selected(var context)` and `skipped()`. Empty for none.
     */
    [[nodiscard]] virtual QUrl eventPickerView() const { return {}; }
};
