// Runs the real brisal-agent against the runtime stand-in. The gate only runs the runtime tool shipped beside
// it, so both are copied into one temporary directory.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "gate/command_line.h"
#include "gate/input_files.h"
#include "gate/runtime_launch.h"

namespace fs = std::filesystem;

namespace {

// Starts the message for a command line the gate refuses; refused() adds the reason and the line
// feed. Messages about an unavailable workspace, input file, runtime tool or application go
// without it.
constexpr std::string_view kPrefix = "Brisal Desktop blocked this command: ";

// A file that cannot be opened gives an empty string, not an error. process_running and the pid
// file check rely on this: a process that is gone and a file that was never written both read as
// "".
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const fs::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
}

// The status of -1 stays when the program could not be started at all, and no expected status
// equals it.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

struct LoggedCall {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string cwd;
};

// Environment changes of one run: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// The directory tree is built once for the suite and shared through root_. A run goes from
// run_gate, which expands placeholders and builds the environment, to spawn, which waits for the
// result; logged_call then tells whether and how the gate started the runtime tool. The log and
// the stream files have fixed names, so runs must follow one another.
class GateTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/gate-test-XXXXXX";
        // mkdtemp writes the chosen name into its argument, hence the writable array. The path is
        // made canonical because the tests compare it as text with the working directory the
        // runtime tool reports.
        root_ = fs::canonical(::mkdtemp(pattern));
        fs::create_directories(root_ / "app");
        fs::copy_file(BRISAL_AGENT_PROGRAM, gate());
        fs::copy_file(BRISAL_FAKE_PROGRAM, root_ / "app/brisal-runtime");
        // A suffixed runtime file that cannot be executed.
        write_file(root_ / "app" / gate::runtime_file_names().at(1), "not a program\n");
        // The whole mode becomes 0400. The file has an accepted name and lies beside the gate, so
        // only the start itself fails, which gives kCouldNotStart and not kRuntime.
        fs::permissions(root_ / "app" / gate::runtime_file_names().at(1), fs::perms::owner_read);
        // A runtime tool that is not the one shipped beside the gate.
        fs::create_directories(root_ / "other");
        fs::copy_file(BRISAL_FAKE_PROGRAM, root_ / "other/brisal-runtime");
        fs::create_directories(root_ / "links");
        fs::create_symlink(root_ / "app/brisal-runtime", root_ / "links/brisal");

        fs::create_directories(root_ / "ws/dir");
        fs::create_directories(root_ / "ws/sub");
        fs::create_directories(root_ / "outside");
        fs::create_directories(root_ / "ws2");
        write_file(root_ / "ws/in.txt", "in");
        write_file(root_ / "outside/secret.txt", "secret");
        // The path of ws2 begins with the path of ws, so a plain text prefix test would take this
        // file as inside the workspace.
        write_file(root_ / "ws2/in.txt", "sibling");
        // A relative target is resolved from the link's own directory: from ws, this one leads to
        // the file outside, and in-link to ws/in.txt.
        fs::create_symlink("../outside/secret.txt", root_ / "ws/out-link");
        fs::create_symlink("in.txt", root_ / "ws/in-link");
        // The link exists but its target does not, so resolving it fails as for a missing file.
        fs::create_symlink("missing.txt", root_ / "ws/broken-link");
        fs::create_symlink("ws", root_ / "ws-link");

        fs::create_directories(root_ / "home/.fake");
        // Each key is the argument line of a test call: the arguments "pay" and "3" get exit
        // status 3. The slow call sleeps for 60 seconds, far longer than the tests wait for it to
        // end, so an early end is not its own doing.
        write_file(root_ / "home/.fake/brisal-runtime.json", R"({
            "pay 3": {"exit": 3},
            "pay 255": {"exit": 255},
            "pay signal": {"stdout": "partial\n", "signal": 15},
            "pay echo": {"stdout": "out:", "echo_stdin": true, "stderr": "runtime note\n", "exit": 0},
            "pay slow": {"pid_file": "slow.pid", "sleep_ms": 60000}
        })");
    }

    static void TearDownTestSuite() { fs::remove_all(root_); }

    // The application the gate serves: "<pid>:<start time>" of a process, as field 22 of its stat gives it.
    static std::string identity_of(pid_t pid) {
        // The second field, the program name in parentheses, may hold spaces and parentheses
        // itself. Reading therefore starts after the last ')' and the space behind it, at field 3.
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        // The first read gives field 3, so the twentieth gives field 22, the start time.
        for (int i = 0; i < 20; ++i)
            fields >> field;
        return std::to_string(pid) + ":" + field;
    }

    // The identity of a process that has ended.
    static std::string ended_identity() {
        // The child leaves through _exit, so it runs none of the exit handlers and flushes none of
        // the buffered output it inherited from the test program.
        pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(0);
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        // WNOWAIT leaves the ended child unreaped, so its stat file can still be read here. The
        // waitpid below then reaps it, and the identity names a process that no longer exists.
        std::string identity = identity_of(pid);
        ::waitpid(pid, nullptr, 0);
        return identity;
    }

    // A log left by an earlier test would look like a call made by this one. Removing a log that
    // does not exist is no error.
    void SetUp() override { fs::remove_all(log_path()); }

    static fs::path gate() { return root_ / "app/brisal-agent"; }
    static fs::path log_path() { return root_ / "home/.fake/log/brisal-runtime.jsonl"; }

    // Every {root} is replaced, but only the first {self} and {ended}. "{self}:1" becomes this
    // process's id with a start time of 1, a live process under a wrong identity. The child for
    // {ended} is forked only when the text asks for it.
    static std::string expand(std::string text) {
        for (auto at = text.find("{root}"); at != std::string::npos; at = text.find("{root}"))
            text.replace(at, 6, root_.string());
        if (auto at = text.find("{self}"); at != std::string::npos)
            text.replace(at, 6, std::to_string(::getpid()));
        if (auto at = text.find("{ended}"); at != std::string::npos)
            text.replace(at, 7, ended_identity());
        return text;
    }

    // Gives the complete environment of a run; nothing is inherited from the test program. The map
    // keeps one entry per name, so a change replaces the default and does not stand beside it. By
    // default the application served is the test process itself, which is alive throughout the
    // call.
    static std::vector<std::string> base_environment(const EnvChanges& changes) {
        std::map<std::string, std::optional<std::string>> env = {
            {"HOME", (root_ / "home").string()},
            {"PATH", "/usr/bin:/bin"},
            {"FOO", "marker value"},
            {"BRISAL_AGENT_WORKSPACE", (root_ / "ws").string()},
            {"BRISAL_AGENT_CLI", (root_ / "app/brisal-runtime").string()},
            {"BRISAL_AGENT_APP", identity_of(::getpid())},
        };
        // A removed variable stays in the map as nullopt and is skipped below, while an empty
        // value still becomes "NAME=". Absent and empty are thus different cases, and the
        // workspace rows test both.
        for (const auto& [name, value] : changes)
            env[name] = value ? std::optional(expand(*value)) : std::nullopt;
        std::vector<std::string> entries;
        for (const auto& [name, value] : env) {
            if (value)
                entries.push_back(name + "=" + *value);
        }
        return entries;
    }

    // Starts `program` with `argv` (argv[0] included) in `cwd`, standard input from `input`, and collects
    // both output streams through files.
    static Outcome spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const fs::path& cwd, std::string_view input = "") {
        // Files are used because a pipe could fill up while the test only waits for the program. A
        // pipe would also stay open as long as a gate that outlives its shell holds it.
        fs::path out = root_ / "out.txt", err = root_ / "err.txt", in = root_ / "in.txt";
        write_file(in, input);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The directory is changed in the child alone, so the test program keeps its own. The
        // stream files have absolute paths and do not depend on it.
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        // These arrays only point into the strings of `argv` and `env`, which must stay unchanged
        // until posix_spawn returns. Both end with a null pointer, as the call requires.
        std::vector<char*> c_argv, c_env;
        for (const auto& arg : argv)
            c_argv.push_back(const_cast<char*>(arg.c_str()));
        c_argv.push_back(nullptr);
        for (const auto& entry : env)
            c_env.push_back(const_cast<char*>(entry.c_str()));
        c_env.push_back(nullptr);
        pid_t pid = 0;
        // The program is started by its path, without a search through PATH. Failure comes back as
        // the return value, not through errno.
        int spawned = posix_spawn(&pid, c_argv[0], &actions, nullptr, c_argv.data(), c_env.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return {};
        int status = 0;
        // A wait interrupted by a signal is repeated; otherwise `status` would still be 0 and read
        // as success.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Death by a signal is reported the way a shell does it: SIGKILL, number 9, gives 137.
        return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_file(out),
                       read_file(err)};
    }

    // The default directory is worked out at each call, so it uses root_ as SetUpTestSuite has set
    // it. Placeholders are expanded in the arguments here and in the changed variables by
    // base_environment.
    static Outcome run_gate(const std::vector<std::string>& args, const EnvChanges& changes = {},
                            const fs::path& cwd = root_ / "ws", std::string_view input = "") {
        std::vector<std::string> argv = {gate().string()};
        for (const auto& arg : args)
            argv.push_back(expand(arg));
        return spawn(argv, base_environment(changes), cwd, input);
    }

    // Returns nothing when there is no log, which means the runtime tool did not start. With a
    // log, exactly one line is expected, so a gate that starts the tool twice fails the test even
    // if both calls were right.
    static std::optional<LoggedCall> logged_call() {
        if (!fs::exists(log_path()))
            return std::nullopt;
        std::istringstream lines(read_file(log_path()));
        std::string line, last;
        int count = 0;
        while (std::getline(lines, line)) {
            if (!line.empty())
                last = line, ++count;
        }
        EXPECT_EQ(count, 1) << "the runtime tool ran more than once";
        auto record = nlohmann::json::parse(last);
        return LoggedCall{record.at("argv").get<std::vector<std::string>>(),
                          record.at("env").get<std::map<std::string, std::string>>(),
                          record.at("cwd").get<std::string>()};
    }

    static inline fs::path root_;
};

