#pragma once

// Small fixtures shared by the application tests: a temporary directory, an environment variable set for one
// test, a fixed creation mask, a child killed while it writes, and running one task to its end.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/process.h"
#include "core/runtime.h"

namespace app_test {

namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "brisal-app-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return m_path; }

  private:
    fs::path m_path;
};

class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// True when the next line read from `fd` is "ready" (a child's signal that it has started its work).
inline bool read_ready(int fd) {
    std::string line;
    char c;
    while (line.size() < 16 && ::read(fd, &c, 1) == 1) {
        if (c == '\n')
            return line == "ready";
        line += c;
    }
    return false;
}

// Starts `program` on `home`, lets it work for `delay` after its "ready" line, then kills it; call it inside
// ASSERT_NO_FATAL_FAILURE.
inline void kill_while_writing(const char* program, const fs::path& home, std::chrono::microseconds delay) {
    auto child =
        core::Child::spawn({.program = program, .args = {home.string()}, .stdout_mode = core::Stdio::Pipe});
    ASSERT_TRUE(child) << child.error();
    core::UniqueFd out = child->take_stdout();
    ASSERT_TRUE(read_ready(out.get()));
    std::this_thread::sleep_for(delay);
    child->kill();
    auto status = child->wait();
    ASSERT_TRUE(status);
    ASSERT_EQ(status->signal(), SIGKILL);
}

class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }

  private:
    mode_t m_old;
};

inline mode_t mode_of(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

template <typename T> T run_task(core::Runtime& runtime, core::Task<T> task) {
    return boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future).get();
}

// True once no process with this pid exists any more (a zombie still counts as existing).
inline bool process_gone(long pid) {
    return !fs::exists("/proc/" + std::to_string(pid));
}

} // namespace app_test
