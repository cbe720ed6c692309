#pragma once

#include <filesystem>
#include <string>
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
// `mark`, an environment entry ("K=V") added for the opened program, tells the guard it is the user's
// (platform/guard.h).
class XdgOpener final : public Opener {
  public:
    explicit XdgOpener(std::string mark = {}) : m_mark(std::move(mark)) {}
    core::Result<void> open(std::string_view link) override;

  private:
    std::string m_mark;
};

// The system's xdg-open by its absolute path, so that no program earlier on the search path receives links.
inline constexpr std::string_view kSystemXdgOpen = "/usr/bin/xdg-open";

// `program <link>` for a program given by path; otherwise as XdgOpener.
class ProgramOpener final : public Opener {
  public:
    explicit ProgramOpener(std::filesystem::path program, std::string mark = {})
        : m_program(std::move(program)), m_mark(std::move(mark)) {}
    core::Result<void> open(std::string_view link) override;

  private:
    std::filesystem::path m_program;
    std::string m_mark;
};

} // namespace platform
