// GLib headers name struct members "signals", so they come before any Qt header.
#include <libecal/libecal.h>

#include "SystemCalendarStore.h"

#include "AppLogger.h"

#include <QHash>
#include <QSet>
#include <QTimeZone>

namespace {

// Takes ownership of the GError: its message is copied into a QString before the error is freed,
// so callers must not touch it afterwards. A null error is accepted and reads as "no answer", for
// example "Calendar registry: no answer".
Error serverError(const char *what, GError *error)
{
    const QString reason = error ? QString::fromUtf8(error->message) : QStringLiteral("no answer");
    if (error)
        g_error_free(error);
    return Error {Error::Kind::Unavailable, QStringLiteral("eds"), QStringLiteral("%1: %2").arg(QLatin1String(what), reason)};
}

// Keeps a missing property apart from an empty one: null gives nullopt, "" gives an empty string.
std::optional<QString> optionalText(const gchar *text)
{
    if (!text)
        return std::nullopt;
    return QString::fromUtf8(text);
}

// For getters that hand over a newly allocated string: the text is copied, then released with
// GLib's own allocator. Null passes through as nullopt, since g_free() accepts it. Strings still
// owned by a component or source must go through optionalText() instead.
std::optional<QString> takeText(gchar *text)
{
    std::optional<QString> result = optionalText(text);
    g_free(text);
    return result;
}

// Values without a case of their own, including any the library adds later, come out as "unknown".
QString partstatText(ICalParameterPartstat status)
{
    switch (status) {
    case I_CAL_PARTSTAT_ACCEPTED: return QStringLiteral("accepted");
    case I_CAL_PARTSTAT_DECLINED: return QStringLiteral("declined");
    case I_CAL_PARTSTAT_TENTATIVE: return QStringLiteral("tentative");
    case I_CAL_PARTSTAT_NEEDSACTION: return QStringLiteral("needs-action");
    case I_CAL_PARTSTAT_DELEGATED: return QStringLiteral("delegated");
    case I_CAL_PARTSTAT_COMPLETED: return QStringLiteral("completed");
    case I_CAL_PARTSTAT_INPROCESS: return QStringLiteral("in-process");
    default: break;
    }
    return QStringLiteral("unknown");
}

/** @brief Addresses compare without their "mailto:" and letter case, as mail clients do. */
QString bareAddress(const QString &address)
{
    QString bare = address;
    // The prefix is seven characters long and is matched in any letter case, so "MAILTO:" is
    // removed too.
    if (bare.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        bare = bare.mid(7);
    return bare.toLower();
}

// Turns the four forms of an iCalendar time into local time. The order of the tests matters: a
// date has no clock time or zone, so it is taken first and becomes local midnight without any
// conversion that could move it to a neighbouring day. UTC and zoned times go through epoch
// seconds; what remains is floating.
QDateTime toDateTime(ICalTime *time)
{
    if (i_cal_time_is_date(time))
        return QDateTime(QDate(i_cal_time_get_year(time), i_cal_time_get_month(time), i_cal_time_get_day(time)), QTime(0, 0));
    if (i_cal_time_is_utc(time))
        return QDateTime::fromSecsSinceEpoch(i_cal_time_as_timet(time), Qt::UTC).toLocalTime();
    ICalTimezone *zone = i_cal_time_get_timezone(time);
    if (zone)
        return QDateTime::fromSecsSinceEpoch(i_cal_time_as_timet_with_zone(time, zone), Qt::UTC).toLocalTime();
    // A floating time means the same wall-clock time wherever the user is.
    return QDateTime(QDate(i_cal_time_get_year(time), i_cal_time_get_month(time), i_cal_time_get_day(time)),
                     QTime(i_cal_time_get_hour(time), i_cal_time_get_minute(time), i_cal_time_get_second(time)));
}

/**
 * @brief How long a connection waits for the calendar to reach its server. A calendar kept on this
 * computer (its own events, the address book's birthdays) has no server and never reports that it
 * reached one: waiting for it would only run out the whole wait, on every calendar, at every start.
 */
int connectWaitSeconds(ESource *source)
{
    const gchar *backend = nullptr;
    // The extension is checked first because e_source_get_extension() creates one that is absent.
    // A source without it leaves the backend null, which g_strcmp0() compares without crashing, so
    // it gets the ten-second wait.
    if (e_source_has_extension(source, E_SOURCE_EXTENSION_CALENDAR))
        backend = e_source_backend_get_backend_name(E_SOURCE_BACKEND(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR)));
    if (g_strcmp0(backend, "local") == 0 || g_strcmp0(backend, "contacts") == 0)
        return -1;
    return 10;
}

// What collectInstance() needs besides the occurrence itself, passed through the library's untyped
// data pointer. One is built for each calendar, all of them pointing at the same result list.
struct InstanceContext
{
    QList<SystemCalendarEntry> *entries;
    QString calendarId;
    QString calendarTitle;
    // Already in bareAddress() form, to be compared directly with attendees; empty when the
    // calendar does not tell.
    QString userAddress;
};

// Called once for each occurrence in the range, with that occurrence's own start and end, and
// appends one entry to the context's list. Returning TRUE asks for the next occurrence, so a
// component that cannot be read costs only its own entry.
gboolean collectInstance(ICalComponent *icomp, ICalTime *instanceStart, ICalTime *instanceEnd, gpointer data, GCancellable *,
                         GError **)
{
    auto *context = static_cast<InstanceContext *>(data);
    // The new component takes ownership of what it is given, while icomp still belongs to the
    // caller, hence the clone.
    ECalComponent *comp = e_cal_component_new_from_icalcomponent(i_cal_component_clone(icomp));
    if (!comp)
        return TRUE;
    SystemCalendarEntry entry;
    const QString uid = QString::fromUtf8(e_cal_component_get_uid(comp));
    entry.start = toDateTime(instanceStart);
    entry.end = toDateTime(instanceEnd);
    entry.isAllDay = i_cal_time_is_date(instanceStart);
    // The first test finds an event that carries a recurrence rule, the second a single occurrence
    // that was changed on its own and carries a recurrence id instead. Both share the series' uid.
    const bool recurring = e_cal_component_has_recurrences(comp) || e_cal_component_is_instance(comp);
    // Every occurrence of a recurring event carries the same uid; its start tells them apart.
    entry.id = recurring ? uid + QLatin1Char('#') + entry.start.toUTC().toString(Qt::ISODate) : uid;
    if (ECalComponentText *summary = e_cal_component_get_summary(comp)) {
        entry.title = optionalText(e_cal_component_text_get_value(summary));
        e_cal_component_text_free(summary);
    }
    entry.location = takeText(e_cal_component_get_location(comp));
    if (GSList *descriptions = e_cal_component_get_descriptions(comp)) {
        QStringList parts;
        for (GSList *l = descriptions; l; l = l->next)
            parts.append(QString::fromUtf8(e_cal_component_text_get_value(static_cast<ECalComponentText *>(l->data))));
        entry.notes = parts.join(QLatin1Char('\n'));
        // The list and its elements belong to this function, and the texts were copied into parts
        // above.
        g_slist_free_full(descriptions, reinterpret_cast<GDestroyNotify>(e_cal_component_text_free));
    }
    entry.url = takeText(e_cal_component_get_url(comp));
    QString organizerAddress;
    if (ECalComponentOrganizer *organizer = e_cal_component_get_organizer(comp)) {
        organizerAddress = bareAddress(QString::fromUtf8(e_cal_component_organizer_get_value(organizer)));
        e_cal_component_organizer_free(organizer);
    }
    GSList *attendees = e_cal_component_get_attendees(comp);
    for (GSList *l = attendees; l; l = l->next) {
        auto *attendee = static_cast<ECalComponentAttendee *>(l->data);
        SystemCalendarParticipant participant;
        const gchar *cn = e_cal_component_attendee_get_cn(attendee);
        if (cn && *cn)
            participant.name = QString::fromUtf8(cn);
        participant.address = QString::fromUtf8(e_cal_component_attendee_get_value(attendee));
        const QString bare = bareAddress(participant.address);
        // Without the emptiness checks, an attendee with no address would match an unknown user or
        // a missing organizer.
        participant.isCurrentUser = !context->userAddress.isEmpty() && bare == context->userAddress;
        participant.isOrganizer = !organizerAddress.isEmpty() && bare == organizerAddress;
        participant.status = partstatText(e_cal_component_attendee_get_partstat(attendee));
        entry.participants.append(participant);
    }
    g_slist_free_full(attendees, reinterpret_cast<GDestroyNotify>(e_cal_component_attendee_free));
    entry.calendarId = context->calendarId;
    entry.calendarTitle = context->calendarTitle;
    context->entries->append(entry);
    g_object_unref(comp);
    return TRUE;
}

} // namespace

