#pragma once

#include "CalendarEventSource.h"

#include <QFuture>

/** @brief A calendar with fixed events near now and a switchable access grant; notes each fetch's window. */
class FakeCalendarSource : public CalendarEventSource
{
public:
    bool authorized = true;
    QVariantList events;
    QUrl pickerView;
    /** @brief The upcoming-minutes window of every fetch, in order. */
    QList<int> fetches;

    [[nodiscard]] bool isAuthorized() const override { return authorized; }
    QFuture<QVariantList> fetchNearbyEvents(int upcomingMinutes) override
    {
        fetches << upcomingMinutes;
        return QtFuture::makeReadyFuture(events);
    }
    [[nodiscard]] QUrl eventPickerView() const override { return pickerView; }
};
