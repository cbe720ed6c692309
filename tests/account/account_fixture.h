#pragma once

// A private HOME with the stand-in runtime tool's scenario and log, and a runtime to run account tasks on.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "account/brisal_cli.h"
#include "app/app_test_support.h"
#include "core/json.h"
#include "core/runtime.h"

namespace account_test {

namespace fs = std::filesystem;
using core::json::Json;
using namespace std::chrono_literals;

inline const fs::path kRuntimeTool = fs::path(BRISAL_FAKES_DIR) / "brisal-runtime";

class AccountFixture : public ::testing::Test {
  protected:
    app_test::TempDir home;
    app_test::ScopedEnv env{"HOME", home.path().string()}; // before the runtime's threads start
    core::Runtime runtime;

    fs::path fake_dir() const { return home.path() / ".fake"; }
    fs::path config_path() const { return home.path() / ".config/brisal/config.json"; }

    // The runtime tool's answers by command line ("*" for any other).
    void answers(const Json& answers) {
        app_test::write_file(fake_dir() / "brisal-runtime.json", answers.dump());
    }
    void config(std::string_view text) { app_test::write_file(config_path(), text); }

    account::brisal_cli::Runner runner(account::brisal_cli::RunnerLimits limits = {}) const {
        return {.program = [] { return core::Result<fs::path>(kRuntimeTool); }, .limits = limits};
    }

    // A runner for a shell script in place of the runtime tool.
    account::brisal_cli::Runner script(std::string_view body) const {
        const fs::path path = home.path() / ("tool-" + std::to_string(++m_scripts));
        app_test::write_file(path, "#!/bin/sh\n" + std::string(body));
        fs::permissions(path, fs::perms::owner_all);
        return {.program = [path] { return core::Result<fs::path>(path); }, .limits = {}};
    }

    // The argument lists the runtime tool was started with, in order.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> found;
        std::istringstream lines(app_test::read_file(fake_dir() / "log/brisal-runtime.jsonl"));
        for (std::string line; std::getline(lines, line);)
            found.push_back(Json::parse(line)["argv"].get<std::vector<std::string>>());
        return found;
    }

    template <typename T> T run(core::Task<T> task) { return app_test::run_task(runtime, std::move(task)); }

    // A time limit that ends a stand-in still running, long enough for it to write its pid file first under
    // load, so that process_gone can tell that it ran.
    static constexpr auto kKillLimit = 1s;

    // Whether the stand-in that writes its process id to `pid_file` first thing was started and is gone
    // (reaped, not a zombie). A stand-in that never wrote the file never started, or was killed before it got
    // that far; either way nothing shows that it ran, so the check fails.
    ::testing::AssertionResult process_gone(const std::string& pid_file) const {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::string text;
        while ((text = app_test::read_file(fake_dir() / pid_file)).empty() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        if (text.empty())
            return ::testing::AssertionFailure() << "the stand-in never wrote " << pid_file
                                                 << ": it did not start (or was killed before it could)";
        const long pid = std::stol(text);
        while (!app_test::process_gone(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        if (!app_test::process_gone(pid))
            return ::testing::AssertionFailure() << "the stand-in " << pid << " is still there";
        return ::testing::AssertionSuccess();
    }

  private:
    mutable int m_scripts = 0;
};

} // namespace account_test
