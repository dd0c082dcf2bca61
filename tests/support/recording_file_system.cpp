#include "support/recording_file_system.hpp"

#include <sstream>

namespace brenmoor::testing {
namespace {

// The name a call is noted under, or nothing for a call that neither changes the disk nor
// makes it durable.
std::optional<std::string> noted_name(const FsCall& call) {
    switch (call.op) {
        case FsOp::open:
            if (call.mode == platform::OpenMode::read)
                return std::nullopt;
            return "open_for_writing";
        case FsOp::set_permissions: {
            std::ostringstream name;
            name << "set_permissions " << std::oct << call.permissions;
            return name.str();
        }
        case FsOp::create_directories:
        case FsOp::flush:
        case FsOp::rename:
        case FsOp::copy_file:
        case FsOp::remove:
        case FsOp::remove_tree:
        case FsOp::sync_directory:
        case FsOp::sync_file_system:
            return std::string(op_name(call.op));
        default:
            return std::nullopt;
    }
}

}  // namespace

std::vector<std::string> RecordingFileSystem::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::string RecordingFileSystem::relative(const platform::Path& path) const {
    auto text = path.lexically_normal().lexically_relative(root_).generic_string();
    return text.empty() || text.starts_with("..") ? path.generic_string() : text;
}

std::optional<Error> RecordingFileSystem::before(const FsCall& call) {
    auto name = noted_name(call);
    if (!name)
        return std::nullopt;
    std::string line = *name + " " + relative(call.path);
    if (call.to)
        line += " " + relative(*call.to);
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(line));
    return std::nullopt;
}

}  // namespace brenmoor::testing
