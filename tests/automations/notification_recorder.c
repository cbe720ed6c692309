/* A freedesktop notification server for tests: owns org.freedesktop.Notifications on the session bus and
 * appends each notification's summary and body to a file, one JSON object a line. It announces that it reads
 * markup in bodies. Prints "ready" once the name is owned.
 *   brisal-notification-recorder [--late SECONDS | --silent] <log file>
 * --late answers every call SECONDS late (a notification is logged when it is answered); --silent never
 * answers, and logs nothing.
 */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char kInterface[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "</interface></node>";

static const char* log_path;
static guint32 next_id = 1;
static guint late_seconds;
static gboolean silent;

static void append_json_string(GString* out, const char* text) {
    g_string_append_c(out, '"');
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
        if (*p == '"' || *p == '\\')
            g_string_append_printf(out, "\\%c", *p);
        else if (*p < 0x20)
            g_string_append_printf(out, "\\u%04x", *p);
        else
            g_string_append_c(out, (char)*p);
    }
    g_string_append_c(out, '"');
}

static void answer(GDBusMethodInvocation* invocation) {
    const char* method = g_dbus_method_invocation_get_method_name(invocation);
    GVariant* parameters = g_dbus_method_invocation_get_parameters(invocation);
    if (g_strcmp0(method, "Notify") == 0) {
        const char *app, *icon, *summary, *body;
        guint32 replaces;
        g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, NULL, NULL,
                      NULL);
        GString* line = g_string_new("{\"app\":");
        append_json_string(line, app);
        g_string_append(line, ",\"summary\":");
        append_json_string(line, summary);
        g_string_append(line, ",\"body\":");
        append_json_string(line, body);
        g_string_append(line, "}\n");
        FILE* log = fopen(log_path, "a");
        if (log) {
            fputs(line->str, log);
            fclose(log);
        }
        g_string_free(line, TRUE);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", next_id++));
    } else if (g_strcmp0(method, "GetCapabilities") == 0) {
        const char* caps[] = {"body", "body-markup", NULL};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "recorder", "tests", "1", "1.2"));
    } else {
        g_dbus_method_invocation_return_value(invocation, NULL);
    }
}

static gboolean answer_late(gpointer invocation) {
    answer(invocation);
    return G_SOURCE_REMOVE;
}

static void on_call(GDBusConnection* connection, const char* sender, const char* path, const char* interface,
                    const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                    gpointer data) {
    (void)connection, (void)sender, (void)path, (void)interface, (void)method, (void)parameters, (void)data;
    if (silent)
        return; /* the invocation is kept, never answered */
    if (late_seconds > 0)
        g_timeout_add_seconds(late_seconds, answer_late, invocation);
    else
        answer(invocation);
}

static const GDBusInterfaceVTable kVTable = {on_call, NULL, NULL, {0}};

static void on_bus(GDBusConnection* connection, const char* name, gpointer data) {
    (void)name;
    GDBusNodeInfo* info = data;
    g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", info->interfaces[0], &kVTable,
                                      NULL, NULL, NULL);
}

static void on_name(GDBusConnection* connection, const char* name, gpointer data) {
    (void)connection, (void)name, (void)data;
    puts("ready");
    fflush(stdout);
}

static void on_lost(GDBusConnection* connection, const char* name, gpointer data) {
    (void)connection, (void)name, (void)data;
    fprintf(stderr, "brisal-notification-recorder: the name is not ours\n");
    exit(1);
}

int main(int argc, char** argv) {
    int arg = 1;
    if (argc == 4 && strcmp(argv[1], "--late") == 0) {
        late_seconds = (guint)strtoul(argv[2], NULL, 10);
        arg = 3;
    } else if (argc == 3 && strcmp(argv[1], "--silent") == 0) {
        silent = TRUE;
        arg = 2;
    }
    if (argc != arg + 1) {
        fprintf(stderr, "usage: brisal-notification-recorder [--late SECONDS | --silent] <log file>\n");
        return 64;
    }
    log_path = argv[arg];
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, NULL);
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus,
                   on_name, on_lost, info, NULL);
    g_main_loop_run(loop);
    return 1;
}
