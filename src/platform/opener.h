#pragma once

#include <string_view>

#include "core/result.h"

namespace platform {

// Opens a link in the user's default browser without waiting for it.
class Opener {
  public:
    virtual ~Opener() = default;
    virtual core::Result<void> open(std::string_view link) = 0;
};

// `xdg-open <link>` found through the search path: the link is one argument, no shell; the child is not
// waited for and is reaped in the background.
class XdgOpener final : public Opener {
  public:
    core::Result<void> open(std::string_view link) override;
};

} // namespace platform
