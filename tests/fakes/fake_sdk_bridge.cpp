#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake.h"

// The SDK bridge stand-in: reads one request per line and answers from the scenario
// $HOME/.fake/brisal-sdk-bridge.json, {"steps": [step, ...]}, one step per request in the order requests
// arrive over every bridge process (the count is kept in $HOME/.fake/sdk-bridge.count). A step, every member
// optional:
//   {"noise": [raw line, ...], "reply": object, "raw": text, "delay_ms": n, "exit_before_reply": bool,
//    "exit_after_reply": bool, "no_newline": bool}
// "noise" lines are written first ("{ID}" in them becomes the request's id), then the reply: "raw" as it
// stands (with "{ID}" replaced), else "reply" with "id" set to the request's id unless it has one; without
// either {"id": ID, "ok": true, "result": null}. "no_newline" leaves the reply's line feed out and exits.
// Every request line is appended byte for byte to $HOME/.fake/log/sdk-requests.txt; the start is logged with
// "stderr_null" telling whether standard error is the null device.

namespace fake {
namespace {

bool stderr_is_null() {
    struct stat err {
    }, null{};
    return ::fstat(STDERR_FILENO, &err) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(err.st_mode) &&
           err.st_rdev == null.st_rdev;
}

int next_request_number() {
    const std::string path = fake_dir() + "/sdk-bridge.count";
    int count = 0;
    std::ifstream(path) >> count;
    std::ofstream(path, std::ios::trunc) << count + 1;
    return count;
}

std::string with_id(std::string text, const std::string& id) {
    for (std::size_t at; (at = text.find("{ID}")) != std::string::npos;)
        text.replace(at, 4, id);
    return text;
}

} // namespace

int run_sdk_bridge(const Args& args) {
    if (auto status = answer_version("brisal-sdk-bridge", args))
        return *status;
    log_invocation("brisal-sdk-bridge", args);
    {
        std::ofstream(fake_dir() + "/log/sdk-bridge-start.jsonl", std::ios::app)
            << nlohmann::json{{"pid", ::getpid()}, {"stderr_null", stderr_is_null()}}.dump() << "\n";
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::ofstream(fake_dir() + "/log/sdk-requests.txt", std::ios::app | std::ios::binary) << line << "\n";
        const auto request = nlohmann::json::parse(line, nullptr, false);
        const std::string id = request.is_object() ? request.value("id", "") : "";
        nlohmann::json step = nlohmann::json::object();
        if (auto scenario = read_answers("brisal-sdk-bridge.json"); scenario && scenario->is_object()) {
            const auto steps = scenario->value("steps", nlohmann::json::array());
            const int number = next_request_number();
            if (number < static_cast<int>(steps.size()))
                step = steps[number];
        }
        for (const auto& noise : step.value("noise", nlohmann::json::array()))
            write_all(STDOUT_FILENO, with_id(noise.get<std::string>(), id) + "\n");
        if (int ms = step.value("delay_ms", 0); ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        if (step.value("exit_before_reply", false))
            return 0;
        std::string reply;
        if (step.contains("raw")) {
            reply = with_id(step["raw"].get<std::string>(), id);
        } else {
            nlohmann::json object = step.value("reply", nlohmann::json{{"ok", true}, {"result", nullptr}});
            if (!object.contains("id"))
                object["id"] = id;
            reply = object.dump();
        }
        if (step.value("no_newline", false)) {
            write_all(STDOUT_FILENO, reply);
            return 0;
        }
        write_all(STDOUT_FILENO, reply + "\n");
        if (step.value("exit_after_reply", false))
            return 0;
    }
    return 0;
}

} // namespace fake
