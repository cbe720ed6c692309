#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/async_mutex.h"
#include "core/process.h"

namespace account {

// One running sign-in attempt: its number and, once started, its login process (which leads its own group).
// Signals go through the handle, so a process reaped meanwhile is never mistaken for a reused process id.
struct SigninAttempt {
    std::uint64_t id = 0;
    std::optional<core::ChildHandle> login;
};

// Shared state of the sign-in commands: the running attempt of each backend, and the number the next attempt
// gets.
struct SigninState {
    core::AsyncMutex lock; // guards `attempts` and `next_attempt`
    std::map<std::string, SigninAttempt> attempts;
    std::uint64_t next_attempt = 1;
};

} // namespace account
