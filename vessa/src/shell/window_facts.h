#pragma once

#include <string>

namespace vessa::shell {

// Positions and sizes as the backend knows them, in logical (device-independent) units; the
// shell answers the page in physical pixels (logical × scale factor).
struct Point {
    int x = 0;
    int y = 0;
};

struct Size {
    int width = 0;
    int height = 0;
};

// One screen, as the window operations about monitors report it.
struct MonitorFacts {
    std::string name;
    double scale = 1.0;  // physical pixels per logical unit
    Point position;      // top-left corner of the screen
    Size size;
};

// What the window queries of the page ("window:is-maximized", "window:inner-size", …) read of
// one window; the backend fills it afresh for each query, on the event-loop thread.
struct WindowFacts {
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool focused = false;  // the active window of the application
    bool visible = false;
    bool resizable = true;
    bool enabled = true;
    std::string title;
    double scale = 1.0;  // of the screen the window is on
    Size inner_size;     // the client area
    Size outer_size;     // with the frame
    Point inner_position;
    Point outer_position;
    bool has_monitor = false;  // false when the window is on no screen
    MonitorFacts monitor;      // the screen the window is on
};

}  // namespace vessa::shell