// The defaults describe a call that is passed on and succeeds, so such a row needs only a name and
// arguments. An empty `err` selects the checks for a call that ran, whatever the status: the
// "signal" row expects status 1 and still a logged call.
struct GateCase {
    std::string name;
    std::vector<std::string> args;
    EnvChanges env = {};
    int status = 0;
    std::string err = ""; // exact standard error; the runtime tool ran when it is empty
    std::string cwd = "ws";
};

// Builds the whole expected standard error, line feed included, since the tests compare it
// exactly.
std::string refused(std::string_view reason) {
    return std::string(kPrefix) + std::string(reason) + "\n";
}

const std::string kRaw = refused("raw secret access is not available");
const std::string kEndpoint = refused("custom API endpoints are not allowed");
const std::string kAccount = refused("account and installation changes use the Desktop interface");
const std::string kGlobal = refused("unsupported global option");
const std::string kPlugin = refused("unsupported plugin operation");
const std::string kOutside = refused("input files must be inside the Brisal workspace");
const std::string kInvalid = refused("arguments must be valid text");
const std::string kInputUnavailable = "input file is unavailable\n";
const std::string kWorkspace = "Brisal workspace is unavailable\n";
const std::string kRuntime = "Brisal runtime is unavailable\n";
const std::string kCouldNotStart = "Brisal runtime could not start\n";
const std::string kGone = "Brisal Desktop is not running\n";

