#pragma once

// Child processes (posix_spawn + pidfd). Interface sketch, made exact by the implementation:
//
//   struct SpawnOptions { fs::path program; std::vector<std::string> args; std::optional<std::string> argv0;
//                         std::optional<fs::path> cwd;
//                         std::optional<std::vector<std::string>> environment;  // exact "K=V" list; nullopt inherits
//                         Stdio stdin_mode, stdout_mode, stderr_mode;           // Inherit, Pipe, Null
//                         ProcessGroup group; };                                // Inherit or New
//   class Child { static Result<Child> spawn(const SpawnOptions&); pid(); take_stdin/stdout/stderr() -> UniqueFd;
//                 Result<ExitStatus> wait(); Task<Result<ExitStatus>> async_wait(executor);
//                 std::optional<ExitStatus> try_wait(); Result<void> signal(int); Result<void> signal_group(int);
//                 ~Child(): kill (group when it has its own) and reap in the background unless already reaped; }
//   struct ExitStatus { ...; bool success() const; std::string describe() const; }  // "exit status: N",
//                                                                                    // "signal: N (SIGTERM)"
//   class LineReader  — reads lines from a pipe with a line cap; an over-long line is reported and skipped,
//                       and the reader keeps draining.
//   run_capture(...)  — run with a time limit and output caps; kills and reaps a child that overruns.
