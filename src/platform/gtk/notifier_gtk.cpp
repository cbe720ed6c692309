/*
 * Shows desktop notifications by calling the freedesktop notification service over the session
 * bus, without blocking the caller. Requests move to the main thread, where the object's state is
 * kept without a lock. The first request triggers a lookup of the bus and then a question about
 * the server's capabilities; requests arriving meanwhile wait in a queue. Once the answer is in,
 * they are sent in order and later ones go straight out. If either step fails, the queue is failed
 * and the next request starts over.
 */
#include "platform/gtk/notifier_gtk.h"

#include <memory>
#include <utility>

#include "core/text.h"
#include "platform/app_config.h"

namespace platform::gtk {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The bus's default: a server that has not answered by then is not going to.
constexpr int kCallTimeoutMs = -1;

std::string failure_text(const GError* error) {
    return std::string("show notification: ") + (error ? error->message : "unknown error");
}

// False when there is no error. The callbacks that use the notifier test this first, because a
// cancelled call may finish after the notifier has been destroyed.
bool cancelled(const GError* error) {
    return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// The completion callback is optional; an empty one is skipped.
void settle(const Notifier::Done& done, core::Result<void> outcome) {
    if (done)
        done(std::move(outcome));
}

} // namespace

DesktopNotifier::DesktopNotifier(MainThread& main_thread)
    : m_main_thread(main_thread), m_cancellable(g_cancellable_new()) {}

// Calls still on their way end as cancelled and touch nothing of this object.
DesktopNotifier::~DesktopNotifier() {
    g_cancellable_cancel(m_cancellable);
    g_object_unref(m_cancellable);
    if (m_bus)
        g_object_unref(m_bus);
}

void DesktopNotifier::notify(std::string_view title, std::string_view body, Done done) {
    // The notification service takes UTF-8 only.
    Request request{core::text::decode_lossy(title), core::text::decode_lossy(body), std::move(done)};
    // Callers on the main thread skip the queue of posted work, so their request is handled before
    // notify returns.
    if (m_main_thread.is_current())
        return enqueue(std::move(request));
    m_main_thread.post([this, request = std::move(request)]() mutable { enqueue(std::move(request)); });
}

// Main thread only. Known implies that m_bus is set, which is why the closed check needs no null
// test. While the state is Asking, the request only joins the queue, so at most one inquiry runs
// at a time.
void DesktopNotifier::enqueue(Request request) {
    // A bus that went away (its daemon restarted) is found again, and its server asked anew.
    if (m_capabilities == Capabilities::Known && g_dbus_connection_is_closed(m_bus)) {
        g_clear_object(&m_bus);
        m_capabilities = Capabilities::Unknown;
    }
    if (m_capabilities == Capabilities::Known)
        return send(std::move(request));
    m_waiting.push_back(std::move(request));
    if (m_capabilities == Capabilities::Unknown)
        ask_capabilities();
}

// Runs in up to two passes: without a bus it starts the lookup and returns, and the lookup's
// callback calls it again with m_bus set to ask the server. Setting Asking first keeps further
// requests from starting a second inquiry.
void DesktopNotifier::ask_capabilities() {
    m_capabilities = Capabilities::Asking;
    // A failed inquiry keeps its connection for the next try, so the one at hand may have closed
    // since.
    if (m_bus && g_dbus_connection_is_closed(m_bus))
        g_clear_object(&m_bus);
    if (!m_bus) {
        // Finding the bus may start a helper process (autolaunch) and waits for it: a thread of its own.
        GTask* task = g_task_new(
            nullptr, m_cancellable,
            +[](GObject*, GAsyncResult* result, gpointer data) {
                GError* error = nullptr;
                auto* bus = static_cast<GDBusConnection*>(g_task_propagate_pointer(G_TASK(result), &error));
                if (!cancelled(error)) {
                    auto* self = static_cast<DesktopNotifier*>(data);
                    if (bus) {
                        // Takes over the reference returned by the task; the destructor or a later
                        // reconnect releases it.
                        self->m_bus = bus;
                        self->ask_capabilities();
                    } else {
                        self->m_capabilities = Capabilities::Unknown;
                        self->fail_waiting(failure_text(error));
                    }
                } else if (bus) {
                    g_object_unref(bus);
                }
                g_clear_error(&error);
            },
            this);
        // The callback waits for the worker to finish even after a cancel, rather than being
        // called while the lookup is still running.
        g_task_set_return_on_cancel(task, FALSE);
        g_task_run_in_thread(
            task, +[](GTask* task, gpointer, gpointer, GCancellable* cancellable) {
                GError* error = nullptr;
                if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &error))
                    g_task_return_pointer(task, bus, g_object_unref);
                else
                    g_task_return_error(task, error);
            });
        g_object_unref(task);
        return;
    }
    // The expected reply type is checked by GLib: a reply of another shape arrives as an error, so
    // capabilities_read can unpack it without checking again.
    g_dbus_connection_call(
        m_bus, kService, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, m_cancellable,
        +[](GObject* bus, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
            if (!cancelled(error))
                static_cast<DesktopNotifier*>(data)->capabilities_read(reply, error);
            if (reply)
                g_variant_unref(reply);
            g_clear_error(&error);
        },
        this);
}

