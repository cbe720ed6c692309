/*
 * Draws the tray icon with cairo, writes it as a PNG under the user's runtime directory and shows
 * it through an AppIndicator with a GTK menu. create_tray stops at the first step that fails.
 * Later set_menu calls change the existing widgets in place, or build a new menu when the items'
 * kinds or ids differ. A click travels from the widget's activate signal through a binding to the
 * item's id, which goes to the handler given in the spec.
 */
#include "platform/gtk/tray_gtk.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "core/files.h"
#include "platform/app_config.h"

namespace platform::gtk {

namespace {

constexpr int kIconSize = 512;
constexpr const char* kIconName = "brisal-tray";

// A monochrome mark with an alpha channel: the panel shows it in its own colours where it recolours
// template icons; elsewhere the outline keeps it visible on light and dark panels.
core::Result<std::string> draw_icon_png() {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize, kIconSize);
    cairo_t* cr = cairo_create(surface);
    // Shapes are placed around the centre, c = 256. The disc's radius is 204.8 and its outline
    // 30.72 wide, so the drawing ends 220.16 from the centre, inside the canvas.
    const double c = kIconSize / 2.0;
    cairo_set_line_width(cr, kIconSize * 0.06);
    cairo_arc(cr, c, c, kIconSize * 0.40, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 0.15, 0.15, 0.15, 1.0);
    // The path is kept so that the stroke below outlines the same circle. That stroke clears it,
    // so the next shape is not joined to this one.
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_stroke(cr);
    // A "B"-like pair of bowls on a stem.
    cairo_set_line_width(cr, kIconSize * 0.07);
    cairo_move_to(cr, c - kIconSize * 0.12, c - kIconSize * 0.22);
    cairo_line_to(cr, c - kIconSize * 0.12, c + kIconSize * 0.22);
    cairo_stroke(cr);
    // Cairo's y axis points down, so this is the right half of a circle, from y = 143.36, level
    // with the stem's top, to 256.
    cairo_arc(cr, c + kIconSize * 0.02, c - kIconSize * 0.11, kIconSize * 0.11, -M_PI / 2, M_PI / 2);
    cairo_stroke(cr);
    cairo_arc(cr, c + kIconSize * 0.03, c + kIconSize * 0.11, kIconSize * 0.12, -M_PI / 2, M_PI / 2);
    cairo_stroke(cr);
    cairo_destroy(cr);

    std::string png;
    auto status = cairo_surface_write_to_png_stream(
        surface,
        +[](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        return core::fail(std::string("draw the tray icon: ") + cairo_status_to_string(status));
    return png;
}

// The icon's file. Its full path is the indicator's icon name: the panel reads an icon from a path, and the
// indicator library then adds no icon theme folder (its code for one reads past the end of the theme's search
// path).
core::Result<std::filesystem::path> write_icon() {
    TRY(std::string png, draw_icon_png());
    const std::filesystem::path dir =
        std::filesystem::path(g_get_user_runtime_dir()) / std::string(config::kIdentifier) / "icons";
    if (auto made = core::files::ensure_private_dir(dir); !made) {
        return core::fail("prepare the tray icon directory: " + made.error().text);
    }
    const std::filesystem::path file = dir / (std::string(kIconName) + ".png");
    // No flush: the icon is written anew each time a tray is created, so a copy lost in a crash
    // costs nothing.
    auto written =
        core::files::write_private_atomic(file, png, {.durability = core::files::Durability::NoFlush});
    if (!written)
        return core::fail("write the tray icon: " + written.error().text);
    return file;
}

class IndicatorTray final : public Tray {
  public:
    IndicatorTray(AppIndicator* indicator, TrayItemHandler on_item)
        : m_indicator(indicator), m_on_item(std::move(on_item)) {}
    // Gives up the reference that app_indicator_new returned in create_tray.
    ~IndicatorTray() override { g_object_unref(m_indicator); }

    void set_menu(const TrayMenu& menu) override {
        if (!same_shape(menu)) {
            rebuild(menu);
            return;
        }
        for (std::size_t i = 0; i < menu.size(); ++i)
            update(m_items[i], menu[i]);
    }

    void set_title(std::string_view title) override {
        const std::string text(title);
        // The last argument is the guide a panel may size the label by: one dot, whatever the
        // title's length.
        app_indicator_set_label(m_indicator, text.c_str(), "\u25CF");
    }

  private:
    struct Item {
        GtkWidget* widget = nullptr;
        TrayItem::Kind kind = TrayItem::Kind::Normal;
        std::string id;
        gulong handler = 0;
    };

    // Labels, enabled and checked states are not compared, because update can change them in
    // place. The kind decides the widget's type, so a new kind needs a new widget. Before the
    // first rebuild m_menu is null, so even an empty menu is built once.
    bool same_shape(const TrayMenu& menu) const {
        if (!m_menu || menu.size() != m_items.size())
            return false;
        for (std::size_t i = 0; i < menu.size(); ++i) {
            if (menu[i].kind != m_items[i].kind || menu[i].id != m_items[i].id)
                return false;
        }
        return true;
    }

    static void on_activate(GtkMenuItem*, gpointer data) {
        auto* self = static_cast<std::pair<IndicatorTray*, std::size_t>*>(data);
        IndicatorTray* tray = self->first;
        // Copied, because the handler may call set_menu, and a rebuild clears m_items while the id
        // is still in use.
        const std::string id = tray->m_items.at(self->second).id;
        if (tray->m_on_item)
            tray->m_on_item(id);
    }

    // Programmatic changes must not reach the handler: setting a check item's state activates it.
    void update(Item& item, const TrayItem& spec) {
        if (item.kind == TrayItem::Kind::Separator)
            return;
        // Zero while rebuild fills a new widget: nothing is connected yet, so there is nothing to
        // block.
        if (item.handler)
            g_signal_handler_block(item.widget, item.handler);
        gtk_menu_item_set_label(GTK_MENU_ITEM(item.widget), spec.label.c_str());
        gtk_widget_set_sensitive(item.widget, spec.enabled);
        if (item.kind == TrayItem::Kind::Check) {
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item.widget), spec.checked);
        }
        if (item.handler)
            g_signal_handler_unblock(item.widget, item.handler);
    }

