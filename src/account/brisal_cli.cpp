/*
 * Runs the tool once per call and turns each way a run can fail into one line of text carrying the
 * caller's label. The listings and the sign-out all go through cli_output, so their runs queue on
 * one lock.
 */
#include "account/brisal_cli.h"

#include "account/brisal_gate.h"
#include "app/companions.h"

namespace account::brisal_cli {

Runner default_runner() {
    return Runner{.program = [] { return app::brisal_program(); }, .limits = {}};
}

core::Task<core::Result<core::CapturedOutput>> cli_output(const Runner& runner, std::vector<std::string> args,
                                                          std::string label) {
    // Taken before the program is located and kept in a local, so it covers the whole run on each
    // return path. The lock is not re-entrant: a caller that already holds it would wait here for
    // ever.
    core::AsyncLock held = co_await brisal_gate::lock();
    CO_TRY(fs::path program, runner.program());

    core::SpawnOptions options{.program = std::move(program), .args = std::move(args)};
    options.stdin_mode = core::Stdio::Null;
    const core::CaptureLimits limits{runner.limits.time_limit, runner.limits.max_stdout,
                                     runner.limits.max_stderr};
    auto run = co_await core::run_capture(std::move(options), limits);
    if (run)
        co_return std::move(*run);

    using Kind = core::CaptureError::Kind;
    switch (run.error().kind) {
    case Kind::TimedOut:
        co_return core::fail("Brisal " + label + " timed out");
    case Kind::TooLarge:
        co_return core::fail("Brisal " + label + " could not start: " + std::string(kResponseTooLarge));
    case Kind::Start:
    case Kind::Read:
    case Kind::Wait:
        break;
    }
    co_return core::fail("Brisal " + label + " could not start: " + run.error().text);
}

} // namespace account::brisal_cli
