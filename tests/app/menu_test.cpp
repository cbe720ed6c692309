#include <gtest/gtest.h>

#include "app/menu.h"
#include "platform/fake_desktop.h"

namespace {

using core::json::OrderedJson;
using platform::MenuEntry;

struct ItemCase {
    const char* id;
    const char* event; // "" for none
    // Built from nullptr it is JSON null, and from a literal a JSON string; rows without an event
    // don't use it.
    OrderedJson payload;
};

class MenuHandler : public ::testing::TestWithParam<ItemCase> {};

// Compares the whole list of emitted events, so a second event fails as surely as a wrong one.
// These ids must also leave the window and links alone.
TEST_P(MenuHandler, EmitsTheItemsEvent) {
    platform::testing::RecordingEventSink sink;
    int shown = 0;
    std::vector<std::string> opened;
    desktop::MenuActions actions{
        .emit = [&](std::string_view event, const OrderedJson& payload) { sink.emit(event, payload); },
        .show_main = [&] { ++shown; },
        .open_link = [&](std::string_view link) { opened.emplace_back(link); },
    };
    desktop::handle_menu_item(GetParam().id, actions);
    std::vector<platform::testing::EmittedEvent> expected;
    // An empty event text leaves the expected list empty, so the id must emit nothing.
    if (*GetParam().event)
        expected.push_back({GetParam().event, GetParam().payload});
    EXPECT_EQ(sink.emitted(), expected);
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(opened.empty());
}

// The view rows fix how the prefix is handled: "view_view_chat" gives "chat", so a repeated prefix
// goes as a whole, and a bare "view_" still emits, with an empty payload. "View_chat" emits
// nothing because matching respects case.
INSTANTIATE_TEST_SUITE_P(Table, MenuHandler,
                         ::testing::Values(ItemCase{"new_chat", "menu:new_chat", nullptr},
                                           ItemCase{"preferences", "menu:preferences", nullptr},
                                           ItemCase{"command_palette", "menu:command_palette", nullptr},
                                           ItemCase{"navigation_back", "menu:navigation", "back"},
                                           ItemCase{"navigation_forward", "menu:navigation", "forward"},
                                           ItemCase{"view_chat", "menu:view", "chat"},
                                           ItemCase{"view_wallets", "menu:view", "wallets"},
                                           ItemCase{"view_plugins", "menu:view", "plugins"},
                                           ItemCase{"view_skills", "menu:view", "skills"},
                                           ItemCase{"view_automations", "menu:view", "automations"},
                                           ItemCase{"view_activity", "menu:view", "activity"},
                                           ItemCase{"view_view_chat", "menu:view", "chat"},
                                           ItemCase{"view_", "menu:view", ""},
                                           ItemCase{"unknown", "", nullptr},
                                           ItemCase{"View_chat", "", nullptr}),
                         [](const auto& info) {
                             std::string name = info.param.id;
                             // The condition covers both tests before the question mark, so
                             // "view_" becomes "view_prefix_only" and other ids stay as they are.
                             // GoogleTest needs these names to be non-empty, unique and made of
                             // letters, digits and underscores.
                             return name.empty() || name.back() == '_' ? name + "prefix_only" : name;
                         });

TEST(MenuActions, ShowMainAndDocumentation) {
    int shown = 0;
    std::vector<std::string> opened;
    // With emit null, these two ids have to be handled without sending an event.
    desktop::MenuActions actions{.emit = nullptr,
                                 .show_main = [&] { ++shown; },
                                 .open_link = [&](std::string_view link) { opened.emplace_back(link); }};
    desktop::handle_menu_item("show_main", actions);
    desktop::handle_menu_item("open_docs", actions);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(opened, std::vector<std::string>{std::string(desktop::kDocumentationUrl)});
}

TEST(MenuBar, SubmenusItemsAndAccelerators) {
    auto bar = desktop::menu_bar();
    std::vector<std::string> titles;
    for (const auto& submenu : bar.submenus)
        titles.push_back(submenu.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Brisal", "File", "Edit", "View", "Window", "Help"}));
    EXPECT_EQ(bar.about.name, "Brisal");
    // The version is written out here, so this line has to change along with the application's
    // version.
    EXPECT_EQ(bar.about.version, "0.1.24");

    // id -> label, accelerator, for every ordinary item in order.
    std::vector<std::tuple<std::string, std::string, std::string>> items;
    // Counts entries of all kinds, while items collects the ordinary ones; the two together also
    // catch a lost entry that isn't an ordinary item.
    std::size_t entries = 0;
    for (const auto& submenu : bar.submenus) {
        entries += submenu.entries.size();
        for (const auto& entry : submenu.entries) {
            if (entry.kind == MenuEntry::Kind::Item)
                items.emplace_back(entry.id, entry.label, entry.accelerator);
        }
    }
    // The order is part of the check, and an empty third text means no accelerator. Ids and labels
    // are separate: "view_wallets" is shown as "Vault", so renaming a label needn't touch the id
    // that the handler matches.
    EXPECT_EQ(items, (std::vector<std::tuple<std::string, std::string, std::string>>{
                         {"preferences", "Settings\u2026", "CmdOrCtrl+,"},
                         {"new_chat", "New Conversation", "CmdOrCtrl+N"},
                         {"navigation_back", "Back", "CmdOrCtrl+["},
                         {"navigation_forward", "Forward", "CmdOrCtrl+]"},
                         {"command_palette", "Command Palette\u2026", "CmdOrCtrl+K"},
                         {"view_chat", "Chat", ""},
                         {"view_wallets", "Vault", ""},
                         {"view_plugins", "Plugins", ""},
                         {"view_skills", "Skills", ""},
                         {"view_automations", "Automations", ""},
                         {"view_activity", "Activity", ""},
                         {"show_main", "Brisal", ""},
                         {"open_docs", "Brisal Documentation", ""},
                     }));
    // The sum is 38, of which 13 are the ordinary items listed above and 25 are entries of other
    // kinds.
    EXPECT_EQ(entries, 11u + 2u + 7u + 13u + 4u + 1u);
    EXPECT_EQ(bar.submenus[0].entries[0].label, "About Brisal");
    EXPECT_EQ(bar.submenus[1].entries[1].standard, platform::StandardItem::CloseWindow);
}

TEST(MenuBar, InstallPassesTheHandlerThrough) {
    platform::testing::RecordingEventSink sink;
    platform::MenuHandler installed;
    // The actions are a temporary that is gone once this statement ends, and the handler is called
    // after that, so it has to hold its own copy of them. The sink is captured by reference and
    // must outlive the handler.
    auto result = desktop::install_menu(
        [&](const platform::MenuBar& bar, platform::MenuHandler handler) -> core::Result<void> {
            EXPECT_EQ(bar.submenus.size(), 6u);
            installed = std::move(handler);
            return {};
        },
        {.emit = [&](std::string_view event, const OrderedJson& payload) { sink.emit(event, payload); },
         .show_main = nullptr,
         .open_link = nullptr});
    ASSERT_TRUE(result);
    installed("view_wallets");
    EXPECT_EQ(sink.emitted(), (std::vector<platform::testing::EmittedEvent>{{"menu:view", "wallets"}}));

    // An installer's failure must come back with its text unchanged. The generic lambda takes
    // whatever arguments it is given and ignores them.
    auto failed =
        desktop::install_menu([](auto&&...) -> core::Result<void> { return core::fail("no menu bar"); }, {});
    EXPECT_EQ(failed.error(), "no menu bar");
}

} // namespace