    void rebuild(const TrayMenu& menu) {
        GtkWidget* gtk_menu = gtk_menu_new();
        m_items.clear();
        m_bindings.clear();
        // Each handler keeps a pointer into this vector, so it must not reallocate while the loop
        // adds to it. The menu's size is enough, as separators get no binding: Normal, Separator,
        // Check gives two bindings, with indexes 0 and 2.
        m_bindings.reserve(menu.size());
        for (std::size_t i = 0; i < menu.size(); ++i) {
            const TrayItem& spec = menu[i];
            Item item{.kind = spec.kind, .id = spec.id};
            switch (spec.kind) {
            case TrayItem::Kind::Separator:
                item.widget = gtk_separator_menu_item_new();
                break;
            case TrayItem::Kind::Check:
                item.widget = gtk_check_menu_item_new_with_label(spec.label.c_str());
                break;
            case TrayItem::Kind::Normal:
                item.widget = gtk_menu_item_new_with_label(spec.label.c_str());
                break;
            }
            m_items.push_back(item);
            update(m_items.back(), spec);
            if (spec.kind != TrayItem::Kind::Separator) {
                m_bindings.emplace_back(this, i);
                m_items.back().handler = g_signal_connect(
                    item.widget, "activate", G_CALLBACK(&IndicatorTray::on_activate), &m_bindings.back());
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), item.widget);
        }
        gtk_widget_show_all(gtk_menu);
        app_indicator_set_menu(m_indicator, GTK_MENU(gtk_menu));
        m_menu = gtk_menu;
    }

    AppIndicator* m_indicator;
    TrayItemHandler m_on_item;
    // Borrowed: the indicator holds the reference. Read only to tell whether a menu has been
    // built.
    GtkWidget* m_menu = nullptr;
    std::vector<Item> m_items;
    std::vector<std::pair<IndicatorTray*, std::size_t>> m_bindings;
};

} // namespace

core::Result<std::unique_ptr<Tray>> create_tray(const TraySpec& spec) {
    TRY(std::filesystem::path icon, write_icon());
    AppIndicator* indicator =
        app_indicator_new(spec.id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator)
        return core::fail("create the tray icon");
    app_indicator_set_title(indicator, spec.tooltip.c_str());
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    auto tray = std::make_unique<IndicatorTray>(indicator, spec.on_item);
    // An indicator is not displayed until it has a menu, so the first is set before the tray is
    // returned.
    tray->set_menu(spec.menu);
    return tray;
}

} // namespace platform::gtk
