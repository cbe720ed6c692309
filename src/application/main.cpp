#include "application/startup.h"
#include "platform/guard.h"

int main(int argc, char** argv) {
    // Before anything else: the guard is a copy of the process as it starts, with one thread.
    platform::guard::Guarded guarded = platform::guard::start();
    return app::run(argc, argv, std::move(guarded));
}
