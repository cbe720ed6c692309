#pragma once

// The page's side of the application: every message the page's bridge script posts arrives here. A message
// is the JSON text {"cmd": name, "args": {…}}; its answer is one envelope text, {"ok":true,"value":…} or
// {"ok":false,"error":"text"}, which the script turns into a resolved value or a rejection with the text.
//
// Checks, in order: the sender shows the page's origin, the command is on the permission list, then the
// framework's own commands are answered here and the application's are handed to the dispatcher.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/main_thread.h"
#include "platform/navigation.h"
#include "platform/notifier.h"

namespace platform {

// The desktop facilities behind the framework commands. Called on the main thread.
class FrameworkHost {
  public:
    virtual ~FrameworkHost() = default;
    virtual core::Result<void> set_zoom(double level) = 0;
    virtual core::Result<void> start_dragging() = 0;
    // Replaces the process with a fresh start of the executable; returns only on failure.
    virtual core::Result<void> restart() = 0;
    virtual Notifier& notifier() = 0;
};

using CommandOutcome = core::Result<core::json::OrderedJson>;

// The updater add-on: `command` is the name after "plugin:updater|"; `reply` is called exactly once, from any
// thread, after the events the command emits.
class UpdaterHost {
  public:
    virtual ~UpdaterHost() = default;
    virtual void updater_command(std::string_view command, const core::json::Json& args,
                                 std::function<void(CommandOutcome)> reply) = 0;
};
// Runs an application command; false when the name has no body. `reply` is called exactly once, from any
// thread.
using AppCommandDispatch = std::function<bool(std::string_view name, core::json::Json args,
                                              std::function<void(CommandOutcome)> reply)>;

inline constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxMessagesInParts = 8;
inline constexpr double kMinZoom = 0.5;
inline constexpr double kMaxZoom = 3.0;

// Answers longer than this go to the page in parts (reply_envelopes).
inline constexpr std::size_t kAnswerPartBytes = 256 * 1024;

std::string reply_envelope(const CommandOutcome& outcome);
// The envelope of `outcome`; for a list whose JSON passes `part_bytes`, the envelopes of its parts in order,
// so that the page never reads a long answer in one go: {"ok":true,"part":[...]} for each group of
// consecutive elements of about `part_bytes`, and last the envelope of the list's remaining elements, which
// settles the call.
std::vector<std::string> reply_envelopes(const CommandOutcome& outcome,
                                         std::size_t part_bytes = kAnswerPartBytes);
// Event names: 1 to 128 of ASCII letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

class Bridge {
  public:
    using Reply = std::function<void(std::vector<std::string> envelopes)>;

    Bridge(MainThread& main_thread, FrameworkHost& host, UpdaterHost& updater, AppCommandDispatch dispatch,
           PageBuild build);

    // Main thread. `reply` gets the envelopes (reply_envelopes) exactly once, always later, through the
    // main-thread queue, so replies keep their place after the events emitted before them.
    void handle(std::string_view sender_uri, std::string_view message, Reply reply);
    // Main thread. A message too long to post at once comes in parts, in order, under one id: each part but
    // the last is answered with a null value, the last as `handle` answers the whole message.
    void handle_part(std::string_view sender_uri, std::uint64_t id, std::string_view text, bool more,
                     Reply reply);

    // Main thread: whether the current document listens to `event`.
    bool has_listener(std::string_view event) const;
    // Main thread: a new document was loaded; its subscriptions start empty, and its messages in parts are
    // dropped.
    void reset_page();

  private:
    CommandOutcome framework_command(std::string_view name, const core::json::Json& args);
    // Posts the envelopes of `outcome` to `reply` through the main-thread queue.
    void answer(Reply reply, const CommandOutcome& outcome);

    MainThread& m_main_thread;
    FrameworkHost& m_host;
    UpdaterHost& m_updater;
    AppCommandDispatch m_dispatch;
    PageBuild m_build;
    std::map<std::string, std::set<std::int64_t>, std::less<>> m_listeners;
    std::map<std::uint64_t, std::string> m_parts; // messages whose last part has not come yet
};

} // namespace platform