// The connections kept between calls. The registry and every client in the hash hold one reference
// each, released by the store's destructor.
struct EdsCalendarStore::State
{
    ESourceRegistry *registry = nullptr;
    /** Connected clients by source uid; a connection costs a D-Bus round trip to the factory. */
    QHash<QString, ECalClient *> clients;
    /** Sources whose failure to connect was logged already: each is reported once per run. */
    QSet<QString> reportedFailures;

    // Opens the registry on first use and keeps it. A failure leaves it null, so the next call
    // tries again. The error may be null when only the yes or no matters; the GError is then freed
    // here rather than by serverError().
    bool ensureRegistry(Error *error)
    {
        if (registry)
            return true;
        GError *gerror = nullptr;
        registry = e_source_registry_new_sync(nullptr, &gerror);
        if (!registry) {
            if (error)
                *error = serverError("Calendar registry", gerror);
            else if (gerror)
                g_error_free(gerror);
            return false;
        }
        return true;
    }

    // Returns a client that stays owned by the hash, so callers must not unref it. On failure it
    // returns null and fills the error, which must not be null here. Failures are not remembered:
    // the next call tries that source again.
    ECalClient *client(ESource *source, Error *error)
    {
        const QString uid = QString::fromUtf8(e_source_get_uid(source));
        if (ECalClient *known = clients.value(uid))
            return known;
        GError *gerror = nullptr;
        EClient *connected = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, connectWaitSeconds(source), nullptr,
                                                        &gerror);
        if (!connected) {
            *error = serverError("Calendar connection", gerror);
            return nullptr;
        }
        ECalClient *cal = E_CAL_CLIENT(connected);
        // Floating times and all-day dates have no zone of their own, so the client needs the
        // user's to place them in a range. If the library does not know the system's zone name,
        // the client keeps its default.
        const QByteArray zoneId = QTimeZone::systemTimeZoneId();
        if (ICalTimezone *zone = i_cal_timezone_get_builtin_timezone(zoneId.constData()))
            e_cal_client_set_default_timezone(cal, zone);
        clients.insert(uid, cal);
        return cal;
    }
};

