#include "support/faulty_file_system.hpp"

namespace brenmoor::testing {
namespace {

// A file whose reads, writes and flushes go through the same fault counters.
class FaultyFile final : public platform::File {
  public:
    FaultyFile(std::unique_ptr<platform::File> inner, FaultyFileSystem& fs)
        : inner_(std::move(inner)), fs_(fs) {}

    Result<std::size_t> read(std::span<char> buffer) override {
        if (auto e = fs_.intercept(FsOp::read))
            return fail(*e);
        return inner_->read(buffer);
    }
    Status write(std::span<const char> data) override {
        if (auto e = fs_.intercept(FsOp::write))
            return fail(*e);
        return inner_->write(data);
    }
    Status seek(std::uint64_t offset) override {
        if (auto e = fs_.intercept(FsOp::seek))
            return fail(*e);
        return inner_->seek(offset);
    }
    Status set_length(std::uint64_t length) override {
        if (auto e = fs_.intercept(FsOp::set_length))
            return fail(*e);
        return inner_->set_length(length);
    }
    Status flush() override {
        if (auto e = fs_.intercept(FsOp::flush))
            return fail(*e);
        return inner_->flush();
    }
    Status close() override {
        if (auto e = fs_.intercept(FsOp::close))
            return fail(*e);
        return inner_->close();
    }

  private:
    std::unique_ptr<platform::File> inner_;
    FaultyFileSystem& fs_;
};

}  // namespace

void FaultyFileSystem::fail_nth(FsOp op, int n, Error error) {
    std::lock_guard lock(mutex_);
    target_ = op;
    target_call_ = calls_[static_cast<std::size_t>(op)] + n;
    error_ = std::move(error);
    crash_ = false;
}

void FaultyFileSystem::crash_at(FsOp op, int n) {
    fail_nth(op, n, Error{"simulated crash"});
    std::lock_guard lock(mutex_);
    crash_ = true;
}

int FaultyFileSystem::calls(FsOp op) const {
    std::lock_guard lock(mutex_);
    return calls_[static_cast<std::size_t>(op)];
}

bool FaultyFileSystem::crashed() const {
    std::lock_guard lock(mutex_);
    return crashed_;
}

std::optional<Error> FaultyFileSystem::intercept(FsOp op) {
    std::lock_guard lock(mutex_);
    int call = ++calls_[static_cast<std::size_t>(op)];
    if (crashed_)
        return error_;
    if (target_ == op && call == target_call_) {
        if (crash_)
            crashed_ = true;
        return error_;
    }
    return std::nullopt;
}

#define BRENMOOR_FORWARD(op, call)    \
    if (auto e = intercept(FsOp::op)) \
        return fail(*e);              \
    return inner_.call

Result<platform::FileAttributes> FaultyFileSystem::attributes(const platform::Path& p) {
    BRENMOOR_FORWARD(attributes, attributes(p));
}
Result<platform::FileAttributes> FaultyFileSystem::attributes_following(const platform::Path& p) {
    BRENMOOR_FORWARD(attributes_following, attributes_following(p));
}
Result<std::string> FaultyFileSystem::read_link(const platform::Path& p) {
    BRENMOOR_FORWARD(read_link, read_link(p));
}
Status FaultyFileSystem::create_directories(const platform::Path& p) {
    BRENMOOR_FORWARD(create_directories, create_directories(p));
}
Result<std::unique_ptr<platform::File>> FaultyFileSystem::open(const platform::Path& p,
                                                               platform::OpenMode mode) {
    if (auto e = intercept(FsOp::open))
        return fail(*e);
    auto file = inner_.open(p, mode);
    if (!file)
        return fail(file.error());
    return std::make_unique<FaultyFile>(std::move(*file), *this);
}
Status FaultyFileSystem::rename(const platform::Path& from, const platform::Path& to) {
    BRENMOOR_FORWARD(rename, rename(from, to));
}
Status FaultyFileSystem::copy_file(const platform::Path& from, const platform::Path& to) {
    BRENMOOR_FORWARD(copy_file, copy_file(from, to));
}
Status FaultyFileSystem::remove(const platform::Path& p) {
    BRENMOOR_FORWARD(remove, remove(p));
}
Status FaultyFileSystem::remove_tree(const platform::Path& p) {
    BRENMOOR_FORWARD(remove_tree, remove_tree(p));
}
Result<platform::Path> FaultyFileSystem::canonical(const platform::Path& p) {
    BRENMOOR_FORWARD(canonical, canonical(p));
}
Result<std::uint64_t> FaultyFileSystem::free_space(const platform::Path& p) {
    BRENMOOR_FORWARD(free_space, free_space(p));
}
Status FaultyFileSystem::set_permissions(const platform::Path& p, std::uint32_t mode) {
    BRENMOOR_FORWARD(set_permissions, set_permissions(p, mode));
}
Status FaultyFileSystem::sync_directory(const platform::Path& p) {
    BRENMOOR_FORWARD(sync_directory, sync_directory(p));
}
Status FaultyFileSystem::sync_file_system(const platform::Path& p) {
    BRENMOOR_FORWARD(sync_file_system, sync_file_system(p));
}

#undef BRENMOOR_FORWARD

}  // namespace brenmoor::testing
