#include "application/startup.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <pthread.h>
#include <string>
#include <unistd.h>

#include "account/agent_access.h"
#include "account/brisal_sdk_state.h"
#include "account/signin.h"
#include "account/signin_state.h"
#include "agents/chat_execution.h"
#include "agents/codex_appserver.h"
#include "agents/exit_cleanup.h"
#include "agents/harness_launch.h"
#include "agents/left_at_quit.h"
#include "agents/turn_commands.h"
#include "app/commands.h"
#include "app/companions.h"
#include "app/desktop_state.h"
#include "app/enrich_path.h"
#include "app/menu.h"
#include "app/persistence.h"
#include "application/command_modules.h"
#include "automations/automation_store.h"
#include "automations/automations_app.h"
#include "core/files.h"
#include "core/memory.h"
#include "platform/app_config.h"
#include "platform/instance_lock.h"
#include "platform/keep_awake.h"
#include "platform/opener.h"
#include "platform/page_files.h"
#include "platform/static_context.h"
#include "platform/window_state.h"

namespace app {

namespace {

constexpr int kStartFailure = 101;
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

[[noreturn]] void fail_start(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    ::_exit(kStartFailure);
}

// Steps whose failures are ignored here: whatever needs them prepares them again before use.
void prepare_agent_environment() {
    // The application home is private like everything in it.
    if (auto home = app_home())
        (void)ensure_app_home(*home);
    (void)ensure_workspace();
    const auto harness_paths = agents::default_harness_paths();
    if (agents::prepare(harness_paths, agents::Harness::Claude))
        (void)agents::prepare(harness_paths, agents::Harness::Codex);
    (void)account::agent_access::install_cli_link();
}

// The temporaries of atomic writes that a crash or a quit cut short left behind, each removed by its writer's
// own naming; only the instance that holds the home's lock may, as no other write is under way.
void remove_write_leftovers() {
    if (auto home = app_home()) {
        (void)persistence::remove_write_leftovers(*home);
        (void)automations::remove_write_leftovers(*home);
    }
    if (auto dir = platform::window_state_dir())
        (void)platform::remove_window_state_leftovers(*dir);
}

// Takes the application home's instance lock for the life of the process; true when another process holds
// it. Creates the home only when it is missing, so a running instance's files are never touched.
bool instance_lock_held_elsewhere() {
    auto home = app_home();
    if (!home)
        return false;
    std::error_code ignored;
    if (!std::filesystem::exists(*home, ignored))
        (void)ensure_app_home(*home);
    return platform::acquire_instance_lock(*home / ".instance.lock") == platform::InstanceLock::HeldElsewhere;
}

bool automation_requested() {
#ifdef BRISAL_TEST_AUTOMATION
    const char* flag = std::getenv("BRISAL_WEBDRIVER");
    return flag && std::strcmp(flag, "1") == 0;
#else
    return false;
#endif
}

// The ChatGPT client's limits; a test build driven by WebDriver may shorten the request limit
// (BRISAL_TEST_CODEX_REQUEST_MS), so that a server that stops answering is seen within a test.
agents::CodexLimits codex_limits(bool automation) {
    agents::CodexLimits limits;
#ifdef BRISAL_TEST_AUTOMATION
    if (automation) {
        if (const char* value = std::getenv("BRISAL_TEST_CODEX_REQUEST_MS")) {
            char* end = nullptr;
            const long milliseconds = std::strtol(value, &end, 10);
            if (end != value && *end == '\0' && milliseconds > 0)
                limits.request = std::chrono::milliseconds(milliseconds);
        }
    }
#else
    (void)automation;
#endif
    return limits;
}

platform::PageBuild page_build() {
#ifdef BRISAL_DEV_BUILD
    return platform::PageBuild::Development;
#else
    return platform::PageBuild::Release;
#endif
}

// Builds the static context on a thread with an 8 MiB stack and waits for it.
platform::StaticContext build_context_on_own_thread() {
    struct Work {
        core::Result<platform::StaticContext> context = core::fail("not built");
    } work;
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 ||
        pthread_attr_setstacksize(&attributes, kContextStackBytes) != 0)
        fail_start("unable to create thread with 8MiB stack");
    auto body = +[](void* data) -> void* {
        static_cast<Work*>(data)->context =
            platform::build_static_context(platform::embedded_page(), page_build());
        return nullptr;
    };
    const int created = pthread_create(&thread, &attributes, body, &work);
    pthread_attr_destroy(&attributes);
    if (created != 0)
        fail_start("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!work.context)
        fail_start("error while creating the Brisal Desktop context: " + work.context.error());
    return std::move(*work.context);
}

} // namespace

core::Result<void> setup(AppContext& context, platform::DesktopShell& shell) {
    // The activation policy has no meaning here.
    automations::start_scheduler(context);
    context.desktop_state->configure_window();
    desktop::MenuActions actions{
        .emit =
            [&context](std::string_view event, const core::json::OrderedJson& payload) {
                context.desktop.events().emit(event, payload);
            },
        .show_main = [&context] { context.desktop_state->show_main(); },
        .open_link =
            [&context](std::string_view link) {
                platform::XdgOpener opener(context.opener_mark);
                (void)opener.open(link);
            },
    };
    TRY_VOID(desktop::install_menu(shell.menu_bar_installer(), std::move(actions)));
    context.desktop_state->show_main();
    return {};
}

void build_tray(AppContext& context, platform::DesktopShell& shell) {
    if (auto built = context.desktop_state->build_tray(shell.tray_factory()); !built) {
        std::fprintf(stderr, "error while setting up Brisal Desktop: %s\n", built.error().c_str());
        context.desktop.exit(1);
    }
}

void reopen(AppContext& context) {
    platform::Window* window = context.desktop.main_window();
    if (!window)
        return;
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
}

int run(int argc, char** argv, platform::guard::Guarded guarded) {
    core::memory::map_large_blocks();
    // A write to a closed pipe must come back as an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    enrich_path();
    // One instance per application home, decided before anything in the home is written: a second launch
    // only hands the activation over to the first.
    const bool another_instance_runs = instance_lock_held_elsewhere();
    if (!another_instance_runs) {
        remove_write_leftovers();
        prepare_agent_environment();
    }

    // The shell carries the add-ons: window state, notifications, process control.
    platform::ShellOptions options{.argv = {argv, argv + argc},
                                   .another_instance_runs = another_instance_runs,
                                   .automation = automation_requested(),
                                   .restart_environment = {guarded.restart_entry}};
    std::unique_ptr<platform::DesktopShell> shell = platform::DesktopShell::create(std::move(options));

    core::Runtime runtime;
    AppContext context{
        .runtime = runtime,
        .desktop = *shell,
        .processes = std::make_shared<ProcessState>(),
        .signin = std::make_shared<account::SigninState>(),
        .desktop_state = std::make_shared<desktop::DesktopState>(*shell, platform::make_inhibit_launcher()),
        .sdk = std::make_shared<account::BrisalSdkState>(),
        .opener_mark = std::move(guarded.opener_mark),
    };
    context.chats = agents::make_chat_execution(context, account::agent_access::default_agent_launch());
    context.chats->set_codex(std::make_shared<agents::CodexClient>(agents::CodexServices{
        .runtime = runtime,
        .launch = account::agent_access::default_agent_launch(),
        .version = std::string(platform::config::kVersion),
        .limits = codex_limits(automation_requested()),
    }));
    context.automations = automations::make_automations(context);
    context.chats->set_automations(context.automations);
    // What the last quit left for the page: the first instance alone takes it, and leaves its own at its
    // quit.
    std::optional<std::filesystem::path> handover_home;
    if (auto home = app_home(); home && !another_instance_runs) {
        handover_home = *home;
        context.chats->running_turns().carry(agents::take_left_at_quit(*home));
    }

    CommandRegistry registry;
    if (auto registered = register_commands(registry); !registered)
        fail_start("error while building Brisal Desktop: " + registered.error());
    Dispatcher dispatcher(context, registry);
    shell->set_hooks({
        .dispatch =
            [&dispatcher](std::string_view name, core::json::Json args,
                          std::function<void(platform::CommandOutcome)> reply) {
                return dispatcher.dispatch(name, std::move(args), std::move(reply));
            },
        .setup = [&context, &shell] { return setup(context, *shell); },
        .reopen = [&context] { reopen(context); },
        .page_started = [&context, &shell] { build_tray(context, *shell); },
        .page_loaded = [&context] { context.chats->page_loaded(); },
        // No page will take the turns up: they end as by the page's Stop.
        .page_closed = [&context] { context.chats->stop_page_turns(); },
        .before_exit =
            [&context, &handover_home] {
                // Before the agents end: the turns that end by the quit are not among those it hands over.
                if (handover_home)
                    (void)agents::store_left_at_quit(*handover_home,
                                                     context.chats->running_turns().left_at_quit());
                context.desktop_state->stop_keep_awake();
                agents::end_agent_processes_at_exit(*context.processes, context.chats->codex(),
                                                    account::signin::logins_at_exit(*context.signin));
            },
    });

    platform::StaticContext static_context = build_context_on_own_thread();
    if (auto built = shell->build(std::move(static_context)); !built)
        fail_start("error while building Brisal Desktop");

    // The loop ends only when the window is gone; the process ends through the shell's exit, never by
    // unwinding past the runtime's threads.
    const int status = shell->run();
    shell->exit(status);
    return status;
}

} // namespace app
