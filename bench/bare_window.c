/* A bare WebKitGTK window loading one page whose script posts one message: the reference for startup.sh.
 * Prints "bare-startup: first-command <microseconds since the epoch>" to standard error when it arrives. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

/* Starts a GTK application whose activate handler builds the window and web view and loads this
   page; the page's script posts its message while the document is being parsed, and on_message
   prints the time. The handler name "bench" must agree in the script, the signal detail and the
   registration, or the message is not delivered. Nothing quits after the message: the window stays
   until it is closed. */
static const char* kPage = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bare</title>"
                           "<script>window.webkit.messageHandlers.bench.postMessage('first');</script>"
                           "</head><body><div id=\"root\">Bare</div></body></html>";

static void on_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
    (void)manager;
    (void)result;
    (void)data;
    /* Wall-clock time, so that it can be compared with a start time taken by another process. */
    fprintf(stderr, "bare-startup: first-command %lld\n", (long long)g_get_real_time());
    fflush(stderr);
}

static void activate(GtkApplication* app, gpointer data) {
    (void)data;
    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 790);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    /* Connected before the handler is registered, so that no message can arrive unheard. */
    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), NULL);
    webkit_user_content_manager_register_script_message_handler(content, "bench");
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "https://bench.invalid/");
    gtk_widget_show_all(window);
}

int main(int argc, char** argv) {
    /* Non-unique, so that each start activates in its own process instead of handing over to a
       running instance. */
    GtkApplication* app = gtk_application_new("org.example.BareWindow", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(activate), NULL);
    return g_application_run(G_APPLICATION(app), argc, argv);
}
