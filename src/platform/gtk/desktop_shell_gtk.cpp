// The desktop shell on GTK 3 and WebKitGTK: the application with single-instance activation, the main window
// with its geometry kept between runs, the web view serving the embedded page under its policy, the bridge
// to the page, events to the page, and the framework commands.

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/files.h"
#include "core/runtime.h"
#include "platform/app_config.h"
#include "platform/bridge.h"
#include "platform/desktop_shell.h"
#include "platform/gtk/main_thread_gtk.h"
#include "platform/gtk/menu_bar_gtk.h"
#include "platform/gtk/notifier_gtk.h"
#include "platform/gtk/shell_gtk.h"
#include "platform/gtk/tray_gtk.h"
#include "platform/navigation.h"
#include "platform/page_event_queue.h"
#include "platform/page_files.h"
#include "platform/page_painting.h"
#include "platform/page_quit.h"
#include "platform/page_reloads.h"
#include "platform/updater.h"
#include "platform/window_state.h"

namespace platform {
std::string_view bridge_script(); // generated from bridge.js
} // namespace platform

namespace platform::gtk {

namespace {

constexpr const char* kMessageHandler = "brisal";
constexpr guint kWindowStateDelayMs = 500;

// Ends a call of a page function whose answer is not needed.
void finish_page_call(GObject* view, GAsyncResult* result) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value)
        g_object_unref(value);
    g_clear_error(&error);
}

// The main window as the subsystems see it. Requests from other threads are posted to the main thread.
class MainWindow final : public Window {
  public:
    MainWindow(GtkWindow* window, MainThread& main_thread) : m_window(window), m_main_thread(main_thread) {}

    core::Result<void> show() override {
        return on_main([](GtkWindow* window) { gtk_window_present(window); });
    }
    core::Result<void> hide() override {
        return on_main([](GtkWindow* window) { gtk_widget_hide(GTK_WIDGET(window)); });
    }
    core::Result<void> unminimize() override {
        return on_main([](GtkWindow* window) { gtk_window_deiconify(window); });
    }
    core::Result<void> set_focus() override {
        return on_main([](GtkWindow* window) { gtk_window_present_with_time(window, GDK_CURRENT_TIME); });
    }
    core::Result<bool> is_focused() const override { return m_focused.load(); }
    bool is_visible() const override { return m_visible.load(); }
    void set_event_handler(EventHandler handler) override {
        if (m_main_thread.is_current()) {
            m_handler = std::move(handler);
        } else {
            m_main_thread.post(
                [this, handler = std::move(handler)]() mutable { m_handler = std::move(handler); });
        }
    }

    // Main thread, from the toolkit's signals.
    WindowEventResponse deliver(WindowEvent event) {
        if (event == WindowEvent::FocusGained)
            m_focused = true;
        if (event == WindowEvent::FocusLost)
            m_focused = false;
        return m_handler ? m_handler(event) : WindowEventResponse::Continue;
    }
    void set_visible(bool visible) { m_visible = visible; }

  private:
    template <typename Apply> core::Result<void> on_main(Apply apply) {
        if (m_main_thread.is_current()) {
            apply(m_window);
        } else {
            m_main_thread.post([window = m_window, apply] { apply(window); });
        }
        return {};
    }

    GtkWindow* m_window;
    MainThread& m_main_thread;
    EventHandler m_handler;
    std::atomic<bool> m_focused{false};
    std::atomic<bool> m_visible{false};
};

std::string page_address(PageBuild build) {
    return build == PageBuild::Development ? std::string(config::kDevServerOrigin) + "/"
                                           : std::string(config::kPageOrigin) + "/";
}

bool is_x11() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display);
}

