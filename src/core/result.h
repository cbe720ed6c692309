#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace core {

// A failure is one human-readable text; it travels as a value, never as an exception.
using Error = std::string;

template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(std::move(text)); }

// The text reported when a blocking worker is lost.
inline constexpr std::string_view kBackgroundTaskFailed = "background task failed";

} // namespace core

// Statement macros: `TRY(value, expr);` declares `value` or returns the error.
#define CORE_CONCAT_INNER(a, b) a##b
#define CORE_CONCAT(a, b) CORE_CONCAT_INNER(a, b)

#define TRY(decl, expr)                                                                            \
    auto CORE_CONCAT(try_result_, __LINE__) = (expr);                                              \
    if (!CORE_CONCAT(try_result_, __LINE__))                                                       \
        return std::unexpected(std::move(CORE_CONCAT(try_result_, __LINE__).error()));             \
    decl = std::move(*CORE_CONCAT(try_result_, __LINE__))

#define TRY_VOID(expr)                                                                             \
    do {                                                                                           \
        auto try_result_void = (expr);                                                             \
        if (!try_result_void) return std::unexpected(std::move(try_result_void.error()));          \
    } while (0)

// Coroutine forms; `expr` may contain co_await (GCC needs statement form for that).
#define CO_TRY(decl, expr)                                                                         \
    auto CORE_CONCAT(co_try_result_, __LINE__) = (expr);                                           \
    if (!CORE_CONCAT(co_try_result_, __LINE__))                                                    \
        co_return std::unexpected(std::move(CORE_CONCAT(co_try_result_, __LINE__).error()));       \
    decl = std::move(*CORE_CONCAT(co_try_result_, __LINE__))

#define CO_TRY_VOID(expr)                                                                          \
    do {                                                                                           \
        auto co_try_result_void = (expr);                                                          \
        if (!co_try_result_void) co_return std::unexpected(std::move(co_try_result_void.error())); \
    } while (0)
