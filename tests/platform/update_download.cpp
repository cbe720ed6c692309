// Checks for an update and downloads it through the real updater, as the application does, until the
// download ends or the process is killed; the updater tests kill it half-way through a download.
//   brisal-update-download <installation folder> <endpoint> <public key> <trusted certificate file>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/updater.h"

namespace {

// Drops the updater's events; the outcome is told by the exit status and standard error alone.
class NoEvents : public platform::EventSink {
  public:
    void emit(std::string_view, const core::json::OrderedJson&) override {}
};

} // namespace

// Runs the check and then the installation on one updater. Exits with 64 on a wrong number of
// arguments, 1 when no update is offered or the installation fails, and 0 when it succeeds.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: brisal-update-download <installation folder> <endpoint> <public key> "
                             "<trusted certificate file>\n");
        return 64;
    }
    const std::filesystem::path folder = argv[1];
    platform::updater::Settings settings{
        .endpoint = argv[2], .public_key = argv[3], .current_version = "0.1.24"};
    // Has to be set before the settings are moved into the updater below.
    settings.transfer.ca_file = argv[4];
    NoEvents events;
    platform::updater::Updater updater(
        std::move(settings), {.events = events,
                              .run_in_background =
                                  [](std::function<void()> work) {
                                      // Runs the work on the calling thread, so it is finished
                                      // when this returns. The code below reads each reply right
                                      // after its command, without waiting.
                                      work();
                                      return true;
                                  },
                              .installation =
                                  [folder] {
                                      return core::Result<platform::updater::Installation>(
                                          platform::updater::Installation{folder, "brisal-desktop"});
                                  }});
    std::optional<platform::CommandOutcome> checked;
    updater.updater_command("check", core::json::Json::object(),
                            [&](platform::CommandOutcome outcome) { checked = std::move(outcome); });
    // Tests three layers in order: a reply came, it holds a value and not an error, and the value
    // is an object. Only then can "rid" be read from it.
    if (!checked || !*checked || !(*checked)->is_object()) {
        std::fprintf(stderr, "no update offered: %s\n",
                     checked && !*checked ? checked->error().c_str() : "no newer version");
        return 1;
    }
    std::optional<platform::CommandOutcome> installed;
    // The rid from the check's reply tells which update to install, so the check has to come
    // first.
    updater.updater_command("download_and_install", {{"rid", (*checked)->at("rid")}},
                            [&](platform::CommandOutcome outcome) { installed = std::move(outcome); });
    if (!installed || !*installed) {
        std::fprintf(stderr, "%s\n", installed ? installed->error().c_str() : "no reply");
        return 1;
    }
    return 0;
}