class GtkDesktopShell final : public DesktopShell,
                              public EventSink,
                              public FrameworkHost,
                              public ShellWidgets {
  public:
    explicit GtkDesktopShell(ShellOptions options)
        : m_options(std::move(options)), m_notifier(m_main_thread),
          m_quit(PageQuit::Steps{
              .ask_page = [this](std::function<void()> answered) { ask_page_to_quit(std::move(answered)); },
              .after =
                  [](std::chrono::milliseconds wait, std::function<void()> expired) {
                      g_timeout_add_full(
                          G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
                          +[](gpointer data) -> gboolean {
                              (*static_cast<std::function<void()>*>(data))();
                              return G_SOURCE_REMOVE;
                          },
                          new std::function<void()>(std::move(expired)),
                          +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
                  },
              .end = [this](int status) { exit(status); },
          }) {}

    // Application
    MainThread& main_thread() override { return m_main_thread; }
    EventSink& events() override { return *this; }
    Notifier& notifier() override { return m_notifier; } // also the FrameworkHost's
    Window* main_window() override { return m_window_handle.get(); }
    void exit(int status) override {
        if (!m_main_thread.is_current()) {
            m_main_thread.post([this, status] { exit(status); });
            return;
        }
        finish();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(status);
    }
    void quit(int status) override {
        if (!m_main_thread.is_current()) {
            m_main_thread.post([this, status] { quit(status); });
            return;
        }
        m_quit.request(status);
    }

    // DesktopShell
    void set_hooks(ShellHooks hooks) override { m_hooks = std::move(hooks); }
    core::Result<void> build(StaticContext context) override;
    int run() override;
    MenuBarInstaller menu_bar_installer() override;
    TrayFactory tray_factory() override;

    // EventSink
    void emit(std::string_view event, const core::json::OrderedJson& payload) override;
    void emit_appendable(std::string_view event, const core::json::OrderedJson& payload) override;
    void push_page_event(PageEvent event);

    // FrameworkHost
    core::Result<void> set_zoom(double level) override {
        webkit_web_view_set_zoom_level(m_view, level);
        return {};
    }
    core::Result<void> start_dragging() override;
    core::Result<void> restart() override;

    // ShellWidgets
    GtkApplication* application() override { return m_app; }
    GtkWindow* window() override { return m_window; }
    WebKitWebView* web_view() override { return m_view; }

  private:
    void on_startup();
    void on_activate();
    void create_web_context();
    void create_window();
    void create_web_view();
    void finish();
    void ask_page_to_quit(std::function<void()> answered);
    void deliver_page_events();
    static void page_events_delivered(GObject* view, GAsyncResult* result, gpointer self);
    void answer(std::uint64_t call, std::uint64_t document, std::vector<std::string> envelopes);

    void page_started();
    void page_process_ended(WebKitWebProcessTerminationReason reason);
    void show_page_failure();
    void window_configured();
    void store_window_state();

    static void serve_page_file(WebKitURISchemeRequest* request, gpointer self);
    static void receive_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self);
    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self);
    static gboolean filter_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                        WebKitHitTestResult*, gpointer self);

    ShellOptions m_options;
    ShellHooks m_hooks;
    GtkMainThread m_main_thread;
    DesktopNotifier m_notifier;
    PageQuit m_quit;
    StaticContext m_context;
    std::unique_ptr<PageServer> m_pages;
    std::unique_ptr<updater::Updater> m_updater;
    std::unique_ptr<Bridge> m_bridge;
    PageEventQueue m_page_events;
    // One delivery at a time: what is emitted meanwhile waits and goes in the next call, so a busy page gets
    // a few large calls rather than one per main-loop turn.
    bool m_delivering = false;
    // Calls start at most every kDeliveryIntervalUs: a stream of small events comes in a few calls a frame.
    gint64 m_last_delivery = 0;
    guint m_delivery_timer = 0;
    // Counts the documents loaded into the view: an answer goes only to the document that made the call.
    std::uint64_t m_document = 0;

    GtkApplication* m_app = nullptr;
    WebKitWebContext* m_web_context = nullptr;
    GtkWindow* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    std::unique_ptr<MainWindow> m_window_handle;
    bool m_activated = false;
    bool m_first_message_seen = false;
    bool m_page_started = false;
    bool m_finished = false;

    // The primary-button press on the page while the button is held, for window dragging.
    GdkEvent* m_last_press = nullptr;
    PageReloads m_page_reloads;

    std::optional<std::filesystem::path> m_window_state_file;
    WindowGeometry m_geometry; // the last size and position while neither maximized nor full screen
    guint m_window_state_timer = 0;
};

