#pragma once

#include <string_view>

namespace brenmoor::app {

// The bytes of the TUF root this launcher was built with (-DBRENMOOR_TUF_ROOT=root.json), or
// empty when it has none.
std::string_view built_in_tuf_root();

}  // namespace brenmoor::app
