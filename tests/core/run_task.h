#pragma once

#include <future>
#include <thread>
#include <vector>

#include "core/runtime.h"

namespace core::testing {

// Runs `task` on a strand of a fresh io_context served by `threads` threads until it finishes; rethrows its
// exception.
template <typename T> T run_task(Task<T> task, std::size_t threads = 1) {
    asio::io_context io;
    auto future = asio::co_spawn(asio::make_strand(io), std::move(task), asio::use_future);
    std::vector<std::thread> extra;
    for (std::size_t i = 1; i < threads; ++i)
        extra.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& thread : extra)
        thread.join();
    return future.get();
}

// Runs `task` on `runtime` and blocks the calling (non-runtime) thread until it finishes.
template <typename T> T run_on(Runtime& runtime, Task<T> task) {
    return asio::co_spawn(runtime.executor(), std::move(task), asio::use_future).get();
}

} // namespace core::testing
