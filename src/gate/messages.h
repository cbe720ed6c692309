/*
 * Holds the fixed texts that the checks and the launch return as their errors. They are views of
 * string literals, which live for the whole program, so callers can pass them up to `main` without
 * copying.
 */
#pragma once

#include <string_view>

// Every text the gate prints. Refusals carry the prefix; failures are printed alone.
namespace gate::messages {

// Joins adjacent literals at compile time, so `reason` must itself be a string literal.
#define GATE_REFUSAL(reason) "Brisal Desktop blocked this command: " reason

inline constexpr std::string_view kRawSecret = GATE_REFUSAL("raw secret access is not available");
inline constexpr std::string_view kCustomEndpoint = GATE_REFUSAL("custom API endpoints are not allowed");
inline constexpr std::string_view kAccountChange =
    GATE_REFUSAL("account and installation changes use the Desktop interface");
inline constexpr std::string_view kGlobalOption = GATE_REFUSAL("unsupported global option");
inline constexpr std::string_view kPluginOperation = GATE_REFUSAL("unsupported plugin operation");
inline constexpr std::string_view kOutsideWorkspace =
    GATE_REFUSAL("input files must be inside the Brisal workspace");
inline constexpr std::string_view kInvalidText = GATE_REFUSAL("arguments must be valid text");

#undef GATE_REFUSAL

inline constexpr std::string_view kInputUnavailable = "input file is unavailable";
// Covers an absent variable, a root that does not resolve and an unreadable current directory.
inline constexpr std::string_view kWorkspaceUnavailable = "Brisal workspace is unavailable";
inline constexpr std::string_view kRuntimeUnavailable = "Brisal runtime is unavailable";
inline constexpr std::string_view kRuntimeCouldNotStart = "Brisal runtime could not start";
// Returned both before the start and when the application ends during a run.
inline constexpr std::string_view kApplicationGone = "Brisal Desktop is not running";

} // namespace gate::messages
