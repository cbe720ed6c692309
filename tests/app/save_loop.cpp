// Saves one document in a loop through the real save code until killed. Each value carries its round number
// and a payload whose length follows from it, so a reader can tell a whole document from a broken one.
//   brisal-save-loop <application home>

#include <cstdio>
#include <string>

#include "app/persistence.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: brisal-save-loop <application home>\n");
        return 64;
    }
    const std::filesystem::path home = argv[1];
    for (long round = 0;; ++round) {
        persistence::Json value{{"round", round},
                                {"payload", std::string(1000 + (round * 7919) % 200'000, 'x')}};
        if (auto saved = persistence::save_state(home, "conversations", value); !saved) {
            std::fprintf(stderr, "%s\n", saved.error().c_str());
            return 1;
        }
        if (round == 0) {
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        }
    }
}