core::Result<void> GtkDesktopShell::build(StaticContext context) {
    if (!gtk_init_check(nullptr, nullptr))
        return core::fail("no display");
    m_context = std::move(context);
    m_pages = std::make_unique<PageServer>(*m_context.page, m_context.content_security_policy);
    m_updater = std::make_unique<updater::Updater>(
        updater::configured_settings(m_options.automation),
        updater::Dependencies{.events = *this, .run_in_background = [](std::function<void()> work) {
                                  // Updates are rare and one at a time: a thread of their own, never joined;
                                  // the process ends through _exit or exec.
                                  try {
                                      std::thread(std::move(work)).detach();
                                      return true;
                                  } catch (const std::system_error&) {
                                      return false;
                                  }
                              }});
    m_updater->remove_stale_work();
    m_bridge = std::make_unique<Bridge>(
        m_main_thread, *this, *m_updater,
        [this](std::string_view name, core::json::Json args, std::function<void(CommandOutcome)> reply) {
            return m_hooks.dispatch && m_hooks.dispatch(name, std::move(args), std::move(reply));
        },
        m_context.build);

    GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS;
    // A WebDriver session gets its own instance; the application home's lock still keeps one per home.
    if (m_options.automation)
        flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    m_app = gtk_application_new(std::string(config::kIdentifier).c_str(), flags);
    if (!m_app)
        return core::fail("cannot create the application");
    g_signal_connect_swapped(m_app, "startup", G_CALLBACK(+[](GtkDesktopShell* self) { self->on_startup(); }),
                             this);
    g_signal_connect_swapped(m_app, "activate",
                             G_CALLBACK(+[](GtkDesktopShell* self) { self->on_activate(); }), this);
    return {};
}

int GtkDesktopShell::run() {
    // Arguments are not the toolkit's business; the application takes none.
    char* argv[] = {const_cast<char*>(m_options.argv.empty() ? "brisal-desktop" : m_options.argv[0].c_str()),
                    nullptr};
    return g_application_run(G_APPLICATION(m_app), 1, argv);
}

// The primary instance comes up: everything but the window's first showing, which the setup hook does.
void GtkDesktopShell::on_startup() {
    // Reached only when the toolkit found no running instance to hand the activation to.
    if (m_options.another_instance_runs) {
        std::fprintf(stderr, "Brisal Desktop is already running.\n");
        std::fflush(stderr);
        ::_exit(0);
    }
    // The handlers stay for as long as the process runs: a source removed gives the signal its default
    // action back, and a repeated or different signal would then end the process before its agents.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            signal,
            +[](gpointer self) -> gboolean {
                static_cast<GtkDesktopShell*>(self)->quit(0);
                return G_SOURCE_CONTINUE;
            },
            this);
    }
#ifdef BRISAL_TEST_AUTOMATION
    if (m_options.automation) {
        // WebDriver tests: SIGUSR2 emits a numbered run of events from a thread of its own.
        g_unix_signal_add(
            SIGUSR2,
            +[](gpointer self) -> gboolean {
                std::thread([shell = static_cast<GtkDesktopShell*>(self)] {
                    for (int n = 0; n < 500; ++n)
                        shell->emit("e2e:sequence", core::json::OrderedJson{{"n", n}});
                }).detach();
                return G_SOURCE_CONTINUE;
            },
            this);
    }
#endif
    create_web_context();
    create_window();
    create_web_view();
    webkit_web_view_load_uri(m_view, page_address(m_context.build).c_str());
}

void GtkDesktopShell::on_activate() {
    if (m_activated) {
        if (m_hooks.reopen)
            m_hooks.reopen();
        return;
    }
    m_activated = true;
    if (m_hooks.setup) {
        if (auto ready = m_hooks.setup(); !ready) {
            std::fprintf(stderr, "error while setting up Brisal Desktop: %s\n", ready.error().c_str());
            exit(1);
        }
    }
}

