// DirectoryEnumerator: the deep walk over descriptors (see fnd/DirectoryEnumerator.hpp).

#include "fnd/DirectoryEnumerator.hpp"

#include "FilesDetail.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/FileManager.hpp"

#include <fcntl.h>
#include <sys/stat.h>

// Walks a folder tree depth first, answering one relative path per nextObject call.
// FileManager::enumeratorAtPath opens the root and puts it on a stack of open folders; nextObject
// takes names from the top frame and pops it when they run out. A folder is answered first and
// entered on the following call, which leaves room for skipDescendants in between. fileAttributes
// and level describe the entry answered last, so they belong after a nextObject call.
FND_DEFINE_CLASS_NAMED(fnd::DirectoryEnumerator, "NSDirectoryEnumerator", nullptr)

namespace fnd {

namespace {

// One folder being walked.
struct EnumeratorFrame {
    filesdetail::Descriptor fd;
    std::vector<std::string> names;
    size_t next = 0;
    std::string prefix; // relative path of the folder plus "/", "" for the root
    // Device and inode together identify the folder, so enterLast can tell when it would enter one
    // that is still open.
    dev_t device = 0;
    ino_t inode = 0;
};

} // namespace

struct DirectoryEnumerator::Impl {
    std::string root;
    std::vector<EnumeratorFrame> stack;
    // The entry answered last, in the frame on top of the stack.
    std::string lastName;
    std::string lastRelative;
    // Stack size when the entry was answered: 1 for an item directly in the root, 0 before the
    // first entry and after the last.
    size_t lastLevel = 0;
    bool descendPending = false; // the last entry is a folder not yet entered

    // Enters the last entry's folder unless it is already being walked.
    void enterLast()
    {
        // A folder that cannot be entered, be it for depth, permission or a loop, is passed over
        // silently: its own path was already answered and the walk goes on with its siblings.
        if (stack.empty() || stack.size() >= filesdetail::kMaxWalkDepth)
            return;
        EnumeratorFrame frame;
        // Opening relative to the parent's descriptor keeps the walk right if a folder above is
        // renamed. O_NOFOLLOW refuses a link put in the folder's place since nextObject looked at
        // it.
        frame.fd = filesdetail::Descriptor(
            ::openat(stack.back().fd.get(), lastName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status;
        if (!frame.fd.valid() || ::fstat(frame.fd.get(), &status) != 0)
            return;
        for (const EnumeratorFrame& open : stack)
            if (open.device == status.st_dev && open.inode == status.st_ino)
                return;
        int err = 0;
        if (!filesdetail::folderNames(frame.fd.get(), frame.names, err))
            return;
        // With "a/b" answered last, the prefix is "a/b/" and a child "c" is answered as "a/b/c".
        frame.prefix = lastRelative + "/";
        frame.device = status.st_dev;
        frame.inode = status.st_ino;
        stack.push_back(std::move(frame));
    }
};

DirectoryEnumerator::DirectoryEnumerator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { }

DirectoryEnumerator::~DirectoryEnumerator() = default;

Value DirectoryEnumerator::nextObject()
{
    Impl& s = *impl_;
    if (s.descendPending) {
        s.descendPending = false;
        s.enterLast();
    }
    while (!s.stack.empty()) {
        EnumeratorFrame& top = s.stack.back();
        if (top.next >= top.names.size()) {
            // Back to the parent frame, whose next already points past this folder.
            s.stack.pop_back();
            continue;
        }
        const std::string& name = top.names[top.next++];
        struct stat status;
        if (::fstatat(top.fd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone since the folder was read
        s.lastName = name;
        s.lastRelative = top.prefix + name;
        s.lastLevel = s.stack.size();
        s.descendPending = S_ISDIR(status.st_mode);
        return Value(String(s.lastRelative));
    }
    s.lastLevel = 0;
    return Value();
}

void DirectoryEnumerator::skipDescendants() { impl_->descendPending = false; }

Ref<Dictionary> DirectoryEnumerator::fileAttributes() const
{
    const Impl& s = *impl_;
    // The answered entry's frame is still on top, since popping and entering wait for the next
    // nextObject call.
    if (s.lastLevel == 0 || s.stack.empty())
        return nullptr;
    int err = 0;
    return filesdetail::itemAttributes(
        s.stack.back().fd.get(), s.lastName, filesdetail::joinPath(s.root, s.lastRelative), err);
}

size_t DirectoryEnumerator::level() const noexcept { return impl_->lastLevel; }

Ref<DirectoryEnumerator> FileManager::enumeratorAtPath(const String& path) const
{
    std::string root = path.str();
    struct stat status;
    // A missing root gives null. One that exists but cannot be opened as a folder, such as a plain
    // file, gives an enumerator with an empty stack, which ends at once.
    if (root.empty() || ::lstat(root.c_str(), &status) != 0)
        return nullptr;
    auto impl = std::make_unique<DirectoryEnumerator::Impl>();
    impl->root = root;
    // The folder itself may be reached through a link; nothing below it is.
    EnumeratorFrame frame;
    frame.fd = filesdetail::Descriptor(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int err = 0;
    if (frame.fd.valid() && ::fstat(frame.fd.get(), &status) == 0
        && filesdetail::folderNames(frame.fd.get(), frame.names, err)) {
        frame.device = status.st_dev;
        frame.inode = status.st_ino;
        impl->stack.push_back(std::move(frame));
    }
    return Ref<DirectoryEnumerator>::adopt(new DirectoryEnumerator(std::move(impl)));
}

Ref<Array> FileManager::subpathsOfDirectoryAtPath(const String& path, Ref<Error>* outError) const
{
    std::string root = path.str();
    // Opened here to learn the errno, since enumeratorAtPath answers null or an empty walk without
    // a reason.
    filesdetail::Descriptor fd(root.empty() ? -1 : ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        filesdetail::fail(outError, root.empty() ? ENOENT : errno, root);
        return nullptr;
    }
    Ref<DirectoryEnumerator> walk = enumeratorAtPath(path);
    if (!walk) {
        filesdetail::fail(outError, ENOENT, root);
        return nullptr;
    }
    return walk->allObjects();
}

} // namespace fnd
