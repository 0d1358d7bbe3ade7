#pragma once

#include <string>

namespace vessa {

// A window of the shell, by label. Handles stay valid after the window is gone; every action then
// does nothing and every query reports false.
//
// Actions may be called from any thread: they are carried out on the event-loop thread (at once
// when called there, otherwise queued, fire-and-forget). Platform failures are dropped.
// Queries report the state last seen on the event-loop thread.
class Window {
  public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;

    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void minimize() = 0;
    virtual void unminimize() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual void toggle_maximize() = 0;
    // Raises the window and gives it the keyboard focus.
    virtual void set_focus() = 0;
    // Native frame on or off, without recreating the native window.
    virtual void set_decorations(bool on) = 0;
    // Drop shadow of an undecorated window, where the platform draws one.
    virtual void set_shadow(bool on) = 0;
    virtual void set_always_on_top(bool on) = 0;
    // Whole-window translucency, 0 (invisible) to 1 (opaque). Returns false when the platform
    // cannot make this window translucent (no compositor, no window): the caller falls back to
    // page-level opacity. Event-loop thread only.
    virtual bool set_opacity(double opacity) = 0;
    // A close request, as if the user had closed the window: the window-event hooks see
    // `CloseRequested` and may prevent it; otherwise the window is destroyed.
    virtual void close() = 0;
    // Destroys the window without a close request.
    virtual void destroy() = 0;
    // Runs a script in the window's page (main world); the result is ignored.
    virtual void eval(std::string script) = 0;

    virtual bool exists() const = 0;
    virtual bool is_visible() const = 0;
    virtual bool is_minimized() const = 0;
    virtual bool is_maximized() const = 0;
    virtual bool is_focused() const = 0;
    virtual bool is_decorated() const = 0;
    virtual bool is_always_on_top() const = 0;
};

// What happened to a window, as passed to the window-event hooks on the event-loop thread.
class WindowEvent {
  public:
    enum class Kind { CloseRequested, Focused, Destroyed };

    static WindowEvent close_requested() { return WindowEvent(Kind::CloseRequested, false); }
    static WindowEvent focused(bool focused) { return WindowEvent(Kind::Focused, focused); }
    static WindowEvent destroyed() { return WindowEvent(Kind::Destroyed, false); }

    Kind kind() const { return kind_; }
    // For `Focused`: whether the window gained (true) or lost (false) the focus.
    bool has_focus() const { return focus_; }

    // For `CloseRequested`: keeps the window; the shell does not destroy it.
    void prevent_close() { close_prevented_ = true; }
    bool close_prevented() const { return close_prevented_; }

  private:
    WindowEvent(Kind kind, bool focus) : kind_(kind), focus_(focus) {}
    Kind kind_;
    bool focus_;
    bool close_prevented_ = false;
};

// A page of a window has finished loading.
struct PageLoadEvent {
    std::string url;
    bool ok = true;  // false when the load failed
};

}  // namespace vessa
