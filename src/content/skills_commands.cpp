/*
 * Connects three page commands to the blocking skill functions. Each handler unpacks its
 * arguments, hands a closure to core::run_blocking on the app's runtime, awaits it and turns the
 * outcome into JSON. A step that fails ends the command with its error, and registration likewise
 * stops at the first command that is not accepted.
 */
#include "content/skills_commands.h"

#include "app/commands.h"
#include "app/companions.h"
#include "content/skills.h"

namespace content::skills {

core::Result<void> register_skill_commands(app::CommandRegistry& registry) {
    TRY_VOID(registry.add_task(
        "list_skills", [](app::AppContext& app, app::CommandArgs) -> core::Task<app::CommandResult> {
            CO_TRY(fs::path home, app::app_home());
            // The closure owns a copy of the path, so it does not refer back to the coroutine's
            // locals.
            auto list = [home] { return list_skills(home); };
            CO_TRY(auto skills, co_await core::run_blocking(app.runtime, std::move(list)));
            app::OrderedJson out = app::OrderedJson::array();
            for (const auto& skill : skills)
                out.push_back(to_json(skill));
            co_return out;
        }));

    TRY_VOID(registry.add_task(
        "save_user_skill", [](app::AppContext& app, app::CommandArgs args) -> core::Task<app::CommandResult> {
            CO_TRY(SaveSkillInput input, args.record("input", save_input_from_json));
            CO_TRY(fs::path home, app::app_home());
            auto save = [home, input = std::move(input)] { return save_user_skill(home, input); };
            CO_TRY(SkillInfo skill, co_await core::run_blocking(app.runtime, std::move(save)));
            co_return to_json(skill);
        }));

    TRY_VOID(
        registry.add_task("delete_user_skill",
                          [](app::AppContext& app, app::CommandArgs args) -> core::Task<app::CommandResult> {
                              CO_TRY(std::string name, args.text("name"));
                              auto remove = [name = std::move(name)]() -> core::Result<void> {
                                  // The name is checked before the home is looked up, so a bad
                                  // name gives this error even when the home is unavailable.
                                  if (!valid_skill_name(name))
                                      return core::fail("invalid user skill name");
                                  TRY(fs::path home, app::app_home());
                                  return delete_user_skill(home, name);
                              };
                              CO_TRY_VOID(co_await core::run_blocking(app.runtime, std::move(remove)));
                              // A deletion has nothing to report, so success is JSON null.
                              co_return app::OrderedJson(nullptr);
                          }));
    return {};
}

} // namespace content::skills
