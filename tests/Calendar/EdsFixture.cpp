#include <libecal/libecal.h>

#include "EdsFixture.h"

namespace {

std::string takeError(GError *error)
{
    std::string text = error ? error->message : "unknown failure";
    if (error)
        g_error_free(error);
    return text;
}

} // namespace

EdsFixture::~EdsFixture()
{
    remove();
}

std::string EdsFixture::create(const std::string &name, const std::string &backend, const std::string &owner)
{
    GError *error = nullptr;
    auto *registry = e_source_registry_new_sync(nullptr, &error);
    if (!registry)
        return "registry: " + takeError(error);
    m_registry = registry;
    ESource *source = e_source_new(nullptr, nullptr, &error);
    if (!source)
        return "source: " + takeError(error);
    m_source = source;
    e_source_set_display_name(source, name.c_str());
    e_source_set_parent(source, "local-stub");
    e_source_backend_set_backend_name(E_SOURCE_BACKEND(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR)), backend.c_str());
    if (!owner.empty())
        e_source_local_set_email_address(E_SOURCE_LOCAL(e_source_get_extension(source, E_SOURCE_EXTENSION_LOCAL_BACKEND)), owner.c_str());
    if (!e_source_registry_commit_source_sync(registry, source, nullptr, &error))
        return "commit: " + takeError(error);
    m_uid = e_source_get_uid(source);
    if (backend != "local")
        return {};
    // The calendar factory hears of the new source from its own registry, a moment after the
    // commit returns; until then it answers that it has no such source. A calendar on this computer
    // never reports that it reached a server: the connection does not wait for that (a wait of 30 s
    // ran out whole at each set-up, as the application's own store knows).
    const gint64 giveUp = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
    EClient *client = nullptr;
    while (!(client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, -1, nullptr, &error))) {
        const bool notYetKnown = error && g_strrstr(error->message, "No such source");
        if (!notYetKnown || g_get_monotonic_time() > giveUp)
            return "connect: " + takeError(error);
        g_clear_error(&error);
        g_usleep(200 * 1000);
    }
    m_client = client;
    return {};
}

std::string EdsFixture::addEvent(const std::string &vevent)
{
    ICalComponent *component = i_cal_component_new_from_string(vevent.c_str());
    if (!component)
        return "unparsable event";
    GError *error = nullptr;
    gchar *uid = nullptr;
    const bool created = e_cal_client_create_object_sync(E_CAL_CLIENT(m_client), component, E_CAL_OPERATION_FLAG_NONE, &uid, nullptr, &error);
    g_object_unref(component);
    g_free(uid);
    return created ? std::string() : "create: " + takeError(error);
}

void EdsFixture::remove()
{
    if (m_client) {
        g_object_unref(static_cast<EClient *>(m_client));
        m_client = nullptr;
    }
    if (m_registry && !m_uid.empty()) {
        if (ESource *live = e_source_registry_ref_source(static_cast<ESourceRegistry *>(m_registry), m_uid.c_str())) {
            e_source_remove_sync(live, nullptr, nullptr);
            g_object_unref(live);
        }
        m_uid.clear();
    }
    if (m_source) {
        g_object_unref(static_cast<ESource *>(m_source));
        m_source = nullptr;
    }
    if (m_registry) {
        g_object_unref(static_cast<ESourceRegistry *>(m_registry));
        m_registry = nullptr;
    }
}
