#pragma once

#include <cstdint>
#include <string>

#include "tools/publish/publish.hpp"

namespace brenmoor::publish {

struct ReportContext {
    bool dry_run = false;
    bool roll_back = false;
    bool package = false;  // a package was asked for
};

// What a publish or roll-back changed, for standard output: the build and the one it replaced,
// the files added, replaced and removed (each named in a dry run), and what it wrote. Every
// text from outside is shown with its control characters escaped.
std::string describe_result(const PublishResult& result, const ReportContext& context);

// The warning, for standard error, when the client executable lacked its execute bit.
std::string describe_mended_executable(const std::string& path);

}  // namespace brenmoor::publish
