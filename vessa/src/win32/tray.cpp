/*
 * Gives each notification-area icon a hidden host window, a popup menu and event translation.
 * TrayHost's window procedure sends icon callbacks, menu commands, the TaskbarCreated broadcast
 * and light/dark setting changes to the right place, finding icons by uid in a list of weak
 * references. Win32TrayIcon tracks its Shell_NotifyIcon state through added_, removed_ and
 * visible_. It builds a popup menu whose command numbers encode the icon's uid and the entry's
 * position, and turns callbacks into TrayIconEvent reports for on_icon and menu choices for
 * on_menu. Setters called on other threads reach the event-loop thread through on_main; the menu
 * model is the one value read across threads, so mutex_ guards it.
 */
#include "win32/tray.h"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <utility>

#include "platform/win32/win32_text.h"
#include "vessa/app_handle.h"
#include "win32/main_queue.h"

namespace vessa::win32 {
namespace {

// Window class name registered once per process for every TrayHost window.
constexpr const wchar_t* kHostClass = L"VessaTrayHost";
// Menu command numbers: the icon's uid in the high byte, the entry's index + 1 in the low one.
constexpr UINT kEntriesPerIcon = 256;
// Shared by all icons and atomic, so icons created on any thread get distinct uids. Starting at 1
// makes every real command at least 257, so the 0 that command_of returns for "not found" never
// matches one.
std::atomic<UINT> next_uid{1};

}  // namespace

// --- TrayHost ---

TrayHost::TrayHost() {
    // The function-local static runs the registration only on the first construction. Its result
    // is ignored; if registration failed, CreateWindowExW below returns null and the host stays
    // without a window.
    static const bool registered = [] {
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.lpfnWndProc = &TrayHost::procedure;
        type.hInstance = ::GetModuleHandleW(nullptr);
        type.lpszClassName = kHostClass;
        return ::RegisterClassExW(&type) != 0;
    }();
    (void)registered;
    // The same string gives the same message number system-wide, so this matches the taskbar's
    // broadcast. A result of 0 means failure, which handle() checks before comparing.
    taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    // A zero-size window that is never shown; it exists only to receive messages.
    hwnd_ = ::CreateWindowExW(0, kHostClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                              ::GetModuleHandleW(nullptr), nullptr);
    // The user data is set only after creation, so messages sent during CreateWindowExW find null
    // in procedure() and go to DefWindowProcW.
    if (hwnd_ != nullptr) {
        ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        // An elevated process would not hear the taskbar of a normal one otherwise.
        ::ChangeWindowMessageFilterEx(hwnd_, taskbar_created_, MSGFLT_ALLOW, nullptr);
    }
}

// The user data is cleared before DestroyWindow, so messages sent while the window is being
// destroyed no longer reach this object.
TrayHost::~TrayHost() {
    if (hwnd_ != nullptr) {
        ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        ::DestroyWindow(hwnd_);
    }
}

// Only a weak reference is kept; the icon's owners decide its lifetime.
void TrayHost::add(const std::shared_ptr<Win32TrayIcon>& icon) {
    icons_.push_back(icon);
}

// Also drops entries whose icon has already expired.
void TrayHost::remove(Win32TrayIcon& icon) {
    icons_.erase(std::remove_if(icons_.begin(), icons_.end(),
                                [&](const auto& weak) {
                                    auto held = weak.lock();
                                    return !held || held.get() == &icon;
                                }),
                 icons_.end());
}

// Linear search; removed icons are skipped, so late callbacks or commands for them are ignored.
std::shared_ptr<Win32TrayIcon> TrayHost::find(UINT uid) {
    for (const auto& weak : icons_) {
        if (auto icon = weak.lock(); icon && icon->uid() == uid && !icon->removed()) {
            return icon;
        }
    }
    return nullptr;
}

LRESULT CALLBACK TrayHost::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<TrayHost*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) {
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
    return self->handle(message, wparam, lparam);
}

LRESULT TrayHost::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == Win32TrayIcon::kCallbackMessage) {
        // NOTIFYICON_VERSION_4: the event in the low word of lparam, the icon's uid in the high
        // word, the anchor point in wparam.
        if (auto icon = find(HIWORD(lparam))) {
            icon->notified(LOWORD(lparam), GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam));
        }
        return 0;
    }
    // A high word of 0 means the command came from a menu rather than from an accelerator or a
    // control notification; dividing by kEntriesPerIcon recovers the uid.
    if (message == WM_COMMAND && HIWORD(wparam) == 0) {
        const UINT command = LOWORD(wparam);
        if (auto icon = find(command / kEntriesPerIcon)) {
            icon->command(command);
        }
        return 0;
    }
    // Explorer restarted and forgot every icon; each live one is added again, and add() itself
    // skips hidden ones.
    if (message == taskbar_created_ && taskbar_created_ != 0) {
        for (const auto& weak : icons_) {
            if (auto icon = weak.lock(); icon && !icon->removed()) {
                icon->add();
            }
        }
        return 0;
    }
    // For WM_SETTINGCHANGE, lparam is null or points to the name of the changed setting;
    // "ImmersiveColorSet" is the one sent when the light/dark colours change.
    if (message == WM_SETTINGCHANGE && lparam != 0 &&
        std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet") {
        if (on_theme_changed) {
            on_theme_changed();
        }
        return 0;
    }
    return ::DefWindowProcW(hwnd_, message, wparam, lparam);
}

