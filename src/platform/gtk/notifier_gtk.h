#pragma once

#include "platform/main_thread.h"
#include "platform/notifier.h"

namespace platform::gtk {

// Freedesktop notifications through libnotify; permission is always granted.
class LibnotifyNotifier final : public Notifier {
  public:
    explicit LibnotifyNotifier(MainThread& main_thread) : m_main_thread(main_thread) {}
    bool permission_granted() const override { return true; }
    // On the main thread the outcome is reported; from another thread the request is posted to it.
    core::Result<void> notify(std::string_view title, std::string_view body) override;

  private:
    MainThread& m_main_thread;
};

} // namespace platform::gtk
