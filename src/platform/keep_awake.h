#pragma once

#include <memory>

#include "core/result.h"

namespace platform {

// One running keep-awake child.
class KeepAwakeChild {
  public:
    enum class State { Running, Exited, Unknown };

    virtual ~KeepAwakeChild() = default;
    // Asks without waiting whether the child has ended; an ended child is reaped by the question.
    virtual State poll() = 0;
    // Kills the child (its whole process group) and reaps it; failures are ignored.
    virtual void stop() = 0;
};

class KeepAwakeLauncher {
  public:
    virtual ~KeepAwakeLauncher() = default;
    virtual core::Result<std::unique_ptr<KeepAwakeChild>> start() = 0;
};

// `systemd-inhibit --what=idle:sleep --mode=block --who=Brisal --why=… sleep infinity`, found through the
// search path, in its own process group, standard streams inherited.
std::unique_ptr<KeepAwakeLauncher> make_inhibit_launcher();

} // namespace platform
