#pragma once

// The application's automations: the store under the application home, the chat runner, the page's events,
// the desktop's notifications and residency, and the Brisal account's client id.

#include <memory>

#include "automations/automations.h"
#include "automations/scheduler.h"

namespace app {
struct AppContext;
}

namespace automations {

// `client_id` defaults to reading the Brisal configuration file.
std::shared_ptr<Automations> make_automations(app::AppContext& context, ClientIdReader client_id = {});

// Starts the scheduler for the application; once per process.
bool start_scheduler(app::AppContext& context);

} // namespace automations
