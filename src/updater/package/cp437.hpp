#pragma once

#include <string>
#include <string_view>

namespace brenmoor::updater {

// The bytes read as IBM code page 437, the encoding ZIP names have when they are not UTF-8,
// written as UTF-8.
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace brenmoor::updater
