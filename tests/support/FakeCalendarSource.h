#pragma once

#include "CalendarEventSource.h"

#include <QFuture>
#include <QPromise>

#include <memory>

/** @brief A calendar with fixed events near now and a switchable access grant; notes each fetch's window. */
class FakeCalendarSource : public CalendarEventSource
{
public:
    bool authorized = true;
    QVariantList events;
    QUrl pickerView;
    /** @brief The upcoming-minutes window of every fetch, in order. */
    QList<int> fetches;
    /** @brief False: a fetch never answers, as a calendar server that hangs. */
    bool answers = true;
    QList<std::shared_ptr<QPromise<QVariantList>>> unanswered;

    [[nodiscard]] bool isAuthorized() const override { return authorized; }
    QFuture<QVariantList> fetchNearbyEvents(int upcomingMinutes) override
    {
        fetches << upcomingMinutes;
        if (answers)
            return QtFuture::makeReadyFuture(events);
        auto promise = std::make_shared<QPromise<QVariantList>>();
        promise->start();
        unanswered << promise;
        return promise->future();
    }
    [[nodiscard]] QUrl eventPickerView() const override { return pickerView; }
};