TEST_F(GateTest, command_lines_are_checked_then_passed_unchanged_to_the_runtime_tool) {
    const std::string suffixed = "{root}/app/" + gate::runtime_file_names().at(1);
    // Some rows break two rules at once and so fix the order of the checks. An absent workspace
    // variable is reported before a refused option, but an empty one after it. A missing input
    // file is reported before an absent runtime tool, and a refused option before an absent
    // application.
    const GateCase cases[] = {
        // Leading options, help and version.
        {"no arguments", {}},
        {"json alone", {"--json"}},
        {"json repeated", {"--json", "--json", "--json", "whoami"}},
        {"help option skips the subcommand check", {"-h", "unknown"}},
        {"version options", {"--json", "-V", "login", "--anything"}},
        {"long help", {"--help"}},
        {"version", {"--version"}},
        {"empty leading argument", {""}, {}, 1, kAccount},
        {"unknown subcommand after json", {"--json", "unknown"}, {}, 1, kAccount},
        {"subcommands are case-sensitive", {"Whoami"}, {}, 1, kAccount},
        {"login is not on the list", {"login", "--no-provision"}, {}, 1, kAccount},
        {"short version is not a help option", {"-v", "whoami"}, {}, 1, kGlobal},
        {"lone dash", {"-", "whoami"}, {}, 1, kGlobal},
        {"json with a value", {"--json=1", "whoami"}, {}, 1, kGlobal},
        {"raw prefix before the subcommand", {"--rawx", "whoami"}, {}, 1, kGlobal},
        {"option after the subcommand is not examined", {"whoami", "--rawx", "-q"}},
        {"every subcommand", {"verify-solana-balance", "x"}},
        // Plugin operations.
        {"plugins alone", {"plugins"}},
        {"plugins list with more", {"plugins", "list", "--limit", "5", "anything"}},
        {"plugins help", {"--json", "plugins", "-h"}},
        {"plugins install", {"plugins", "install", "x"}, {}, 1, kPlugin},
        {"plugins json", {"plugins", "--json"}, {}, 1, kPlugin},
        // Raw and endpoint options anywhere.
        {"raw after subcommand", {"secret", "get", "--raw"}, {}, 1, kRaw},
        {"raw with value", {"--json", "whoami", "--raw=1"}, {}, 1, kRaw},
        {"raw before an unknown subcommand", {"--raw", "unknown"}, {}, 1, kRaw},
        {"endpoint", {"whoami", "--base-url", "https://x"}, {}, 1, kEndpoint},
        {"endpoint with value first", {"--base-url=https://x", "whoami"}, {}, 1, kEndpoint},
        {"raw wins over endpoint", {"whoami", "--base-url=x", "--raw"}, {}, 1, kRaw},
        {"invalid text", {"whoami", "\xff"}, {}, 1, kInvalid},
        // The workspace variable.
        {"workspace absent comes first",
         {"--raw"},
         {{"BRISAL_AGENT_WORKSPACE", std::nullopt}},
         1,
         kWorkspace},
        {"empty workspace, refused line", {"--raw"}, {{"BRISAL_AGENT_WORKSPACE", ""}}, 1, kRaw},
        {"empty workspace, allowed line", {"whoami"}, {{"BRISAL_AGENT_WORKSPACE", ""}}, 1, kWorkspace},
        {"workspace missing", {"whoami"}, {{"BRISAL_AGENT_WORKSPACE", "{root}/nowhere"}}, 1, kWorkspace},
        {"workspace through a link",
         {"sign", "@{root}/ws/in.txt"},
         {{"BRISAL_AGENT_WORKSPACE", "{root}/ws-link"}}},
        // Input files.
        {"relative file after =", {"sign", "--file=@in.txt"}},
        {"absolute file", {"sign", "@{root}/ws/in.txt"}},
        {"file from a sub-directory", {"sign", "@../in.txt"}, {}, 0, "", "ws/sub"},
        {"link that stays inside", {"sign", "@in-link"}},
        {"file outside", {"sign", "@{root}/outside/secret.txt"}, {}, 1, kOutside},
        {"link that leads outside", {"sign", "@out-link"}, {}, 1, kOutside},
        {"sibling with the same prefix", {"sign", "@../ws2/in.txt"}, {}, 1, kOutside},
        {"directory inside", {"sign", "--file=@dir"}, {}, 1, kOutside},
        {"the workspace itself", {"sign", "@."}, {}, 1, kOutside},
        {"missing file", {"sign", "@missing.txt"}, {}, 1, kInputUnavailable},
        {"broken link", {"sign", "@broken-link"}, {}, 1, kInputUnavailable},
        {"lone @ is not a file", {"sign", "@", "--data=@"}},
        {"option ending in =", {"sign", "--data="}},
        {"only the text after the first = is tested", {"sign", "@missing=@in.txt", "--a=b=@missing"}},
        {"first = leading to an outside file",
         {"sign", "@in.txt=@{root}/outside/secret.txt"},
         {},
         1,
         kOutside},
        {"files after a help option are tested", {"-h", "@{root}/outside/secret.txt"}, {}, 1, kOutside},
        {"file check comes before the runtime check",
         {"sign", "@missing.txt"},
         {{"BRISAL_AGENT_CLI", std::nullopt}},
         1,
         kInputUnavailable},
        // The runtime tool.
        {"runtime absent", {"whoami"}, {{"BRISAL_AGENT_CLI", std::nullopt}}, 1, kRuntime},
        {"runtime missing", {"whoami"}, {{"BRISAL_AGENT_CLI", "{root}/app/none"}}, 1, kRuntime},
        {"runtime is a directory", {"whoami"}, {{"BRISAL_AGENT_CLI", "{root}/app"}}, 1, kRuntime},
        {"runtime through a link", {"whoami"}, {{"BRISAL_AGENT_CLI", "{root}/links/brisal"}}},
        {"runtime not shipped with the gate",
         {"whoami"},
         {{"BRISAL_AGENT_CLI", "{root}/other/brisal-runtime"}},
         1,
         kRuntime},
        {"another program", {"whoami"}, {{"BRISAL_AGENT_CLI", "/bin/sh"}}, 1, kRuntime},
        {"runtime cannot be executed", {"whoami"}, {{"BRISAL_AGENT_CLI", suffixed}}, 1, kCouldNotStart},
        // The application the command is run for.
        {"application absent", {"whoami"}, {{"BRISAL_AGENT_APP", std::nullopt}}, 1, kGone},
        {"application ended", {"whoami"}, {{"BRISAL_AGENT_APP", "{ended}"}}, 1, kGone},
        {"application number reused", {"whoami"}, {{"BRISAL_AGENT_APP", "{self}:1"}}, 1, kGone},
        {"application without a start time", {"whoami"}, {{"BRISAL_AGENT_APP", "{self}"}}, 1, kGone},
        {"application not a number", {"whoami"}, {{"BRISAL_AGENT_APP", "self:1"}}, 1, kGone},
        {"application init", {"whoami"}, {{"BRISAL_AGENT_APP", "1:1"}}, 1, kGone},
        {"command refusal comes first", {"--raw"}, {{"BRISAL_AGENT_APP", std::nullopt}}, 1, kRaw},
        // Exit statuses.
        {"exit 3", {"pay", "3"}, {}, 3},
        {"exit 255", {"pay", "255"}, {}, 255},
        {"signal", {"pay", "signal"}, {}, 1},
    };

    for (const GateCase& row : cases) {
        SCOPED_TRACE(row.name);
        // SetUp runs once for the whole table, so each row has to clear the log of the row before
        // it.
        fs::remove_all(log_path());
        Outcome outcome = run_gate(row.args, row.env, root_ / row.cwd);
        EXPECT_EQ(outcome.status, row.status);
        auto call = logged_call();
        // A row with a message expects that exact text, nothing on standard output, and no start
        // of the runtime tool.
        if (!row.err.empty()) {
            EXPECT_EQ(outcome.err, row.err);
            EXPECT_EQ(outcome.out, "");
            EXPECT_FALSE(call) << "the runtime tool ran";
            continue;
        }
        EXPECT_EQ(outcome.err, "");
        // The checks below dereference `call`, so the test has to stop here when there is none.
        ASSERT_TRUE(call) << "the runtime tool did not run";
        // The arguments must arrive as they were typed: "@../in.txt" is checked by the gate but
        // not rewritten to the resolved path.
        std::vector<std::string> expected;
        for (const auto& arg : row.args)
            expected.push_back(expand(arg));
        EXPECT_EQ(call->args, expected);
        EXPECT_EQ(call->cwd, (root_ / row.cwd).string());
    }
}