// Without an answer the waiting notifications fail with the server's error; the next one asks again.
void DesktopNotifier::capabilities_read(GVariant* reply, const GError* error) {
    if (!reply) {
        // Set before the callbacks run, so that a notification issued from one of them starts a
        // new inquiry instead of waiting for one that has ended.
        m_capabilities = Capabilities::Unknown;
        return fail_waiting(failure_text(error));
    }
    GVariantIter* capabilities = nullptr;
    g_variant_get(reply, "(as)", &capabilities);
    const char* capability = nullptr;
    bool body_markup = false;
    // With "&s" the strings are borrowed from the reply, so nothing is freed per item, and they
    // are valid only while the reply lives.
    while (g_variant_iter_loop(capabilities, "&s", &capability))
        body_markup = body_markup || g_strcmp0(capability, "body-markup") == 0;
    g_variant_iter_free(capabilities);
    m_body_markup = body_markup;
    m_capabilities = Capabilities::Known;
    // The queue is emptied into a local first, and the state is already Known, so new requests go
    // directly to send.
    std::deque<Request> waiting = std::move(m_waiting);
    m_waiting.clear();
    for (Request& request : waiting)
        send(std::move(request));
}

void DesktopNotifier::fail_waiting(const std::string& text) {
    // Moved aside because a callback may call notify again, which appends to m_waiting; looping
    // over the member itself would be invalidated by that.
    std::deque<Request> waiting = std::move(m_waiting);
    m_waiting.clear();
    for (Request& request : waiting)
        settle(request.done, core::fail(text));
}

void DesktopNotifier::send(Request request) {
    // A server that reads markup in bodies would otherwise render tags and entities of the text it is given.
    std::string body = std::move(request.body);
    // With body markup on, "a < b" is sent as "a &lt; b" and shows as typed. Without it the text
    // goes out unchanged, since the server would display the entity literally.
    if (m_body_markup) {
        g_autofree gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
        body = escaped;
    }
    const std::string app_name(config::kProductName);
    // The call takes over this floating value, so it is not released here. The 0 means that no
    // earlier notification is replaced, and the final -1 leaves the display time to the server.
    GVariant* parameters = g_variant_new("(susss@as@a{sv}i)", app_name.c_str(), 0u, "", request.title.c_str(),
                                         body.c_str(), g_variant_new_strv(nullptr, 0),
                                         g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1);
    // The completion callback travels on the heap as the call's user data, so the reply handler
    // needs nothing from the notifier. Ownership passes at release() and is taken back first thing
    // in the handler, which frees it on each path.
    auto pending = std::make_unique<Done>(std::move(request.done));
    g_dbus_connection_call(
        m_bus, kService, kPath, kInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, m_cancellable,
        +[](GObject* bus, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> done(static_cast<Done*>(data));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
            if (reply) {
                g_variant_unref(reply);
                settle(*done, {});
            } else if (!cancelled(error)) {
                settle(*done, core::fail(failure_text(error)));
            }
            g_clear_error(&error);
        },
        pending.release());
}

} // namespace platform::gtk
