#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake.h"

// Sign-in, status and sign-out of the three accounts, sharing one state file per program:
// $HOME/.fake/<program>.signed_in exists while signed in.
//   login   claude "auth login --claudeai", codex "login", brisal-runtime "login --no-provision".
//           Scenario $HOME/.fake/<program>-login.json, every member optional:
//             {"stdout": text, "stderr": text, "pid_file": name, "sleep_ms": n, "hang": bool,
//              "complete": bool (default true), "exit": n (default 0)}
//           Output first, then the sleep (or hanging for ten minutes), then the state file is created when
//           "complete", then the exit status.
//   status  claude "auth status" prints {"loggedIn": bool}; codex "login status" exits 0, or prints "Not
//   logged
//           in" and exits 1; brisal-runtime "--json whoami" prints {"auth": "oauth" or "none", "canSign":
//           bool}, "canSign" true while signed in with a "signingKey" in $HOME/.config/brisal/config.json.
//   A completed brisal-runtime sign-in also stores its session in that file, as the runtime tool does:
//   "oauth.accessToken" is a token whose claims carry the client id "fake-client".
//   logout  claude "auth logout", codex "logout", brisal-runtime "logout". Scenario
//   $HOME/.fake/<program>-logout.json:
//             {"keep": bool (stay signed in), "exit": n, "hang": bool}

namespace fake {
namespace {

enum class Action { None, Login, Status, Logout };

Action action_for(const std::string& program, const Args& args) {
    const std::string line = command_line(args);
    if (program == "claude")
        return line == "auth login --claudeai" ? Action::Login
               : line == "auth status"         ? Action::Status
               : line == "auth logout"         ? Action::Logout
                                               : Action::None;
    if (program == "codex")
        return line == "login"          ? Action::Login
               : line == "login status" ? Action::Status
               : line == "logout"       ? Action::Logout
                                        : Action::None;
    return line == "login --no-provision" ? Action::Login
           : line == "--json whoami"      ? Action::Status
           : line == "logout"             ? Action::Logout
                                          : Action::None;
}

nlohmann::json scenario(const std::string& name) {
    auto answers = read_answers(name);
    return answers && answers->is_object() ? *answers : nlohmann::json::object();
}

std::string config_path() {
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/brisal/config.json";
}

nlohmann::json read_config() {
    std::ifstream file(config_path(), std::ios::binary);
    auto config = nlohmann::json::parse(file, nullptr, false);
    return config.is_object() ? config : nlohmann::json::object();
}

std::string base64url(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (unsigned char byte : bytes) {
        bits = (bits << 8) | byte;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += kAlphabet[(bits >> count) & 63];
        }
    }
    if (count > 0)
        out += kAlphabet[(bits << (6 - count)) & 63];
    return out;
}

// Keeps the other members (a saved signing key among them).
void store_session() {
    nlohmann::json config = read_config();
    config["oauth"]["accessToken"] =
        base64url(R"({"alg":"none"})") + "." + base64url(R"({"cid":"fake-client"})") + ".signature";
    std::filesystem::create_directories(std::filesystem::path(config_path()).parent_path());
    std::ofstream(config_path(), std::ios::trunc) << config.dump(2) << "\n";
}

void hang() {
    std::this_thread::sleep_for(std::chrono::minutes(10));
}

} // namespace

std::optional<int> answer_account(const std::string& program, const Args& args) {
    const Action action = action_for(program, args);
    if (action == Action::None)
        return std::nullopt;
    log_invocation(program, args);
    const std::string state = fake_dir() + "/" + program + ".signed_in";
    const bool signed_in = std::filesystem::exists(state);

    if (action == Action::Status) {
        if (program == "claude") {
            write_all(STDOUT_FILENO, nlohmann::json{{"loggedIn", signed_in}}.dump() + "\n");
            return 0;
        }
        if (program == "codex") {
            write_all(signed_in ? STDOUT_FILENO : STDERR_FILENO,
                      signed_in ? "Logged in\n" : "Not logged in\n");
            return signed_in ? 0 : 1;
        }
        const bool can_sign = signed_in && read_config().value("signingKey", nlohmann::json()).is_string();
        write_all(STDOUT_FILENO,
                  nlohmann::json{{"auth", signed_in ? "oauth" : "none"}, {"canSign", can_sign}}.dump());
        return 0;
    }

    if (action == Action::Logout) {
        const auto logout = scenario(program + "-logout.json");
        if (logout.value("hang", false))
            hang();
        if (!logout.value("keep", false))
            std::filesystem::remove(state);
        return logout.value("exit", 0);
    }

    const auto login = scenario(program + "-login.json");
    if (auto pid_file = login.value("pid_file", std::string()); !pid_file.empty()) {
        const std::string path = fake_dir() + "/" + pid_file;
        std::ofstream(path + ".tmp") << ::getpid() << "\n";
        std::rename((path + ".tmp").c_str(), path.c_str());
    }
    write_all(STDOUT_FILENO, login.value("stdout", ""));
    write_all(STDERR_FILENO, login.value("stderr", ""));
    if (int ms = login.value("sleep_ms", 0); ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (login.value("hang", false))
        hang();
    if (login.value("complete", true)) {
        if (program == "brisal-runtime")
            store_session();
        // The stand-in account keeps no log, so nothing else has made the state file's folder.
        std::error_code ignored;
        std::filesystem::create_directories(fake_dir(), ignored);
        std::ofstream(state) << "1";
    }
    return login.value("exit", 0);
}

} // namespace fake