TEST_F(GateTest, runtime_gets_the_environment_less_both_variables_and_the_gates_streams) {
    // The list is extended by hand because base_environment holds each name only once and cannot
    // give duplicates.
    std::vector<std::string> env = base_environment({});
    // A second entry of each variable must not slip through either.
    env.push_back("BRISAL_AGENT_CLI=/bin/sh");
    env.push_back("BRISAL_AGENT_WORKSPACE=/");
    // This name merely begins with that of a removed variable. It must survive, so names have to
    // be compared whole, up to the "=".
    env.push_back("BRISAL_AGENT_CLIX=kept");
    Outcome outcome = spawn({gate().string(), "pay", "echo"}, env, root_ / "ws/sub", "stdin text");

    EXPECT_EQ(outcome.status, 0);
    // The "out:" comes from the scenario and the rest is the echoed standard input, so both
    // streams reach the runtime tool through the gate.
    EXPECT_EQ(outcome.out, "out:stdin text");
    EXPECT_EQ(outcome.err, "runtime note\n");
    auto call = logged_call();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->cwd, (root_ / "ws/sub").string());
    // The whole map is compared, so any extra variable fails the test. BRISAL_AGENT_APP, which
    // base_environment also sets, must be gone as well.
    std::map<std::string, std::string> expected_env = {
        {"HOME", (root_ / "home").string()},
        {"PATH", "/usr/bin:/bin"},
        {"FOO", "marker value"},
        {"BRISAL_AGENT_CLIX", "kept"},
    };
    EXPECT_EQ(call->env, expected_env);
}