void GtkDesktopShell::create_web_context() {
    const std::string identifier(config::kIdentifier);
    g_autofree char* data_dir =
        g_build_filename(g_get_user_data_dir(), identifier.c_str(), "webview", nullptr);
    g_autofree char* cache_dir =
        g_build_filename(g_get_user_cache_dir(), identifier.c_str(), "webview", nullptr);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    m_web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // One document from the application's own scheme, never navigated away from: no memory cache of
    // resources nor back-forward cache of pages.
    webkit_web_context_set_cache_model(m_web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    const std::string scheme(config::kPageScheme);
    webkit_web_context_register_uri_scheme(m_web_context, scheme.c_str(), &GtkDesktopShell::serve_page_file,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

#ifdef BRISAL_TEST_AUTOMATION
    if (m_options.automation) {
        webkit_web_context_set_automation_allowed(m_web_context, TRUE);
        g_signal_connect(m_web_context, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info,
                                                              std::string(config::kProductName).c_str());
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                                                  return static_cast<GtkDesktopShell*>(self)->m_view;
                                              }),
                                              self);
                         }),
                         this);
    }
#endif
}

void GtkDesktopShell::create_window() {
    const config::WindowSettings& settings = m_context.window;
    m_window = GTK_WINDOW(gtk_application_window_new(m_app));
    gtk_window_set_title(m_window, std::string(settings.title).c_str());
    gtk_window_set_resizable(m_window, settings.resizable);
    gtk_window_set_decorated(m_window, settings.decorated);
    GdkGeometry minimum{};
    minimum.min_width = settings.min_width;
    minimum.min_height = settings.min_height;
    gtk_window_set_geometry_hints(m_window, nullptr, &minimum, GDK_HINT_MIN_SIZE);

    m_geometry = WindowGeometry{.width = settings.width, .height = settings.height};
    m_window_state_file = window_state_dir().transform([](auto dir) { return dir / kWindowStateFile; });
    std::optional<WindowGeometry> stored;
    if (m_window_state_file)
        stored = load_window_state(*m_window_state_file, settings.label);
    if (stored) {
        m_geometry.width = std::max(stored->width, settings.min_width);
        m_geometry.height = std::max(stored->height, settings.min_height);
        if (stored->x && is_x11()) {
            m_geometry.x = stored->x;
            m_geometry.y = stored->y;
        }
    }
    gtk_window_set_default_size(m_window, m_geometry.width, m_geometry.height);
    if (m_geometry.x)
        gtk_window_move(m_window, *m_geometry.x, *m_geometry.y);
    if (stored && stored->maximized)
        gtk_window_maximize(m_window);
    if (stored && stored->fullscreen)
        gtk_window_fullscreen(m_window);

    m_window_handle = std::make_unique<MainWindow>(m_window, m_main_thread);
    g_signal_connect(m_window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         auto* shell = static_cast<GtkDesktopShell*>(self);
                         return shell->m_window_handle->deliver(WindowEvent::CloseRequested) ==
                                WindowEventResponse::Prevent;
                     }),
                     this);
    g_signal_connect(
        m_window, "notify::is-active", G_CALLBACK(+[](GObject* window, GParamSpec*, gpointer self) {
            auto* shell = static_cast<GtkDesktopShell*>(self);
            const bool active = gtk_window_is_active(GTK_WINDOW(window));
            shell->m_window_handle->deliver(active ? WindowEvent::FocusGained : WindowEvent::FocusLost);
        }),
        this);
    g_signal_connect(m_window, "notify::visible",
                     G_CALLBACK(+[](GObject* window, GParamSpec*, gpointer self) {
                         static_cast<GtkDesktopShell*>(self)->m_window_handle->set_visible(
                             gtk_widget_get_visible(GTK_WIDGET(window)));
                     }),
                     this);
    g_signal_connect_swapped(m_window, "configure-event", G_CALLBACK(+[](GtkDesktopShell* self) -> gboolean {
                                 self->window_configured();
                                 return FALSE;
                             }),
                             this);
    g_signal_connect_swapped(m_window, "window-state-event",
                             G_CALLBACK(+[](GtkDesktopShell* self) -> gboolean {
                                 self->window_configured();
                                 return FALSE;
                             }),
                             this);
}

