#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vessa {

class AppHandle;

// One entry of a tray menu. Menus are plain data: a new menu replaces the old one as a whole.
struct MenuItem {
    enum class Kind { Entry, Check, Separator };

    Kind kind = Kind::Entry;
    std::string id;     // reported to the menu handler when the entry is chosen
    std::string label;  // shown as written: no mnemonic, no accelerator
    bool enabled = true;
    bool checked = false;  // `Check` entries only

    static MenuItem entry(std::string id, std::string label, bool enabled = true) {
        return {Kind::Entry, std::move(id), std::move(label), enabled, false};
    }
    static MenuItem check(std::string id, std::string label, bool checked) {
        return {Kind::Check, std::move(id), std::move(label), true, checked};
    }
    static MenuItem separator() { return {Kind::Separator, {}, {}, true, false}; }

    bool operator==(const MenuItem&) const = default;
};

using Menu = std::vector<MenuItem>;

// What happened to a tray icon. The platform reports what it can: a desktop that only tells
// "activated" gives a left click on release.
struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { Left, Right, Middle };
    enum class ButtonState { Up, Down };

    Kind kind = Kind::Click;
    Button button = Button::Left;
    ButtonState state = ButtonState::Up;  // clicks only
};

// How a tray icon is made. The handlers run on the event-loop thread.
struct TrayIconOptions {
    std::string id;
    std::string tooltip;
    // Row-major RGBA pixels, width * height * 4 bytes; copied when the icon is created.
    std::span<const unsigned char> icon_rgba;
    int icon_width = 0;
    int icon_height = 0;
    Menu menu;
    // Whether a left click opens the menu too (the context menu always opens on a right click).
    bool menu_on_left_click = true;
    std::function<void(AppHandle& app, const std::string& id)> on_menu;
    std::function<void(AppHandle& app, const TrayIconEvent& event)> on_icon;
};

// A notification-area icon of the shell, by id. Handles stay valid after the icon is removed;
// every action then does nothing. Actions may be called from any thread: on the event-loop thread
// they take effect before they return, elsewhere they are queued. Platform failures are dropped.
class TrayIcon {
  public:
    virtual ~TrayIcon() = default;

    virtual const std::string& id() const = 0;
    virtual void set_menu(Menu menu) = 0;
    virtual void set_tooltip(std::string tooltip) = 0;
    virtual void set_visible(bool visible) = 0;
    // The menu and visibility last set.
    virtual Menu menu() const = 0;
    virtual bool is_visible() const = 0;
};

}  // namespace vessa