// Running: neither gone nor a zombie.
bool process_running(pid_t pid) {
    // The state letter stands two places after the last ')', as in "12 (name) S". A process that
    // is gone gives an empty text, hence no ')' and the answer false.
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
           stat[close + 2] != 'X';
}

// The runtime tool never runs on without the gate, nor without the gate's parent to answer to, nor past a
// terminate signal sent to the gate alone, nor past the end of the application the call is for.
TEST_F(GateTest, the_runtime_tool_ends_with_the_gate_its_parent_or_the_application) {
    struct Case {
        std::string name;
        std::string after_start; // shell code run once the tool has started; the gate's pid is in $g
        std::string gate_status; // as the shell reports it; empty when the gate outlives the shell
        std::string before = ""; // shell code run before the gate starts
        // When empty, standard error is not compared, unlike in GateCase, where empty selects the
        // checks for a call that ran.
        std::string gate_err = "";
    };
    // The shell waits for the gate and writes its exit status to the file named by $2. In every
    // script $0 is the gate and $1 the pid file.
    const std::string wait_gate = "; wait $g; echo $? > \"$2\"";
    // A stand-in application, $a, that the gate serves.
    const std::string application =
        "sleep 300 & a=$!; export BRISAL_AGENT_APP=\"$a:$(cut -d' ' -f22 /proc/$a/stat)\"; ";
    // A status of 1 means the gate itself exited after its tool ended; 137 is 128 + 9, the gate
    // killed outright. The first row has no status because the shell leaves without waiting. The
    // last row's export replaces the application set by base_environment, so killing $a leaves the
    // test process untouched.
    const std::vector<Case> cases{
        {"the parent exits", "exit 0", ""},
        {"the gate is terminated", "kill -TERM $g" + wait_gate, "1\n"}, // the tool ended by the signal
        {"the gate is killed", "kill -KILL $g" + wait_gate, "137\n"},
        {"the application ends", "kill -KILL $a" + wait_gate, "1\n", application, kGone},
    };
    const fs::path pid_file = root_ / "home/.fake/slow.pid";
    const fs::path status_file = root_ / "gate-status";
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The script takes a pid file with content as the sign that the tool runs. One left by the
        // previous row would end that wait at once and name the wrong process.
        fs::remove(pid_file);
        fs::remove(status_file);
        // The gate runs in the background so that the shell can act on it. The loop waits until
        // the pid file has content, so the event always strikes while the tool is running.
        const std::string script = row.before +
                                   "\"$0\" pay slow & g=$!; while [ ! -s \"$1\" ]; do sleep 0.01; done; " +
                                   row.after_start;
        // This waits for the shell alone. In the first row it returns while the gate may still be
        // running.
        Outcome outcome =
            spawn({"/bin/sh", "-c", script, gate().string(), pid_file.string(), status_file.string()},
                  base_environment({}), root_ / "ws");
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        std::optional<pid_t> runtime;
        // An empty or unreadable number becomes 0. Only values above 1 are accepted because kill
        // below would take 0 as the test's own process group, and 1 is the init process.
        if (long pid = std::atol(read_file(pid_file).c_str()); pid > 1)
            runtime = static_cast<pid_t>(pid);
        ASSERT_TRUE(runtime);
        bool ended = false;
        // Ending takes a moment, so the state is polled up to 1000 times, 10 ms apart. These 10
        // seconds stay well under the tool's 60-second sleep.
        for (int i = 0; i < 1000 && !ended; ++i) {
            ended = !process_running(*runtime);
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(ended);
        // After a failure the tool is killed here, so it does not sleep on beside the following
        // rows.
        if (!ended)
            ::kill(*runtime, SIGKILL);
        // The rows with a status write it before their shell exits, and spawn has waited for that
        // shell, so the file is complete here.
        if (!row.gate_status.empty()) {
            EXPECT_EQ(read_file(status_file), row.gate_status);
        }
        if (!row.gate_err.empty()) {
            EXPECT_EQ(outcome.err, row.gate_err);
        }
    }
}