void GtkDesktopShell::create_web_view() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script(bridge_script());
    constexpr std::string_view cores_mark = "{{usable-cores}}";
    if (const std::size_t at = script.find(cores_mark); at != std::string::npos)
        script.replace(at, cores_mark.size(), std::to_string(core::usable_cores()));
    std::vector<std::string> patterns = {std::string(config::kPageOrigin) + "/*"};
    if (m_context.build == PageBuild::Development)
        patterns.push_back(std::string(config::kDevServerOrigin) + "/*");
    std::vector<const char*> allow;
    for (const std::string& pattern : patterns)
        allow.push_back(pattern.c_str());
    allow.push_back(nullptr);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    g_signal_connect(content, (std::string("script-message-received::") + kMessageHandler).c_str(),
                     G_CALLBACK(&GtkDesktopShell::receive_message), this);
    webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);

    const bool inspectable = m_context.build == PageBuild::Development || m_options.automation;
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", inspectable, "javascript-can-open-windows-automatically", FALSE,
        "enable-write-console-messages-to-stdout", inspectable, "enable-back-forward-navigation-gestures",
        FALSE, nullptr);

    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context,
                                          "user-content-manager", content, "settings", settings,
                                          "is-controlled-by-automation", m_options.automation, nullptr));
    g_object_unref(content);
    g_object_unref(settings);

    g_signal_connect(m_view, "decide-policy", G_CALLBACK(&GtkDesktopShell::decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*) -> GtkWidget* {
                         return nullptr; // no other windows
                     }),
                     nullptr);
    g_signal_connect(m_view, "context-menu", G_CALLBACK(&GtkDesktopShell::filter_context_menu), this);
    g_signal_connect(m_view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request) -> gboolean {
                         webkit_permission_request_deny(request);
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(m_view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         auto* shell = static_cast<GtkDesktopShell*>(self);
                         // A new document starts without subscriptions.
                         if (event == WEBKIT_LOAD_COMMITTED) {
                             ++shell->m_document;
                             if (shell->m_hooks.page_loaded)
                                 shell->m_hooks.page_loaded();
                             shell->m_bridge->reset_page();
                             // A call into the document that went away is not waited for.
                             shell->m_delivering = false;
                             shell->deliver_page_events();
                         }
                         if (event == WEBKIT_LOAD_FINISHED)
                             shell->page_started();
                     }),
                     this);
    g_signal_connect(m_view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                         static_cast<GtkDesktopShell*>(self)->page_process_ended(reason);
                     }),
                     this);
    g_signal_connect(m_view, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                         auto* shell = static_cast<GtkDesktopShell*>(self);
                         if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
                             if (shell->m_last_press)
                                 gdk_event_free(shell->m_last_press);
                             shell->m_last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
                         }
                         return FALSE;
                     }),
                     this);
    // A drag asked for after the button went up would start with no button held: on X11 without the window
    // manager's help the toolkit then grabs the pointer and swallows the next click.
    g_signal_connect(m_view, "button-release-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                         auto* shell = static_cast<GtkDesktopShell*>(self);
                         if (event->button == GDK_BUTTON_PRIMARY && shell->m_last_press) {
                             gdk_event_free(shell->m_last_press);
                             shell->m_last_press = nullptr;
                         }
                         return FALSE;
                     }),
                     this);

    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    gtk_widget_show(GTK_WIDGET(m_view));
}

