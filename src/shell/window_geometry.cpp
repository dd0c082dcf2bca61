#include "shell/window_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace brenmoor::shell {

Point centered_origin(const Rect& monitor, int window_width, int window_height) {
    return {monitor.left + std::max(0, (monitor.width - window_width) / 2),
            monitor.top + std::max(0, (monitor.height - window_height) / 2)};
}

WindowFit fit_window(const Rect& work_area) {
    if (work_area.width <= 0 || work_area.height <= 0)
        return {};
    const double room = std::min(static_cast<double>(work_area.width) / kWindowWidth,
                                 static_cast<double>(work_area.height) / kWindowHeight);
    if (room >= 1.0)
        return {};
    if (room <= kMinimumFit)
        return {kMinimumFit, static_cast<int>(std::lround(kWindowWidth * kMinimumFit)),
                static_cast<int>(std::lround(kWindowHeight * kMinimumFit))};
    // Rounding may not take the window past the side that set the factor.
    return {room, std::min(work_area.width, static_cast<int>(std::lround(kWindowWidth * room))),
            std::min(work_area.height, static_cast<int>(std::lround(kWindowHeight * room)))};
}

Point fitted_origin(const Rect& monitor, const Rect& work_area, int window_width,
                    int window_height) {
    const auto into = [](int start, int area_start, int area_size, int size) {
        return std::max(area_start, std::min(start, area_start + area_size - size));
    };
    const Point centred = centered_origin(monitor, window_width, window_height);
    return {into(centred.x, work_area.left, work_area.width, window_width),
            into(centred.y, work_area.top, work_area.height, window_height)};
}

namespace {

int saturate_to_int(double value) {
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

}  // namespace

int corner_cut(double scale_factor, int width, int height) {
    int cut = saturate_to_int(std::round(kCornerCut * scale_factor));
    return std::min({cut, width / 2, height / 2});
}

std::array<Point, 8> octagon_points(int width, int height, int cut) {
    return {{{0, cut},
             {cut, 0},
             {width - cut, 0},
             {width, cut},
             {width, height - cut},
             {width - cut, height},
             {cut, height},
             {0, height - cut}}};
}

std::vector<Rect> polygon_rows(const std::array<Point, 8>& points, int height) {
    std::vector<Rect> rows;
    for (int y = 0; y < height; ++y) {
        const double centre = y + 0.5;
        std::optional<double> low;
        std::optional<double> high;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const Point& p = points[i];
            const Point& q = points[(i + 1) % points.size()];
            if (p.y == q.y || centre < std::min(p.y, q.y) || centre > std::max(p.y, q.y))
                continue;
            const double x = p.x + (centre - p.y) * (q.x - p.x) / (q.y - p.y);
            low = std::min(low.value_or(x), x);
            high = std::max(high.value_or(x), x);
        }
        if (!low)
            continue;
        // Pixel x is inside when its centre x + 0.5 lies within [low, high].
        const int first = static_cast<int>(std::ceil(*low - 0.5));
        const int last = static_cast<int>(std::floor(*high - 0.5));
        if (last < first)
            continue;
        Rect row{first, y, last - first + 1, 1};
        if (!rows.empty()) {
            Rect& previous = rows.back();
            if (previous.left == row.left && previous.width == row.width &&
                previous.top + previous.height == y) {
                ++previous.height;
                continue;
            }
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace brenmoor::shell