// --- Win32TrayIcon ---

Win32TrayIcon::Win32TrayIcon(AppHandle& app, TrayIconOptions options, HICON icon, HWND host,
                             std::shared_ptr<MainQueue> queue)
    : app_(app),
      id_(options.id),
      options_(std::move(options)),
      icon_(icon),
      host_(host),
      queue_(std::move(queue)),
      uid_(next_uid.fetch_add(1)),
      menu_(options_.menu),
      tooltip_(widen(options_.tooltip)) {
    // Building the menu here means command_ids_ and native_menu_ are ready before any callback.
    // The icon is not put in the tray until add() is called.
    rebuild_menu();
}

Win32TrayIcon::~Win32TrayIcon() {
    if (native_menu_ != nullptr) {
        ::DestroyMenu(native_menu_);
    }
    if (icon_ != nullptr) {
        ::DestroyIcon(icon_);
    }
}

// The shell identifies the icon by host window plus uid, so every call built from this finds the
// same entry. szTip holds 128 characters, so a 200-character tooltip is cut to 127, and the zeroed
// struct keeps the terminator.
NOTIFYICONDATAW Win32TrayIcon::data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = host_;
    data.uID = uid_;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = kCallbackMessage;
    data.hIcon = icon_;
    const std::size_t length = std::min<std::size_t>(tooltip_.size(), std::size(data.szTip) - 1);
    std::copy_n(tooltip_.data(), length, data.szTip);
    return data;
}

bool Win32TrayIcon::add() {
    // A hidden or permanently removed icon is not shown; the caller gets false.
    if (removed_ || !visible_) {
        return false;
    }
    NOTIFYICONDATAW icon = data();
    // After an Explorer restart the old entry is gone; a still-known one is replaced.
    ::Shell_NotifyIconW(NIM_DELETE, &icon);
    // NIM_SETVERSION must follow every successful NIM_ADD, because the version is not kept across
    // adds. Without it callbacks arrive in the old layout, and handle()'s decoding of the uid from
    // the high word of lparam would fail.
    added_ = ::Shell_NotifyIconW(NIM_ADD, &icon) != FALSE;
    if (added_) {
        icon.uVersion = NOTIFYICON_VERSION_4;
        ::Shell_NotifyIconW(NIM_SETVERSION, &icon);
    }
    return added_;
}

// removed_ never goes back to false; add, set_visible and command all refuse a removed icon.
void Win32TrayIcon::remove() {
    if (removed_) {
        return;
    }
    removed_ = true;
    NOTIFYICONDATAW icon = data();
    ::Shell_NotifyIconW(NIM_DELETE, &icon);
    added_ = false;
}

// The posted lambda holds shared_from_this(), which keeps the icon alive until the action runs;
// that requires the icon to be owned by a shared_ptr.
void Win32TrayIcon::on_main(std::function<void()> action) {
    if (queue_->on_main_thread()) {
        action();
    } else {
        queue_->post([self = shared_from_this(), action = std::move(action)] { action(); });
    }
}

// The model is stored under the lock, so menu() on any thread sees it at once; the native menu is
// rebuilt on the event-loop thread.
void Win32TrayIcon::set_menu(Menu menu) {
    {
        std::lock_guard lock(mutex_);
        menu_ = std::move(menu);
    }
    on_main([this] { rebuild_menu(); });
}

// tooltip_ is only touched on the event-loop thread. When the icon is not in the tray, the next
// add() picks the new text up through data().
void Win32TrayIcon::set_tooltip(std::string tooltip) {
    on_main([this, tooltip = std::move(tooltip)] {
        tooltip_ = widen(tooltip);
        if (added_) {
            NOTIFYICONDATAW icon = data();
            ::Shell_NotifyIconW(NIM_MODIFY, &icon);
        }
    });
}

// visible_ is set before the action is queued, so is_visible answers at once and an add() already
// waiting in the queue reads the new value.
void Win32TrayIcon::set_visible(bool visible) {
    visible_ = visible;
    on_main([this, visible] {
        if (removed_) {
            return;
        }
        // Hiding deletes the entry without setting removed_, so a later set_visible(true) can add
        // it again.
        if (visible && !added_) {
            add();
        } else if (!visible && added_) {
            NOTIFYICONDATAW icon = data();
            ::Shell_NotifyIconW(NIM_DELETE, &icon);
            added_ = false;
        }
    });
}

Menu Win32TrayIcon::menu() const {
    std::lock_guard lock(mutex_);
    return menu_;
}

bool Win32TrayIcon::is_visible() const {
    return visible_ && !removed_;
}