void GtkDesktopShell::serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkDesktopShell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto served = is_page_uri(uri ? uri : "", PageBuild::Release)
                      ? self->m_pages->serve(webkit_uri_scheme_request_get_path(request))
                      : core::Result<PageResponse>(core::fail("not found"));
    if (!served) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The body lives in the page server for the life of the process.
    GInputStream* stream = g_memory_input_stream_new_from_data(
        served->body->data(), static_cast<gssize>(served->body->size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(served->body->size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, std::string(served->mime_type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", std::string(served->mime_type).c_str());
    for (const auto& [name, value] : served->headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// Every message is an object: {call, text} with a command's JSON text, or {call, part, more, text} with a
// part of a long one. The answer goes back by a call into the page (`answer`), never as a value of the
// message's script context, which WebKit shares between messages and may drop while a command runs.
void GtkDesktopShell::receive_message(WebKitUserContentManager*, WebKitJavascriptResult* message,
                                      gpointer data) {
    auto* self = static_cast<GtkDesktopShell*>(data);
    if (!self->m_first_message_seen) {
        self->m_first_message_seen = true;
        // For bench/startup.sh: when the page's first command arrived, in microseconds since the epoch.
        if (const char* trace = std::getenv("BRISAL_STARTUP_TRACE"); trace && std::strcmp(trace, "1") == 0)
            std::fprintf(stderr, "brisal-startup: first-command %lld\n",
                         static_cast<long long>(g_get_real_time()));
        self->page_started();
    }
    JSCValue* value = webkit_javascript_result_get_js_value(message);
    if (!jsc_value_is_object(value))
        return;
    auto property = [value](const char* name) {
        return std::unique_ptr<JSCValue, decltype(&g_object_unref)>(
            jsc_value_object_get_property(value, name), &g_object_unref);
    };
    // A number from 1 to 2^53 - 1, the largest integer the page counts exactly.
    auto number = [](JSCValue* field) -> std::uint64_t {
        const double n = jsc_value_is_number(field) ? jsc_value_to_double(field) : -1;
        return n >= 1 && n <= 9007199254740991.0 && n == std::floor(n) ? static_cast<std::uint64_t>(n) : 0;
    };
    const std::uint64_t call = number(property("call").get());
    if (call == 0)
        return; // nothing to answer to
    const auto text = property("text");
    std::string body;
    if (jsc_value_is_string(text.get())) {
        g_autofree char* chars = jsc_value_to_string(text.get());
        body = chars ? chars : "";
    }
    const char* uri = webkit_web_view_get_uri(self->m_view);
    auto answer = [self, call, document = self->m_document](std::vector<std::string> envelopes) {
        self->answer(call, document, std::move(envelopes));
    };
    const auto part = property("part");
    if (jsc_value_is_undefined(part.get())) {
        self->m_bridge->handle(uri ? uri : "", body, std::move(answer));
        return;
    }
    const auto more = property("more");
    const std::uint64_t id = number(part.get());
    if (id != 0 && jsc_value_is_boolean(more.get()) && jsc_value_is_string(text.get())) {
        self->m_bridge->handle_part(uri ? uri : "", id, body, jsc_value_to_boolean(more.get()),
                                    std::move(answer));
        return;
    }
    self->m_bridge->handle(uri ? uri : "", "", std::move(answer)); // a malformed part: an invalid message
}

gboolean GtkDesktopShell::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkDesktopShell*>(data);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (decide_navigation(uri ? uri : "", self->m_context.build) == NavigationDecision::Allow) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    default:
        return FALSE;
    }
}

// Keeps editing and selection items; drops everything that would navigate, open or save elsewhere.
gboolean GtkDesktopShell::filter_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                              WebKitHitTestResult*, gpointer data) {
    auto* self = static_cast<GtkDesktopShell*>(data);
    const bool inspectable = self->m_context.build == PageBuild::Development || self->m_options.automation;
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* node = items; node; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
            break;
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
            if (!inspectable)
                webkit_context_menu_remove(menu, item);
            break;
        default:
            webkit_context_menu_remove(menu, item);
        }
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0; // nothing left: no menu
}

void GtkDesktopShell::emit(std::string_view event, const core::json::OrderedJson& payload) {
    push_page_event({std::string(event), core::json::dump(payload)});
}

void GtkDesktopShell::emit_appendable(std::string_view event, const core::json::OrderedJson& payload) {
    push_page_event(appendable_page_event(event, payload));
}

void GtkDesktopShell::push_page_event(PageEvent event) {
    if (m_page_events.push(std::move(event)))
        m_main_thread.post([this] { deliver_page_events(); });
}

// Main thread, from the bridge. The answer waits behind the events pushed before it.
void GtkDesktopShell::answer(std::uint64_t call, std::uint64_t document, std::vector<std::string> envelopes) {
    for (std::size_t i = 0; i < envelopes.size(); ++i)
        m_page_events.push(page_answer(call, document, std::move(envelopes[i]), i + 1 < envelopes.size()));
    deliver_page_events();
}

// One script call carries the events gathered since the last one, up to a size the page parses in a few
// milliseconds (about what it draws of a streamed text in a frame; a larger call only makes a longer task): a
// JSON array of [name, payload] pairs (page_event_batch), parsed by the page as data. An answer ends a call;
// one with no events waiting before it goes at once. The parts of a long answer go one a call, each once the
// page has taken the one before, so that the page draws its frames between them.
void GtkDesktopShell::deliver_page_events() {
    constexpr std::size_t kDeliveryBytes = 64 * 1024;
    constexpr gint64 kDeliveryIntervalUs = 16'000;
    while (m_page_events.waiting()) {
        const bool answer_first = m_page_events.answer_first();
        if (m_delivering && !answer_first)
            return;
        if (const gint64 wait = m_last_delivery + kDeliveryIntervalUs - g_get_monotonic_time();
            wait > 0 && !answer_first && !m_page_events.part_first()) {
            if (m_delivery_timer == 0)
                m_delivery_timer = g_timeout_add(
                    static_cast<guint>(wait / 1000 + 1),
                    +[](gpointer data) {
                        auto* self = static_cast<GtkDesktopShell*>(data);
                        self->m_delivery_timer = 0;
                        self->deliver_page_events();
                        return G_SOURCE_REMOVE;
                    },
                    this);
            return;
        }
        const std::vector<PageEvent> events = m_page_events.take(kDeliveryBytes);
        if (!m_view || !m_bridge)
            continue;
        // Only names the page subscribed to are sent, and answers to calls of the document it shows.
        const std::string text = page_event_batch(events, [this](const PageEvent& event) {
            return event.call != 0 ? event.document == m_document : m_bridge->has_listener(event.name);
        });
        if (!text.empty()) {
            GVariantBuilder arguments;
            g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&arguments, "{sv}", "events", g_variant_new_string(text.c_str()));
            m_delivering = true;
            m_last_delivery = g_get_monotonic_time();
            // The shell lives as long as the main loop, so the completion may hold it.
            webkit_web_view_call_async_javascript_function(
                m_view, "window.__IPC__.__emit(events);", -1, g_variant_builder_end(&arguments), nullptr,
                nullptr, nullptr, &GtkDesktopShell::page_events_delivered, this);
        }
    }
}

