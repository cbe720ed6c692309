#include "platform/gtk/notifier_gtk.h"

#include <string>

#include <libnotify/notify.h>

#include "core/text.h"
#include "platform/app_config.h"

namespace platform::gtk {

namespace {

// A server that reads markup in bodies would otherwise render tags and entities of the text it is given.
bool server_reads_body_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* cap = caps; cap; cap = cap->next)
        markup = markup || g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0;
    g_list_free_full(caps, g_free);
    return markup;
}

core::Result<void> show(const std::string& title, const std::string& body) {
    if (!notify_is_initted() && !notify_init(std::string(config::kProductName).c_str()))
        return core::fail("show notification: notifications are unavailable");
    std::string shown_body = body;
    if (server_reads_body_markup()) {
        gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
        shown_body = escaped;
        g_free(escaped);
    }
    NotifyNotification* notification = notify_notification_new(title.c_str(), shown_body.c_str(), nullptr);
    GError* error = nullptr;
    const bool shown = notify_notification_show(notification, &error);
    g_object_unref(notification);
    if (!shown) {
        std::string text = error ? error->message : "unknown error";
        if (error)
            g_error_free(error);
        return core::fail("show notification: " + text);
    }
    return {};
}

} // namespace

core::Result<void> LibnotifyNotifier::notify(std::string_view title, std::string_view body) {
    // The notification service takes UTF-8 only.
    std::string title_text = core::text::decode_lossy(title);
    std::string body_text = core::text::decode_lossy(body);
    if (m_main_thread.is_current())
        return show(title_text, body_text);
    m_main_thread.post(
        [title = std::move(title_text), body = std::move(body_text)] { (void)show(title, body); });
    return {};
}

} // namespace platform::gtk
