/*
 * Composes history files out of single JSON lines and puts them where the code under test looks
 * for them. The line builders end their result in a newline, so their results can be joined into a
 * file body. HistoryHome derives its directories from the temporary path through places_for, and
 * its claude and codex methods join a few such lines and hand them to write, which creates the
 * file and then dates it.
 */
#pragma once

// A temporary home with history files written by the tests: Claude project files of the workspace and Codex
// session files under both Codex roots, each with a chosen modification time.

#include <sys/stat.h>

#include <string>

#include "app/app_test_support.h"
#include "content/history_scan.h"
#include "core/text.h"

namespace content_test {

namespace fs = std::filesystem;

// The text goes through the JSON writer, so quotes and line breaks in it are escaped and the
// record stays on one line of the file.
inline std::string claude_user_line(std::string_view text) {
    return R"({"type":"user","message":{"content":)" + core::json::dump(core::json::Json(text)) + "}}\n";
}

inline std::string claude_assistant_line(std::string_view text) {
    return R"({"type":"assistant","message":{"content":[{"type":"text","text":)" +
           core::json::dump(core::json::Json(text)) + "}]}}\n";
}

inline std::string codex_meta_line(std::string_view id, std::string_view cwd) {
    return R"({"type":"session_meta","payload":{"id":)" + core::json::dump(core::json::Json(id)) +
           R"(,"cwd":)" + core::json::dump(core::json::Json(cwd)) + "}}\n";
}

inline std::string codex_message_line(std::string_view role, std::string_view text) {
    return R"({"type":"response_item","payload":{"type":"message","role":)" +
           core::json::dump(core::json::Json(role)) + R"(,"content":)" +
           core::json::dump(core::json::Json(text)) + "}}\n";
}

inline std::string codex_tool_line(std::string_view id, std::string_view command) {
    // The command is encoded twice, because the arguments field is a string that itself holds
    // JSON: ls becomes {"cmd":"ls"} here and is then quoted as "{\"cmd\":\"ls\"}" in the line.
    const std::string arguments = core::json::dump(core::json::Json{{"cmd", command}});
    return R"({"type":"response_item","payload":{"type":"function_call","call_id":)" +
           core::json::dump(core::json::Json(id)) + R"(,"arguments":)" +
           core::json::dump(core::json::Json(arguments)) + "}}\n";
}

class HistoryHome {
  public:
    HistoryHome() : m_places(content::native_sessions::places_for(m_dir.path())) {}

    const fs::path& home() const { return m_dir.path(); }
    const content::native_sessions::Places& places() const { return m_places; }
    const std::string& workspace() const { return m_places.workspace_text; }
    fs::path claude_dir() const { return m_places.claude_project_dir; }
    // This and the next accessor rely on places_for listing the user's root first and the
    // application's second; at() throws if either entry is absent.
    fs::path user_codex_dir() const { return m_places.codex_roots.at(0); }
    fs::path app_codex_dir() const { return m_places.codex_roots.at(1); }

    // Writes a file and sets its modification time to `seconds` after the epoch.
    fs::path write(const fs::path& path, std::string_view text, long seconds) const {
        app_test::write_file(path, text);
        // The time is set after the content, since writing would move the modification time to the
        // present.
        set_time(path, seconds);
        return path;
    }
    static void set_time(const fs::path& path, long seconds) {
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

    fs::path claude(std::string_view id, std::string_view user_text, long seconds) const {
        return write(claude_dir() / (std::string(id) + ".jsonl"),
                     claude_user_line(user_text) + claude_assistant_line("answer"), seconds);
    }
    fs::path codex(const fs::path& root, std::string_view id, std::string_view user_text, long seconds,
                   std::string_view file = {}) const {
        // Passing a file name changes only the name on disk; the metadata line still carries id,
        // so a test can let the two differ.
        const std::string name = file.empty() ? "rollout-" + std::string(id) + ".jsonl" : std::string(file);
        return write(root / "2026" / "12" / name,
                     codex_meta_line(id, workspace()) + codex_message_line("user", user_text) +
                         codex_message_line("assistant", "answer"),
                     seconds);
    }

  private:
    // Must stay declared before m_places: members are initialised in declaration order, and
    // m_places is computed from this path.
    app_test::TempDir m_dir;
    content::native_sessions::Places m_places;
};

} // namespace content_test
