#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace brenmoor::updater {

// One change of an apply; its number is its position in the journal.
struct Operation {
    std::string path;           // relative client path, or the installed record's name
    bool had_original = false;  // something stood at the path; it goes to the backup
    bool staged = false;        // the staged file replaces or creates the path
    bool operator==(const Operation&) const = default;
};

// Compact JSON array of {"path","had_original","staged"} objects.
std::string serialize_journal(const std::vector<Operation>& operations);

// Reads the journal strictly; errors name the line and column where reading stopped.
Result<std::vector<Operation>> parse_journal(std::string_view bytes);

}  // namespace brenmoor::updater