EdsCalendarStore::EdsCalendarStore()
    : m_state(new State)
{
}

EdsCalendarStore::~EdsCalendarStore()
{
    for (ECalClient *client : std::as_const(m_state->clients))
        g_object_unref(client);
    if (m_state->registry)
        g_object_unref(m_state->registry);
    delete m_state;
}

// May block on its first call, as it opens the registry that the other methods then reuse.
bool EdsCalendarStore::isAvailable()
{
    return m_state->ensureRegistry(nullptr);
}

Result<QList<SystemCalendarSource>> EdsCalendarStore::calendars()
{
    Error error;
    if (!m_state->ensureRegistry(&error))
        return error;
    ESource *defaultSource = e_source_registry_ref_default_calendar(m_state->registry);
    // The uid is copied out before the reference is dropped. With no default calendar it stays
    // empty, and the check below then marks no calendar as default.
    const QString defaultUid = defaultSource ? QString::fromUtf8(e_source_get_uid(defaultSource)) : QString();
    if (defaultSource)
        g_object_unref(defaultSource);
    QList<SystemCalendarSource> result;
    GList *sources = e_source_registry_list_enabled(m_state->registry, E_SOURCE_EXTENSION_CALENDAR);
    for (GList *l = sources; l; l = l->next) {
        ESource *source = E_SOURCE(l->data);
        SystemCalendarSource info;
        info.id = QString::fromUtf8(e_source_get_uid(source));
        info.title = QString::fromUtf8(e_source_get_display_name(source));
        auto *selectable = E_SOURCE_SELECTABLE(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
        info.color = takeText(e_source_selectable_dup_color(selectable)).value_or(QString());
        info.isDefault = !defaultUid.isEmpty() && info.id == defaultUid;
        result.append(info);
    }
    // The list holds a reference to each source, so both are released together, after the last use
    // of any source.
    g_list_free_full(sources, g_object_unref);
    return result;
}

// Collects the occurrences that fall between from and to across the enabled calendars, in calendar
// order and not sorted by time. With no calendar enabled, the result is an empty list and not an
// error.
Result<QList<SystemCalendarEntry>> EdsCalendarStore::entries(const QDateTime &from, const QDateTime &to)
{
    Error error;
    if (!m_state->ensureRegistry(&error))
        return error;
    QList<SystemCalendarEntry> result;
    GList *sources = e_source_registry_list_enabled(m_state->registry, E_SOURCE_EXTENSION_CALENDAR);
    // A calendar that cannot connect (its backend was removed, its account is offline) is skipped:
    // the others still show. Only when every calendar fails is the failure the answer.
    std::optional<Error> failure;
    bool anyConnected = false;
    for (GList *l = sources; l; l = l->next) {
        ESource *source = E_SOURCE(l->data);
        ECalClient *cal = m_state->client(source, &error);
        if (!cal) {
            const QString uid = QString::fromUtf8(e_source_get_uid(source));
            // Only the log message is limited to one per source; the failure still counts towards
            // the result on each call.
            if (!m_state->reportedFailures.contains(uid)) {
                m_state->reportedFailures.insert(uid);
                qCWarning(AppLogger::general).noquote() << "System calendar" << uid << "skipped:" << error.message;
            }
            // A later failure replaces an earlier one: if three calendars all fail, the third
            // one's error is returned, while a single connection among them makes the result a
            // list.
            failure = error;
            continue;
        }
        anyConnected = true;
        gchar *address = nullptr;
        QString userAddress;
        // A calendar that does not give its address leaves userAddress empty, and none of its
        // attendees is then marked as the current user.
        if (e_client_get_backend_property_sync(E_CLIENT(cal), E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS, &address, nullptr, nullptr))
            userAddress = bareAddress(takeText(address).value_or(QString()));
        // The context may live on the stack and point at result because the synchronous call below
        // makes all its callbacks before it returns.
        InstanceContext context {&result, QString::fromUtf8(e_source_get_uid(source)),
                                 QString::fromUtf8(e_source_get_display_name(source)), userAddress};
        // The range's end is exclusive for us; the server's is inclusive, hence one second less.
        e_cal_client_generate_instances_sync(cal, time_t(from.toSecsSinceEpoch()), time_t(to.toSecsSinceEpoch() - 1), nullptr,
                                             collectInstance, &context);
    }
    g_list_free_full(sources, g_object_unref);
    if (failure && !anyConnected)
        return *failure;
    return result;
}
