/*
 * Builds the Error values that calendar back ends answer with and tests them by code. The calendar
 * service branches on the code through is() and puts the message in its log.
 */
#include "CalendarProvider.h"

namespace CalendarProviderError {

Error fetchFailed(const QString &underlying)
{
    // The cause goes into the message alone; the code stays fixed, so is() matches whatever went
    // wrong.
    return Error {Error::Kind::Network, QLatin1String(fetchFailedCode), QStringLiteral("Failed to fetch events: ") + underlying};
}

Error accessDenied()
{
    return Error {Error::Kind::Unavailable, QLatin1String(accessDeniedCode), QStringLiteral("Calendar access was denied")};
}

Error accessRestricted()
{
    return Error {Error::Kind::Unavailable, QLatin1String(accessRestrictedCode), QStringLiteral("Calendar access is restricted")};
}

Error notAvailable()
{
    return Error {Error::Kind::Unavailable, QLatin1String(notAvailableCode), QStringLiteral("Calendar service is not available")};
}

Error invalidDateRange()
{
    return Error {Error::Kind::InvalidInput, QLatin1String(invalidDateRangeCode), QStringLiteral("Invalid date range specified")};
}

// Compares characters, not pointers, and is case-sensitive.
bool is(const Error &error, const char *code)
{
    return error.code == QLatin1String(code);
}

} // namespace CalendarProviderError
