#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/async_mutex.h"

namespace account {

// One sign-in attempt of an agent; defined by the sign-in module.
struct SigninAttempt;

// Shared state of the sign-in commands: the running attempts by agent, and the number the next attempt gets.
struct SigninState {
    core::AsyncMutex lock; // guards `attempts` and `next_attempt`
    std::map<std::string, std::shared_ptr<SigninAttempt>> attempts;
    std::uint64_t next_attempt = 1;
};

} // namespace account
