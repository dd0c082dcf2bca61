#include "support/recording_file_system.hpp"

#include <sstream>

namespace brenmoor::testing {
namespace {

class RecordingFile final : public platform::File {
  public:
    RecordingFile(std::unique_ptr<platform::File> inner, RecordingFileSystem& fs,
                  platform::Path path)
        : inner_(std::move(inner)), fs_(fs), path_(std::move(path)) {}

    Result<std::size_t> read(std::span<char> buffer) override { return inner_->read(buffer); }
    Status write(std::span<const char> data) override { return inner_->write(data); }
    Status seek(std::uint64_t offset) override { return inner_->seek(offset); }
    Status set_length(std::uint64_t length) override { return inner_->set_length(length); }
    Status flush() override {
        fs_.note("flush", path_);
        return inner_->flush();
    }
    Status close() override { return inner_->close(); }

  private:
    std::unique_ptr<platform::File> inner_;
    RecordingFileSystem& fs_;
    platform::Path path_;
};

}  // namespace

std::vector<std::string> RecordingFileSystem::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::string RecordingFileSystem::relative(const platform::Path& path) const {
    auto text = path.lexically_normal().lexically_relative(root_).generic_string();
    return text.empty() || text.starts_with("..") ? path.generic_string() : text;
}

void RecordingFileSystem::note(std::string call, const platform::Path& path) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call + " " + relative(path));
}

Result<platform::FileAttributes> RecordingFileSystem::attributes(const platform::Path& p) {
    return inner_.attributes(p);
}
Result<platform::FileAttributes> RecordingFileSystem::attributes_following(
    const platform::Path& p) {
    return inner_.attributes_following(p);
}
Result<std::string> RecordingFileSystem::read_link(const platform::Path& p) {
    return inner_.read_link(p);
}
Status RecordingFileSystem::create_directories(const platform::Path& p) {
    note("create_directories", p);
    return inner_.create_directories(p);
}
Result<std::unique_ptr<platform::File>> RecordingFileSystem::open(const platform::Path& p,
                                                                  platform::OpenMode mode) {
    if (mode != platform::OpenMode::read)
        note("open_for_writing", p);
    auto file = inner_.open(p, mode);
    if (!file)
        return fail(file.error());
    return std::make_unique<RecordingFile>(std::move(*file), *this, p);
}
Status RecordingFileSystem::rename(const platform::Path& from, const platform::Path& to) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("rename " + relative(from) + " " + relative(to));
    }
    return inner_.rename(from, to);
}
Status RecordingFileSystem::copy_file(const platform::Path& from, const platform::Path& to) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("copy_file " + relative(from) + " " + relative(to));
    }
    return inner_.copy_file(from, to);
}
Status RecordingFileSystem::remove(const platform::Path& p) {
    note("remove", p);
    return inner_.remove(p);
}
Status RecordingFileSystem::remove_tree(const platform::Path& p) {
    note("remove_tree", p);
    return inner_.remove_tree(p);
}
Result<platform::Path> RecordingFileSystem::canonical(const platform::Path& p) {
    return inner_.canonical(p);
}
Result<std::uint64_t> RecordingFileSystem::free_space(const platform::Path& p) {
    return inner_.free_space(p);
}
Status RecordingFileSystem::set_permissions(const platform::Path& p, std::uint32_t mode) {
    std::ostringstream call;
    call << "set_permissions " << std::oct << mode;
    note(call.str(), p);
    return inner_.set_permissions(p, mode);
}
Status RecordingFileSystem::sync_directory(const platform::Path& p) {
    note("sync_directory", p);
    return inner_.sync_directory(p);
}
Status RecordingFileSystem::sync_file_system(const platform::Path& p) {
    note("sync_file_system", p);
    return inner_.sync_file_system(p);
}

}  // namespace brenmoor::testing
