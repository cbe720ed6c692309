#pragma once

// The stand-in program: one mode per program name. Shared helpers live in fake_common.cpp.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace fake {

using Args = std::vector<std::string>;

// Each mode receives argv[1..] and returns the exit status.
int run_claude(const Args& args);
// A chat turn ("-p ...", the prompt on standard input); fake_claude.cpp dispatches turn invocations here.
int run_claude_turn(const Args& args);
int run_codex(const Args& args);
int run_runtime(const Args& args);
int run_sdk_bridge(const Args& args);
int run_opener(const Args& args);
int run_inhibit(const Args& args);

// $HOME/.fake
std::string fake_dir();
// Reads $HOME/.fake/<name> (a scenario file); empty when missing.
std::string read_scenario(const std::string& name);
// Scripted answers: the scenario file <name>, a JSON object whose keys are command lines. nullopt when the
// file is missing or empty; a value that is not an object when the file does not hold a JSON object.
std::optional<nlohmann::json> read_answers(const std::string& name);
// The arguments joined by single blanks: the key of a scripted answer.
std::string command_line(const Args& args);
// The scenario a prompt names with "@scenario:<name>" (letters, digits and '-'); empty when it names none.
std::string scenario_in(const std::string& prompt);
// Writes all of `bytes`, retrying after EINTR; gives up silently on an error.
void write_all(int fd, std::string_view bytes);
// Appends one JSON line to $HOME/.fake/log/<program>.jsonl recording argv, environment, working directory,
// process group, parent pid and whether standard input is at end of file. `stdin_at_eof` is checked only
// when `probe_stdin` is true (it reads standard input).
// `input`, when given, is recorded as "input".
void log_invocation(const std::string& program, const Args& args, bool probe_stdin = false,
                    const std::optional<std::string>& input = std::nullopt);
// All of standard input, up to its end.
std::string read_standard_input();

// The version answer shared by every mode. Each mode calls it first: when `args` is exactly {"--version"}
// the call is logged and answered here, and the exit status is returned; otherwise nullopt.
// Scenario file $HOME/.fake/<program>.version (JSON object, every member optional):
//   "text"     printed byte for byte (default "<program> 1.0.0 (fake)\n")
//   "stream"   "stdout" (default) or "stderr"
//   "exit"     the exit status (default 0)
//   "delay_ms" milliseconds to sleep before answering (default 0)
std::optional<int> answer_version(const std::string& program, const Args& args);

// A scripted answer (fake_scripted.cpp): when $HOME/.fake/<program>.json has an entry for the command line
// (the arguments joined by single blanks), the call is logged and answered from it; otherwise nullopt.
std::optional<int> answer_scripted(const std::string& program, const Args& args);

// Sign-in, status and sign-out of an account (fake_account.cpp), for claude, codex and brisal-runtime.
std::optional<int> answer_account(const std::string& program, const Args& args);

} // namespace fake
