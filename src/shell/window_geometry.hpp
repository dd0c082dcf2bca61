#pragma once

#include <array>
#include <vector>

// Size, position and octagon outline of the launcher window, free of any window system.
namespace brenmoor::shell {

inline constexpr int kWindowWidth = 1060;  // logical pixels
inline constexpr int kWindowHeight = 740;
inline constexpr double kCornerCut = 22.0;  // logical pixels; the page draws the same cut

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

// The corner cut in pixels of a client area of width x height pixels at the given scale
// factor: 22 x scale rounded half away from zero, at most half of either side.
int corner_cut(double scale_factor, int width, int height);

// The octagon's eight corners in client coordinates, clockwise from the left edge's top.
std::array<Point, 8> octagon_points(int width, int height, int cut);

// The pixels inside a convex polygon as horizontal runs, one per distinct row span, top to
// bottom; a pixel belongs to it when its centre does. Rows outside [0, height) are omitted.
std::vector<Rect> polygon_rows(const std::array<Point, 8>& points, int height);

}  // namespace brenmoor::shell
