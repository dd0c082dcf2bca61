#pragma once

#include <span>
#include <vector>

namespace brenmoor::shell::gtk {

// The launcher's icon as PNG files, one for each size from 16 to 256 pixels.
std::vector<std::span<const unsigned char>> window_icon_pngs();

}  // namespace brenmoor::shell::gtk