void GtkDesktopShell::page_events_delivered(GObject* view, GAsyncResult* result, gpointer data) {
    finish_page_call(view, result);
    auto* self = static_cast<GtkDesktopShell*>(data);
    self->m_delivering = false;
    self->deliver_page_events();
}

// A held press starts one drag: the window manager takes the pointer, and its release never reaches the page.
core::Result<void> GtkDesktopShell::start_dragging() {
    if (!m_last_press)
        return core::fail("start dragging: no pointer press on the window");
    GdkEvent* press = std::exchange(m_last_press, nullptr);
    gdouble x = 0;
    gdouble y = 0;
    guint button = GDK_BUTTON_PRIMARY;
    gdk_event_get_root_coords(press, &x, &y);
    gdk_event_get_button(press, &button);
    gtk_window_begin_move_drag(m_window, static_cast<gint>(button), static_cast<gint>(x),
                               static_cast<gint>(y), gdk_event_get_time(press));
    gdk_event_free(press);
    return {};
}

core::Result<void> GtkDesktopShell::restart() {
    // After an update the running executable is the replaced one: the installed program is started instead.
    const std::optional<std::filesystem::path> updated =
        m_updater ? m_updater->installed_executable() : std::nullopt;
    const std::string program = updated ? updated->string() : "/proc/self/exe";
    finish();
    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<char*> argv;
    for (std::string& argument : m_options.argv)
        argv.push_back(argument.data());
    if (argv.empty())
        argv.push_back(const_cast<char*>("brisal-desktop"));
    argv.push_back(nullptr);
    std::vector<char*> environment;
    for (char** entry = environ; entry && *entry; ++entry)
        environment.push_back(*entry);
    for (std::string& entry : m_options.restart_environment) {
        if (!entry.empty())
            environment.push_back(entry.data());
    }
    environment.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), environment.data());
    const int error = errno;
    m_finished = false;
    return core::fail("restart: " + core::files::system_error_text(error));
}

MenuBarInstaller GtkDesktopShell::menu_bar_installer() {
    return [this](const MenuBar& bar, MenuHandler handler) -> core::Result<void> {
        return install_menu_bar(*this, bar, std::move(handler), [this] { quit(0); });
    };
}

TrayFactory GtkDesktopShell::tray_factory() {
    return create_tray;
}

// What can wait until the page runs, off the path to its first command.
void GtkDesktopShell::page_started() {
    if (m_page_started)
        return;
    m_page_started = true;
    if (m_hooks.page_started)
        m_main_thread.post([this] { m_hooks.page_started(); });
}