TEST_F(GateTest, relative_file_in_an_unreadable_directory_fails_on_the_workspace) {
    // The shell enters a new directory, deletes it, and becomes the gate through exec. The gate's
    // working directory then has no path, so "@in.txt" cannot be resolved against it. The expected
    // message is the one for the workspace, not the one for an input file.
    std::string script = "mkdir gone && cd gone && rmdir ../gone && exec \"$0\" sign @in.txt";
    Outcome outcome = spawn({"/bin/sh", "-c", script, gate().string()}, base_environment({}), root_ / "ws");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, kWorkspace);
    EXPECT_FALSE(logged_call());
}

TEST(GateRules, utf8_validation) {
    // The overlong cases spell "/" in two and three bytes: the payload bits of C0 AF give 0x2F. ED
    // A0 80 would be U+D800, the first surrogate, and F4 90 80 80 would be U+110000, one past the
    // last code point.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain", true},
        {"caf\xc3\xa9 \xe2\x80\x99 \xf0\x9f\x98\x80", true},
        {"\xff", false},
        {"\xc3", false},             // truncated
        {"\xc0\xaf", false},         // overlong
        {"\xe0\x80\xaf", false},     // overlong
        {"\xed\xa0\x80", false},     // surrogate
        {"\xf4\x90\x80\x80", false}, // above U+10FFFF
        {"\xe2\x28\xa1", false},     // bad continuation
    };
    for (const auto& [bytes, valid] : cases)
        EXPECT_EQ(gate::is_valid_utf8(bytes), valid) << bytes;
}

TEST(GateRules, containment_by_whole_components) {
    struct Case {
        std::string root, path;
        bool below;
    };
    // The root is not below itself, and "/wx/a" is not below "/w" although the text begins the
    // same. The root "/" is a case of its own because it already ends in a separator: adding
    // another would give "//", which "/etc/passwd" does not start with.
    const Case cases[] = {
        {"/w", "/w/a", true},       {"/w", "/w", false}, {"/w", "/wx/a", false},     {"/w", "/", false},
        {"/", "/etc/passwd", true}, {"/", "/", false},   {"/w/x", "/w/x/y/z", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gate::lies_below(c.root, c.path), c.below) << c.root << " " << c.path;
}

} // namespace