// Separators get an empty id so each command_ids_ slot matches its menu position; command() and
// command_of never act on an empty id.
void Win32TrayIcon::rebuild_menu() {
    const Menu items = menu();
    HMENU native = ::CreatePopupMenu();
    std::vector<std::string> ids;
    for (const auto& item : items) {
        if (item.kind == MenuItem::Kind::Separator) {
            ::AppendMenuW(native, MF_SEPARATOR, 0, nullptr);
            ids.emplace_back();
            continue;
        }
        UINT flags = MF_STRING;
        if (!item.enabled) {
            flags |= MF_GRAYED;
        }
        if (item.kind == MenuItem::Kind::Check && item.checked) {
            flags |= MF_CHECKED;
        }
        ids.push_back(item.id);
        // Example: uid 2, third entry (ids.size() is 3) gives 2 * 256 + 3 = 515.
        const UINT command = uid_ * kEntriesPerIcon + static_cast<UINT>(ids.size());
        // Labels are shown as written: an "&" is a character, not a mnemonic.
        std::wstring label = widen(item.label);
        // Each "&" is doubled, and the search resumes two characters later to skip the pair it
        // just made. Example: "R&D" finds "&" at 1 and becomes "R&&D"; the next search starts at 3
        // and finds nothing.
        for (std::size_t at = label.find(L'&'); at != std::wstring::npos;
             at = label.find(L'&', at + 2)) {
            label.insert(at, 1, L'&');
        }
        ::AppendMenuW(native, flags, command, label.c_str());
    }
    // The old menu is destroyed only after the new one is complete.
    if (native_menu_ != nullptr) {
        ::DestroyMenu(native_menu_);
    }
    native_menu_ = native;
    command_ids_ = std::move(ids);
}

// With duplicate ids the first entry wins; an empty id never matches.
UINT Win32TrayIcon::command_of(const std::string& id) const {
    for (std::size_t i = 0; i < command_ids_.size(); ++i) {
        if (!id.empty() && command_ids_[i] == id) {
            return uid_ * kEntriesPerIcon + static_cast<UINT>(i + 1);
        }
    }
    return 0;
}

// The low byte is the 1-based entry position; 0 or a position past the list is ignored.
void Win32TrayIcon::command(UINT command) {
    const UINT index = command % kEntriesPerIcon;
    if (index == 0 || index > command_ids_.size() || removed_) {
        return;
    }
    const std::string id = command_ids_[index - 1];
    // A disabled entry cannot be chosen, whoever sends its command.
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STATE;
    // FALSE means the item is looked up by command number rather than by position. A separator's
    // empty id is refused before the lookup.
    if (id.empty() || !::GetMenuItemInfoW(native_menu_, command, FALSE, &info) ||
        (info.fState & MFS_DISABLED) != 0) {
        return;
    }
    if (options_.on_menu) {
        options_.on_menu(app_, id);
    }
}

// TPM_BOTTOMALIGN puts the menu's bottom at the point, so it opens upward from the taskbar. The
// chosen entry comes back as WM_COMMAND to the host window and reaches command() through
// TrayHost::handle.
void Win32TrayIcon::show_menu(int x, int y) {
    if (native_menu_ == nullptr) {
        return;
    }
    // The menu closes when the user clicks elsewhere only if its owner is the foreground window;
    // the WM_NULL afterwards lets a second click open it again (a documented quirk).
    ::SetForegroundWindow(host_);
    ::TrackPopupMenuEx(native_menu_, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, x, y, host_, nullptr);
    ::PostMessageW(host_, WM_NULL, 0, 0);
}

// event is the low word of the callback, and x and y are the anchor point from wparam. Events not
// listed here are dropped without a report.
void Win32TrayIcon::notified(UINT event, int x, int y) {
    TrayIconEvent report;
    bool known = true;
    switch (event) {
        case WM_LBUTTONUP:
            report = {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left,
                      TrayIconEvent::ButtonState::Up};
            break;
        case WM_LBUTTONDOWN:
            report = {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left,
                      TrayIconEvent::ButtonState::Down};
            break;
        case WM_LBUTTONDBLCLK:
            report = {TrayIconEvent::Kind::DoubleClick, TrayIconEvent::Button::Left,
                      TrayIconEvent::ButtonState::Up};
            break;
        case WM_RBUTTONUP:
            report = {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Right,
                      TrayIconEvent::ButtonState::Up};
            break;
        case WM_RBUTTONDOWN:
            report = {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Right,
                      TrayIconEvent::ButtonState::Down};
            break;
        case WM_MBUTTONUP:
            report = {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Middle,
                      TrayIconEvent::ButtonState::Up};
            break;
        case WM_MOUSEMOVE:
            // A move carries no button or state; the report keeps the defaults of TrayIconEvent.
            report.kind = TrayIconEvent::Kind::Move;
            break;
        case WM_CONTEXTMENU:
            // The context-menu gesture (right click, keyboard): the menu, not an icon event.
            show_menu(x, y);
            return;
        default:
            known = false;
            break;
    }
    if (!known) {
        return;
    }
    if (options_.on_icon) {
        options_.on_icon(app_, report);
    }
    // The app's handler sees the left-button release before the menu opens.
    if (options_.menu_on_left_click && event == WM_LBUTTONUP) {
        show_menu(x, y);
    }
}

}  // namespace vessa::win32