// The page's process ended (the system ended it for memory, or it crashed): the page is loaded again, and
// comes back from the stored documents as on a start. A page that keeps ending is not reloaded in a loop.
void GtkDesktopShell::page_process_ended(WebKitWebProcessTerminationReason reason) {
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "over its memory limit"
                      : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "ended by the application"
                                                                         : "crashed";
    if (!m_page_reloads.allow(PageReloads::Clock::now())) {
        std::fprintf(
            stderr,
            "brisal-desktop: the page's process ended (%s), the %zu reloads of the last minute used; "
            "the page stays closed\n",
            why, PageReloads::kMaxReloads);
        show_page_failure();
        if (m_hooks.page_closed)
            m_hooks.page_closed();
        return;
    }
    std::fprintf(stderr, "brisal-desktop: the page's process ended (%s); loading the page again\n", why);
    webkit_web_view_load_uri(m_view, page_address(m_context.build).c_str());
}

// In place of the dead page, which would show its last frame and take no input: a line that asks for a
// restart. The menu bar and the tray still quit.
void GtkDesktopShell::show_page_failure() {
    GtkWidget* current = gtk_bin_get_child(GTK_BIN(m_window));
    if (current != GTK_WIDGET(m_view))
        return;
    g_object_ref(m_view); // the view lives on, out of the window
    gtk_container_remove(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    GtkWidget* label = gtk_label_new("Brisal Desktop stopped working. Quit it and open it again.");
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_container_add(GTK_CONTAINER(m_window), label);
    gtk_widget_show(label);
}

void GtkDesktopShell::window_configured() {
    if (!m_window || !gtk_widget_get_realized(GTK_WIDGET(m_window)))
        return;
    GdkWindowState state = gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(m_window)));
    if (!(state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))) {
        gint width = 0;
        gint height = 0;
        gtk_window_get_size(m_window, &width, &height);
        m_geometry.width = width;
        m_geometry.height = height;
        if (is_x11()) {
            gint x = 0;
            gint y = 0;
            gtk_window_get_position(m_window, &x, &y);
            m_geometry.x = x;
            m_geometry.y = y;
        }
    }
    if (m_window_state_timer == 0) {
        m_window_state_timer = g_timeout_add(
            kWindowStateDelayMs,
            +[](gpointer self) -> gboolean {
                auto* shell = static_cast<GtkDesktopShell*>(self);
                shell->m_window_state_timer = 0;
                shell->store_window_state();
                return G_SOURCE_REMOVE;
            },
            this);
    }
}

void GtkDesktopShell::store_window_state() {
    if (!m_window || !m_window_state_file)
        return;
    WindowGeometry geometry = m_geometry;
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(m_window))) {
        GdkWindowState state = gdk_window_get_state(native);
        geometry.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
        geometry.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    }
    geometry.visible = gtk_widget_get_visible(GTK_WIDGET(m_window));
    geometry.decorated = gtk_window_get_decorated(m_window);
    (void)platform::store_window_state(*m_window_state_file, m_context.window.label, geometry);
}

// The page writes what it holds and has not saved; its bridge settles once those writes are answered. A page
// that is gone or not running yet answers at once (with an error), one that hangs never: the quit bounds it.
void GtkDesktopShell::ask_page_to_quit(std::function<void()> answered) {
    if (!m_view) {
        answered();
        return;
    }
    webkit_web_view_call_async_javascript_function(
        m_view, "return window.__IPC__ && window.__IPC__.__quitting ? window.__IPC__.__quitting() : null;",
        -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void()>> answered(static_cast<std::function<void()>*>(data));
            finish_page_call(view, result);
            (*answered)();
        },
        new std::function<void()>(std::move(answered)));
}

void GtkDesktopShell::finish() {
    if (m_finished)
        return;
    m_finished = true;
    if (m_hooks.before_exit)
        m_hooks.before_exit();
    store_window_state();
}

} // namespace

} // namespace platform::gtk

namespace platform {

std::unique_ptr<DesktopShell> DesktopShell::create(ShellOptions options) {
    // Before the runtime's threads and the web process start.
    choose_page_painting();
    return std::make_unique<gtk::GtkDesktopShell>(std::move(options));
}

} // namespace platform
