#pragma once

#include <array>
#include <vector>

// Size, position and octagon outline of the launcher window, free of any window system.
namespace brenmoor::shell {

inline constexpr int kWindowWidth = 1060;  // logical pixels
inline constexpr int kWindowHeight = 740;
inline constexpr double kCornerCut = 22.0;  // logical pixels; the page draws the same cut
// The window and its page shrink no further than this: the page's smallest text, 11 px, stays
// near 8 px, and a 1024 x 600 screen with a panel (a work area down to 518 pixels high) still
// shows the whole window.
inline constexpr double kMinimumFit = 0.7;

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

// Top-left corner that centres a window of the given outer size on the monitor; a window
// larger than the monitor starts at the monitor's own left or top edge.
Point centered_origin(const Rect& monitor, int window_width, int window_height);

// The factor by which the window and its page shrink together on a monitor, and the window's
// size in logical pixels at that factor.
struct WindowFit {
    double factor = 1.0;
    int width = kWindowWidth;
    int height = kWindowHeight;
    bool operator==(const WindowFit&) const = default;
};

// The largest fit, at most full size and at least kMinimumFit, that lets the whole window
// lie inside the monitor's work area (the part that panels leave free). An unreadable work
// area (empty) keeps the full size.
WindowFit fit_window(const Rect& work_area);

// The centred origin on the monitor, moved into the work area as far as the window fits
// there: a window that fits lies wholly inside it, a larger one starts at its left or top.
Point fitted_origin(const Rect& monitor, const Rect& work_area, int window_width,
                    int window_height);

// The corner cut in pixels of a client area of width x height pixels at the given scale
// factor: 22 x scale rounded half away from zero, at most half of either side.
int corner_cut(double scale_factor, int width, int height);

// The octagon's eight corners in client coordinates, clockwise from the left edge's top.
std::array<Point, 8> octagon_points(int width, int height, int cut);

// The pixels inside a convex polygon as horizontal runs, one per distinct row span, top to
// bottom; a pixel belongs to it when its centre does. Rows outside [0, height) are omitted.
std::vector<Rect> polygon_rows(const std::array<Point, 8>& points, int height);

}  // namespace brenmoor::shell
