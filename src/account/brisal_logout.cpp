/*
 * Signs out in a fixed order, holding the session gate from the account change until the final
 * identity check.
 */
#include "account/brisal_cli.h"

namespace account::brisal_cli {

core::Task<core::Result<void>> logout_brisal(const LogoutServices& services) {
    CO_TRY(core::AsyncLock gate, co_await services.account_change());
    std::vector<std::string> args{"logout"};
    CO_TRY(auto run, co_await cli_output(services.runner, std::move(args), "sign-out"));
    if (!run.status.success())
        co_return core::fail(std::string(kSignOutFailed));
    // Must follow cli_output, which has released the operations lock that identity takes itself.
    const auto [signed_in, signing_ready] = co_await services.identity();
    if (signed_in || signing_ready)
        co_return core::fail(std::string(kStillActive));
    co_return core::Result<void>{};
}

} // namespace account::brisal_cli
