/*
 * Simulates a power cut below a root folder: calls go to the real disk while a model tracks which
 * names and contents a sync has made durable. A chosen change fails as the cut, and from then on
 * each call that asks before() fails too. restore() then rebuilds the folder from the durable
 * state plus those unsynced name changes that the given Damage keeps. After that the model is
 * gone, and calls pass through with nothing more tracked. mutex_ guards the model, the counters
 * and the kept attributes, for the file system and its open files alike.
 */
#include "support/power_cut_file_system.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

namespace brenmoor::testing {

namespace fs = std::filesystem;

namespace {

// Picks the calls that count as possible cut points. Opening for reading is not one; opening in
// another mode is, since it may create or empty a file.
bool changes_disk(const FsCall& call) {
    switch (call.op) {
        case FsOp::open:
            return call.mode != platform::OpenMode::read;
        case FsOp::create_directories:
        case FsOp::write:
        case FsOp::set_length:
        case FsOp::flush:
        case FsOp::rename:
        case FsOp::copy_file:
        case FsOp::remove:
        case FsOp::remove_tree:
        case FsOp::set_permissions:
        case FsOp::sync_directory:
        case FsOp::sync_file_system:
            return true;
        default:
            return false;
    }
}

// "a/b" gives "a", and a name directly below the root gives "", which stands for the root.
std::string parent_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The slash check keeps siblings apart: "a/x" is within "a", but "ab" is not.
bool within(const std::string& path, const std::string& top) {
    return path == top ||
           (path.size() > top.size() && path.starts_with(top) && path[top.size()] == '/');
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

// Two images of the tree share one inode table. now follows each call at once, while durable moves
// on only with a whole file system sync; pending holds the name changes between the two, oldest
// first. Content is tracked apart from names, per inode, because a flush settles a file's bytes
// but not its name.
struct PowerCutFileSystem::Model {
    struct Node {
        enum class Kind { file, folder, link } kind = Kind::file;
        // An index into Model::inodes, the same for all hard links of a file; -1 for folders and
        // links.
        int inode = -1;
        std::string target;  // a link's
    };
    using Image = std::map<std::string, Node>;  // by relative path; the root is not in it

    // current is what a reader sees now, durable what the last flush or full sync fixed. mode has
    // no durable twin, so a new mode survives a cut at once.
    struct Inode {
        std::string current;
        std::string durable;
        std::uint32_t mode = 0644;
    };

    struct Change {
        enum class Kind { create, make_folder, rename, remove, remove_tree } kind;
        std::string path;
        std::string to;  // rename
        int inode = -1;  // create
        // Set when a folder holding the changed name is synced; such a change survives whatever
        // the damage says.
        bool durable = false;

        // Only the direct parent counts: syncing "a" covers "a/x" but not "a/b/y".
        bool touches(const std::string& folder) const {
            return parent_of(path) == folder || (kind == Kind::rename && parent_of(to) == folder);
        }
    };

    Image durable;
    Image now;
    std::vector<Inode> inodes;
    std::vector<Change> pending;

    // The root is in no image, so the empty path has to be accepted here.
    static bool has_folder(const Image& image, const std::string& folder) {
        if (folder.empty())
            return true;
        auto it = image.find(folder);
        return it != image.end() && it->second.kind == Node::Kind::folder;
    }

    // Erases the entry and all below it. Names that share the prefix are neighbours in the map,
    // but "a-b" sorts between "a" and "a/b", so a name outside the tree is stepped over and does
    // not end the loop.
    static void erase_tree(Image& image, const std::string& top) {
        for (auto it = image.lower_bound(top); it != image.end() && it->first.starts_with(top);) {
            if (within(it->first, top))
                it = image.erase(it);
            else
                ++it;
        }
    }

    // Applies a change as the disk would; false when it could not have happened on this
    // image. A change known to be durable whose target folder did not survive still takes
    // its source away: the entry sits in a folder nothing reaches any more.
    static bool apply(Image& image, const Change& change) {
        switch (change.kind) {
            case Change::Kind::create:
                if (!has_folder(image, parent_of(change.path)))
                    return false;
                erase_tree(image, change.path);
                image[change.path] = Node{Node::Kind::file, change.inode, {}};
                return true;
            case Change::Kind::make_folder:
                if (!has_folder(image, parent_of(change.path)))
                    return false;
                // An entry already at this path stays as it is.
                image.try_emplace(change.path, Node{Node::Kind::folder, -1, {}});
                return true;
            case Change::Kind::rename: {
                // The source can be missing in a replay, when the change that made it was lost.
                if (!image.contains(change.path))
                    return false;
                Image moved;
                // Collects the tree under its new names before anything is erased: renaming "a" to
                // "b" turns "a/x" into "b/x".
                for (auto it = image.lower_bound(change.path);
                     it != image.end() && it->first.starts_with(change.path); ++it) {
                    if (within(it->first, change.path))
                        moved[change.to + it->first.substr(change.path.size())] = it->second;
                }
                // Decided before the source is erased, so a rename that fails leaves the image
                // untouched.
                bool lands = has_folder(image, parent_of(change.to));
                if (!lands && !change.durable)
                    return false;
                erase_tree(image, change.path);
                if (lands) {
                    // merge() keeps entries already present, so the old target has to go first.
                    erase_tree(image, change.to);
                    image.merge(moved);
                }
                return true;
            }
            case Change::Kind::remove:
            case Change::Kind::remove_tree:
                erase_tree(image, change.path);
                return true;
        }
        return false;
    }

    // The durable content starts empty: a new file has no bytes on the disk until it is flushed.
    // Callers keep the index and not a pointer, since a later push_back may move the elements.
    int new_inode(std::string content, std::uint32_t mode) {
        inodes.push_back(Inode{std::move(content), {}, mode});
        return static_cast<int>(inodes.size() - 1);
    }

    // The inode at a path that no other name shares, which writing there changes in place.
    int own_inode(const std::string& path) const {
        auto it = now.find(path);
        // -1 also stands for a missing path, a folder or a link, which tells the caller to create
        // a new inode.
        if (it == now.end() || it->second.kind != Node::Kind::file)
            return -1;
        int inode = it->second.inode;
        auto names = std::ranges::count_if(
            now, [&](const auto& entry) { return entry.second.inode == inode; });
        return names == 1 ? inode : -1;
    }

    // Applies the change to now straight away and queues it, so that restore() can replay it or
    // leave it out.
    void record(Change change) {
        apply(now, change);
        pending.push_back(std::move(change));
    }

    int create(const std::string& path, std::string content, std::uint32_t mode) {
        int inode = new_inode(std::move(content), mode);
        record(Change{Change::Kind::create, path, {}, inode});
        return inode;
    }
};

// A file opened below the root: its writes change the modelled content, its flush makes
// that content durable.
class PowerCutFile final : public ForwardingFile {
  public:
    // position_ mirrors the real file's offset, as the model has to know where each write lands;
    // an inode of -1 means the file is not tracked.
    PowerCutFile(std::unique_ptr<platform::File> inner, PowerCutFileSystem& owner,
                 platform::Path path, int inode, bool append)
        : ForwardingFile(std::move(inner), owner, std::move(path)),
          owner_(owner),
          inode_(inode),
          append_(append) {}

    // Reading moves the offset too, so a write after a read lands in the right place of the
    // modelled content.
    Result<std::size_t> read(std::span<char> buffer) override {
        auto n = ForwardingFile::read(buffer);
        if (n)
            position_ += *n;
        return n;
    }
    // The model follows only when the real write succeeded, and takes the lock after it.
    Status write(std::span<const char> data) override {
        auto s = ForwardingFile::write(data);
        if (s) {
            std::lock_guard lock(owner_.mutex_);
            if (auto* inode = tracked()) {
                // The end is looked up at each write, as another handle may have made the file
                // longer.
                if (append_)
                    position_ = inode->current.size();
                // A gap left by a seek is filled with zeros: 2 bytes at position 5 of a 3-byte
                // file give 7 bytes, with zeros at 3 and 4.
                if (inode->current.size() < position_ + data.size())
                    inode->current.resize(position_ + data.size(), '\0');
                std::ranges::copy(data,
                                  inode->current.begin() + static_cast<std::ptrdiff_t>(position_));
            }
            position_ += data.size();
        }
        return s;
    }
    Status seek(std::uint64_t offset) override {
        auto s = ForwardingFile::seek(offset);
        if (s)
            position_ = offset;
        return s;
    }
    // Changes the length only; position_ stays, even when it now lies past the end.
    Status set_length(std::uint64_t length) override {
        auto s = ForwardingFile::set_length(length);
        if (s) {
            std::lock_guard lock(owner_.mutex_);
            if (auto* inode = tracked())
                inode->current.resize(length, '\0');
        }
        return s;
    }
    // The real file is not flushed, only the model. The bytes become durable here, but a new
    // file's name still needs its folder synced.
    Status flush() override {
        Status s = owner_.skip_sync(FsCall{FsOp::flush, path()});
        if (s) {
            std::lock_guard lock(owner_.mutex_);
            if (auto* inode = tracked())
                inode->durable = inode->current;
        }
        return s;
    }

  private:
    // To be called with the owner's mutex held. Looks the inode up afresh because the table may
    // have moved; null when the file is untracked or restore() has dropped the model.
    PowerCutFileSystem::Model::Inode* tracked() {
        auto* model = owner_.model_.get();
        return model && inode_ >= 0 ? &model->inodes[static_cast<std::size_t>(inode_)] : nullptr;
    }

    PowerCutFileSystem& owner_;
    int inode_;
    bool append_;  // every write lands at the end
    std::uint64_t position_ = 0;
};

// Runs the cut check for a sync without passing it on, so a sync counts as a change and can itself
// be the cut. before() locks mutex_, so callers take the lock only afterwards.
Status PowerCutFileSystem::skip_sync(const FsCall& call) {
    if (auto e = before(call))
        return fail(*e);
    return {};
}

// Builds twelve variants, each of the six name patterns with both kinds of content damage. A
// pattern gets a change's index among the unsynced ones, oldest first, and their number: of 5, the
// older half keeps 0 and 1, the newer half 2, 3 and 4.
std::vector<Damage> damage_variants() {
    using Kept = std::function<bool(std::size_t, std::size_t)>;
    const std::vector<std::pair<std::string, Kept>> names{
        {"all name changes lost", [](std::size_t, std::size_t) { return false; }},
        {"all name changes kept", [](std::size_t, std::size_t) { return true; }},
        {"older half kept", [](std::size_t i, std::size_t n) { return i < n / 2; }},
        {"newer half kept", [](std::size_t i, std::size_t n) { return i >= n / 2; }},
        {"even ones kept", [](std::size_t i, std::size_t) { return i % 2 == 0; }},
        {"odd ones kept", [](std::size_t i, std::size_t) { return i % 2 == 1; }},
    };
    std::vector<Damage> variants;
    for (auto content : {Damage::Content::truncated, Damage::Content::zero_filled}) {
        for (const auto& [name, kept] : names) {
            variants.push_back(
                Damage{content, kept,
                       name + (content == Damage::Content::truncated ? ", content truncated"
                                                                     : ", content zero-filled")});
        }
    }
    return variants;
}

// Scans the root once and takes all it finds as durable, so what stood there before can be lost
// only through later changes.
PowerCutFileSystem::PowerCutFileSystem(platform::FileSystem& inner, platform::Path root)
    : ForwardingFileSystem(inner), root_(std::move(root)), model_(std::make_unique<Model>()) {
    // Maps a file's identity to its inode index, so hard links found under several names share one
    // inode.
    std::map<std::pair<std::uint64_t, std::uint64_t>, int> seen;
    for (auto it = fs::recursive_directory_iterator(root_);
         it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().lexically_relative(root_).generic_string();
        auto attributes = inner.attributes(it->path());
        if (!attributes)
            continue;
        Model::Node node;
        if (attributes->is_link()) {
            node = {Model::Node::Kind::link, -1, fs::read_symlink(it->path()).string()};
        } else if (attributes->is_directory()) {
            node = {Model::Node::Kind::folder, -1, {}};
        } else if (attributes->is_regular()) {
            // Without an identity the map's size serves as the number, 0, 1, 2 and so on, so that
            // such files count as separate ones.
            auto identity = attributes->identity.value_or(platform::FileIdentity{0, seen.size()});
            auto [known, fresh] = seen.try_emplace({identity.volume, identity.number}, -1);
            if (fresh) {
                known->second = model_->new_inode(read_bytes(it->path()), attributes->mode);
                auto& inode = model_->inodes.back();
                inode.durable = inode.current;
            }
            node = {Model::Node::Kind::file, known->second, {}};
        } else {
            continue;
        }
        model_->now[rel] = node;
    }
    model_->durable = model_->now;
}

PowerCutFileSystem::~PowerCutFileSystem() = default;

// Counts from now: after 10 changes, cut_at(3) lets two more pass and fails the third. With 0 no
// later change matches.
void PowerCutFileSystem::cut_at(int n) {
    std::lock_guard lock(mutex_);
    cut_at_ = changes_ + n;
}

bool PowerCutFileSystem::cut() const {
    std::lock_guard lock(mutex_);
    return cut_;
}

int PowerCutFileSystem::changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

// Gives the model's key for a path: nullopt outside the root, "" for the root itself, otherwise
// the path without a trailing slash. It works on the text alone and does not follow links.
std::optional<std::string> PowerCutFileSystem::relative(const platform::Path& path) const {
    auto rel = path.lexically_normal().lexically_relative(root_).generic_string();
    if (rel.empty() || rel.starts_with(".."))
        return std::nullopt;
    if (rel == ".")
        return std::string();
    if (rel.ends_with('/'))
        rel.pop_back();
    return rel;
}

// The check made ahead of a call; an error means that the call must not take place. Once the power
// is cut, reads fail as well, until restore() clears the flag.
std::optional<Error> PowerCutFileSystem::before(const FsCall& call) {
    std::lock_guard lock(mutex_);
    if (cut_)
        return Error{"power lost", std::make_error_code(std::errc::io_error)};
    if (!changes_disk(call))
        return std::nullopt;
    if (!model_) {
        // A change after the restore: the file no longer has its times from before the cut.
        for (const platform::Path* p : {&call.path, call.to}) {
            auto rel = p ? relative(*p) : std::nullopt;
            if (!rel)
                continue;
            // Entries below the path go too, so renaming a folder also drops the kept times of the
            // files in it.
            std::erase_if(kept_attributes_,
                          [&](const auto& entry) { return within(entry.first, *rel); });
        }
        return std::nullopt;
    }
    // The call that reaches the count fails itself, so the cut falls just before its effect.
    if (++changes_ == cut_at_) {
        cut_ = true;
        return Error{"power lost", std::make_error_code(std::errc::io_error)};
    }
    return std::nullopt;
}

// After a restore the files are newly written, so their real times would give that away. This puts
// back the attributes seen before the cut, but takes size, mode and link count from the disk,
// since those show the damage.
Result<platform::FileAttributes> PowerCutFileSystem::as_before_cut(
    const platform::Path& p, Result<platform::FileAttributes> real) {
    if (!real || !real->is_regular())
        return real;
    std::lock_guard lock(mutex_);
    auto rel = relative(p);
    auto kept = rel ? kept_attributes_.find(*rel) : kept_attributes_.end();
    if (kept == kept_attributes_.end())
        return real;
    platform::FileAttributes attributes = kept->second;
    attributes.size = real->size;
    attributes.mode = real->mode;
    attributes.links = real->links;
    return attributes;
}

Result<platform::FileAttributes> PowerCutFileSystem::attributes(const platform::Path& p) {
    return as_before_cut(p, ForwardingFileSystem::attributes(p));
}

Result<platform::FileAttributes> PowerCutFileSystem::attributes_following(const platform::Path& p) {
    return as_before_cut(p, ForwardingFileSystem::attributes_following(p));
}

Status PowerCutFileSystem::create_directories(const platform::Path& p) {
    auto s = ForwardingFileSystem::create_directories(p);
    std::lock_guard lock(mutex_);
    auto rel = relative(p);
    if (!s || !model_ || !rel || rel->empty())
        return s;
    // Visits each prefix from the top: "a/b/c" gives "a", "a/b" and "a/b/c". Only folders new to
    // the model are recorded, parents first, because a change needs its parent to apply.
    std::size_t end = 0;
    do {
        end = rel->find('/', end + 1);
        std::string folder = rel->substr(0, end);
        if (!model_->now.contains(folder))
            model_->record({Model::Change::Kind::make_folder, folder, {}, -1});
    } while (end != std::string::npos);
    return s;
}

// Brings the model in line with what opening the file did to the disk and ties the handle to its
// inode. Files outside the root, or opened after the restore, get -1 and are not tracked.
std::unique_ptr<platform::File> PowerCutFileSystem::wrap(std::unique_ptr<platform::File> file,
                                                         const platform::Path& path,
                                                         platform::OpenMode mode) {
    std::lock_guard lock(mutex_);
    auto rel = relative(path);
    int inode = -1;
    if (model_ && rel && !rel->empty()) {
        auto& model = *model_;
        auto existing = model.now.find(*rel);
        bool is_file =
            existing != model.now.end() && existing->second.kind == Model::Node::Kind::file;
        switch (mode) {
            case platform::OpenMode::read:
                // The inode matters even for reading, since flush() on such a handle makes its
                // content durable.
                inode = is_file ? existing->second.inode : -1;
                break;
            case platform::OpenMode::create_truncate:
                // The system writes a sole name's file in place and replaces a link or a
                // shared file with a new one.
                inode = model.own_inode(*rel);
                // Only the current content is emptied; until a flush, the durable bytes are still
                // the old ones.
                if (inode >= 0)
                    model.inodes[static_cast<std::size_t>(inode)].current.clear();
                else
                    inode = model.create(*rel, {}, 0644);
                break;
            case platform::OpenMode::read_write:
            case platform::OpenMode::append:
                inode = is_file ? existing->second.inode : model.create(*rel, {}, 0644);
                break;
            case platform::OpenMode::create_private:  // opens only where nothing stood
                inode = model.create(*rel, {}, 0600);
                break;
        }
    }
    return std::make_unique<PowerCutFile>(std::move(file), *this, path, inode,
                                          mode == platform::OpenMode::append);
}

// Recorded only when the real rename worked and both ends lie below the root.
Status PowerCutFileSystem::rename(const platform::Path& from, const platform::Path& to) {
    auto s = ForwardingFileSystem::rename(from, to);
    std::lock_guard lock(mutex_);
    auto rel_from = relative(from);
    auto rel_to = relative(to);
    if (s && model_ && rel_from && rel_to)
        model_->record({Model::Change::Kind::rename, *rel_from, *rel_to, -1});
    return s;
}

Status PowerCutFileSystem::copy_file(const platform::Path& from, const platform::Path& to) {
    auto s = ForwardingFileSystem::copy_file(from, to);
    std::lock_guard lock(mutex_);
    auto rel = relative(to);
    if (!s || !model_ || !rel)
        return s;
    // Asks inner_ directly, because this class's own attributes() would lock mutex_ again.
    auto copied = inner_.attributes(to);
    std::uint32_t mode = copied ? copied->mode : 0644;
    int inode = model_->own_inode(*rel);
    // A copy onto a sole name changes that inode in place and its durable bytes stay; otherwise a
    // new inode with nothing durable takes the name.
    if (inode >= 0) {
        model_->inodes[static_cast<std::size_t>(inode)].current = read_bytes(to);
        model_->inodes[static_cast<std::size_t>(inode)].mode = mode;
    } else {
        model_->create(*rel, read_bytes(to), mode);
    }
    return s;
}

Status PowerCutFileSystem::remove(const platform::Path& p) {
    auto s = ForwardingFileSystem::remove(p);
    std::lock_guard lock(mutex_);
    auto rel = relative(p);
    if (s && model_ && rel)
        model_->record({Model::Change::Kind::remove, *rel, {}, -1});
    return s;
}

Status PowerCutFileSystem::remove_tree(const platform::Path& p) {
    auto s = ForwardingFileSystem::remove_tree(p);
    std::lock_guard lock(mutex_);
    auto rel = relative(p);
    // Removing a tree that is not there changes nothing, so it must not take up a place among the
    // pending changes.
    if (s && model_ && rel && model_->now.contains(*rel))
        model_->record({Model::Change::Kind::remove_tree, *rel, {}, -1});
    return s;
}

Status PowerCutFileSystem::set_permissions(const platform::Path& p, std::uint32_t mode) {
    auto s = ForwardingFileSystem::set_permissions(p, mode);
    std::lock_guard lock(mutex_);
    auto rel = relative(p);
    if (s && model_ && rel) {
        auto node = model_->now.find(*rel);
        // Folders and links have inode -1, so their modes are not modelled.
        if (node != model_->now.end() && node->second.inode >= 0)
            model_->inodes[static_cast<std::size_t>(node->second.inode)].mode = mode;
    }
    return s;
}

// The model decides what is durable, so the disk below is never asked to sync: a campaign of
// thousands of runs then costs no waiting on the disk.
Status PowerCutFileSystem::sync_directory(const platform::Path& p) {
    // Synced changes are only marked and stay in pending, because restore() has to replay them in
    // order with the unsynced ones around them.
    Status s = skip_sync(FsCall{FsOp::sync_directory, p});
    std::lock_guard lock(mutex_);
    auto rel = relative(p);
    if (s && model_ && rel) {
        // A rename is one change: once either of its folders is synced it is on the disk.
        for (auto& change : model_->pending)
            change.durable = change.durable || change.touches(*rel);
    }
    return s;
}

Status PowerCutFileSystem::sync_file_system(const platform::Path& p) {
    Status s = skip_sync(FsCall{FsOp::sync_file_system, p});
    std::lock_guard lock(mutex_);
    if (s && model_) {
        // Everything is settled whatever the path, so the next replay starts from this image with
        // an empty list.
        model_->durable = model_->now;
        model_->pending.clear();
        for (auto& inode : model_->inodes)
            inode.durable = inode.current;
    }
    return s;
}

// Rebuilds the root as the disk might look after the cut. It needs the model and drops it at the
// end, so it can run once per object.
void PowerCutFileSystem::restore(const Damage& damage) {
    std::lock_guard lock(mutex_);
    Model& model = *model_;

    // What each file looked like just before the cut, for the times a disk may keep.
    std::map<int, platform::FileAttributes> before;
    for (const auto& [rel, node] : model.now) {
        if (node.kind == Model::Node::Kind::file && !before.contains(node.inode)) {
            // Read before the folder is emptied, and through inner_, as the cut still blocks this
            // object's own calls.
            if (auto a = inner_.attributes(root_ / rel); a && a->is_regular())
                before[node.inode] = *a;
        }
    }

    Model::Image survived = model.durable;
    std::size_t unsynced = std::ranges::count_if(
        model.pending, [](const Model::Change& change) { return !change.durable; });
    std::size_t index = 0;
    for (const auto& change : model.pending) {
        // The index runs over unsynced changes only: with four pending and the second one durable,
        // the others get 0, 1 and 2 of 3, and "older half kept" keeps the first besides the
        // durable one.
        bool kept = change.durable || damage.kept(index, unsynced);
        if (!change.durable)
            ++index;
        // A kept change may still fail to apply, for example a file created in a folder whose own
        // creation was lost; it is then dropped.
        if (kept)
            Model::apply(survived, change);
    }

    // Empties the root but leaves the root folder itself in place.
    for (const auto& entry : fs::directory_iterator(root_))
        fs::remove_all(entry.path());
    std::map<int, fs::path> written;
    kept_attributes_.clear();
    // The map's order puts "a" before "a/b", so a folder exists before its contents are written.
    for (const auto& [rel, node] : survived) {
        fs::path path = root_ / rel;
        switch (node.kind) {
            case Model::Node::Kind::folder:
                fs::create_directory(path);
                break;
            case Model::Node::Kind::link:
                fs::create_symlink(node.target, path);
                break;
            case Model::Node::Kind::file: {
                // A later name of an inode already written becomes a hard link to the first, so
                // shared files stay shared.
                if (auto first = written.find(node.inode); first != written.end()) {
                    fs::create_hard_link(first->second, path);
                } else {
                    const auto& inode = model.inodes[static_cast<std::size_t>(node.inode)];
                    // For truncated content the durable bytes are all that remains; a file that
                    // was never flushed comes back empty.
                    std::string content = inode.durable;
                    if (damage.content == Damage::Content::zero_filled) {
                        // Here the new length reached the disk but the unsynced bytes did not:
                        // durable "abc" and current "abXYZ" give "ab" followed by three zeros.
                        content.assign(inode.current.size(), '\0');
                        for (std::size_t i = 0; i < content.size() && i < inode.durable.size(); ++i)
                            if (inode.durable[i] == inode.current[i])
                                content[i] = inode.current[i];
                    }
                    std::ofstream(path, std::ios::binary) << content;
                    fs::permissions(path, static_cast<fs::perms>(inode.mode));
                    written[node.inode] = path;
                }
                if (auto seen = before.find(node.inode); seen != before.end())
                    kept_attributes_[rel] = seen->second;
                break;
            }
        }
    }
    // Without a model, before() stops counting changes and files still open stop tracking, so the
    // code under test can recover on the real folder.
    model_.reset();
    cut_ = false;
}

}  // namespace brenmoor::testing
