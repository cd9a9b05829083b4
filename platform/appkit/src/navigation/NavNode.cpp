// NavNode: file nodes over readdir and lstat.

#include "appkit/NavNode.hpp"

#include "appkit/Hooks.hpp"
#include "fnd/Log.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <unicode/ustring.h>

// Nodes describe file system items by their lstat attributes, and can list a folder's items or
// climb to its parent. Creation runs through nodeWithFileSystemPath, which takes the path as raw
// bytes, derives the display texts, reads the attributes once and looks up a label index.
// listChildren and parentNode use the same route, so their results are fresh nodes. The label
// source is shared by the whole process behind a mutex, and a node keeps the index it got when it
// was made.
FND_DEFINE_CLASS_NAMED(appkit::NavNode, "NSNavFBENode", nullptr)

namespace appkit {
namespace {

struct LabelSource {
    std::mutex mutex;
    NavNode::LabelIndexSource source;
};

LabelSource& labelSource()
{
    // Left undeleted, so nodes made while static objects are being destroyed still find a valid
    // mutex.
    static auto* source = new LabelSource(); // lives for the process
    return *source;
}

long labelIndexForPath(const fnd::String& path)
{
    NavNode::LabelIndexSource source;
    {
        // The source is copied under the lock and called after it is released, so a source that
        // makes nodes or calls setLabelIndexSource itself cannot deadlock.
        std::lock_guard<std::mutex> hold(labelSource().mutex);
        source = labelSource().source;
    }
    return source ? source(path) : 0;
}

// "/Users/a/" gives "a", while "/" stays "/". The result points into the argument's bytes and must
// not outlive them.
std::string_view lastComponent(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

double seconds(const struct timespec& t) { return double(t.tv_sec) + double(t.tv_nsec) * 1e-9; }

} // namespace

// Valid UTF-8 passes through unchanged; otherwise each bad sequence becomes U+FFFD. The result is
// for showing and may not lead back to the item, which is why nodes keep the raw bytes too.
fnd::String NavNode::lossyText(std::string_view bytes)
{
    if (fnd::String::fromBytes(bytes.data(), bytes.size(), fnd::StringEncoding::UTF8))
        return fnd::String(bytes);
    // UTF-16 needs at most one unit per UTF-8 byte, substitutions included, so this size suffices,
    // with one more for the terminator.
    std::u16string units(bytes.size() + 1, u'\0');
    int32_t length = 0, substitutions = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(units.data(), int32_t(units.size()), &length, bytes.data(), int32_t(bytes.size()), 0xFFFD,
        &substitutions, &status);
    if (U_FAILURE(status))
        return fnd::String("\xEF\xBF\xBD");
    return fnd::String::fromUTF16(units.data(), size_t(length));
}

fnd::Ref<NavNode> NavNode::nodeWithPath(const fnd::String& path) { return nodeWithFileSystemPath(path.str()); }

fnd::Ref<NavNode> NavNode::nodeWithFileSystemPath(std::string path)
{
    auto node = fnd::make<NavNode>();
    node->path_ = lossyText(path);
    node->displayName_ = lossyText(lastComponent(path));
    // Moved last, because both texts above read from path, and before readAttributes, which takes
    // its path from this field.
    node->fileSystemPath_ = std::move(path);
    if (!node->readAttributes())
        return nullptr;
    node->labelIndex_ = labelIndexForPath(node->path_);
    return node;
}

bool NavNode::readAttributes()
{
    struct stat info {};
    const std::string& file = fileSystemPath_;
    if (::lstat(file.c_str(), &info) != 0)
        return false;
    // lstat describes the link itself, so a second call follows it. If the target cannot be
    // reached, the node still exists as a BrokenLink. Size and times below remain those of the
    // link.
    if (S_ISLNK(info.st_mode)) {
        struct stat target {};
        const bool resolves = ::stat(file.c_str(), &target) == 0;
        kind_ = resolves ? Kind::Link : Kind::BrokenLink;
        linksToFolder_ = resolves && S_ISDIR(target.st_mode);
    } else {
        kind_ = S_ISDIR(info.st_mode) ? Kind::Folder : S_ISREG(info.st_mode) ? Kind::File : Kind::Other;
    }
    size_ = uint64_t(info.st_size);
    modified_ = seconds(info.st_mtim);
    created_ = seconds(info.st_ctim);
    return true;
}

fnd::Ref<Color> NavNode::labelPatternColorForLabelIndex(long index)
{
    return hooks::nodeLabelPatternColor()(*this, index);
}

// Asks the file system again instead of using the stored attributes. A link with no target still
// counts as existing.
bool NavNode::exists() const
{
    struct stat info {};
    return ::lstat(fileSystemPath_.c_str(), &info) == 0;
}

std::vector<fnd::Ref<NavNode>> NavNode::listChildren() const
{
    std::vector<fnd::Ref<NavNode>> children;
    if (!isDirectory())
        return children;
    // The entries' bytes, not FileManager's names: those are text, and a name
    // that is not UTF-8 would no longer lead to its item.
    DIR* folder = ::opendir(fileSystemPath_.c_str());
    if (!folder) {
        // Saved at once, since later calls may change errno before the message is built.
        const int err = errno;
        fnd::log("NavNode: the folder \"%s\" cannot be listed (%s); it shows as empty", displayName_.utf8(),
            std::string_view(std::strerror(err)));
        return children;
    }
    // The root already ends in a slash: "/" leads to "/etc", "/Users" to "/Users/a".
    const std::string prefix = fileSystemPath_ == "/" ? std::string("/") : fileSystemPath_ + "/";
    while (const struct dirent* entry = ::readdir(folder)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        // An entry that vanished since the listing has no attributes: left out.
        if (fnd::Ref<NavNode> child = nodeWithFileSystemPath(prefix + std::string(name)))
            children.push_back(std::move(child));
    }
    ::closedir(folder);
    return children;
}

// "/Users/a" leads to "/Users", then "/", then null. A relative path without a slash has no parent
// either. The parent is read from disk, so null can also mean that its attributes could not be
// read.
fnd::Ref<NavNode> NavNode::parentNode() const
{
    std::string_view path = fileSystemPath_;
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    if (path.size() <= 1 || slash == std::string_view::npos)
        return nullptr;
    return nodeWithFileSystemPath(std::string(slash == 0 ? std::string_view("/") : path.substr(0, slash)));
}

void NavNode::setLabelIndexSource(LabelIndexSource source)
{
    std::lock_guard<std::mutex> hold(labelSource().mutex);
    labelSource().source = std::move(source);
}

fnd::String NavNode::description() const { return fnd::String("<NSNavFBENode: ") + displayName_ + fnd::String(">"); }

} // namespace appkit
