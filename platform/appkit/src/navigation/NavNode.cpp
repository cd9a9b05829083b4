// NavNode: file nodes over FileManager's listing and lstat.

#include "appkit/NavNode.hpp"

#include "appkit/Hooks.hpp"
#include "fnd/Array.hpp"
#include "fnd/Error.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/Log.hpp"

#include <mutex>
#include <sys/stat.h>
#include <unicode/ustring.h>

FND_DEFINE_CLASS_NAMED(appkit::NavNode, "NSNavFBENode", nullptr)

namespace appkit {
namespace {

struct LabelSource {
    std::mutex mutex;
    NavNode::LabelIndexSource source;
};

LabelSource& labelSource()
{
    static auto* source = new LabelSource(); // lives for the process
    return *source;
}

long labelIndexForPath(const fnd::String& path)
{
    NavNode::LabelIndexSource source;
    {
        std::lock_guard<std::mutex> hold(labelSource().mutex);
        source = labelSource().source;
    }
    return source ? source(path) : 0;
}

std::string_view lastComponent(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

double seconds(const struct timespec& t) { return double(t.tv_sec) + double(t.tv_nsec) * 1e-9; }

} // namespace

fnd::String NavNode::lossyText(std::string_view bytes)
{
    if (fnd::String::fromBytes(bytes.data(), bytes.size(), fnd::StringEncoding::UTF8))
        return fnd::String(bytes);
    std::u16string units(bytes.size() + 1, u'\0');
    int32_t length = 0, substitutions = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(units.data(), int32_t(units.size()), &length, bytes.data(), int32_t(bytes.size()), 0xFFFD,
        &substitutions, &status);
    if (U_FAILURE(status))
        return fnd::String("\xEF\xBF\xBD");
    return fnd::String::fromUTF16(units.data(), size_t(length));
}

fnd::Ref<NavNode> NavNode::nodeWithPath(const fnd::String& path)
{
    auto node = fnd::make<NavNode>();
    node->path_ = path;
    node->displayName_ = lossyText(lastComponent(path.utf8()));
    if (!node->readAttributes())
        return nullptr;
    node->labelIndex_ = labelIndexForPath(path);
    return node;
}

bool NavNode::readAttributes()
{
    struct stat info {};
    const std::string file = path_.str();
    if (::lstat(file.c_str(), &info) != 0)
        return false;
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

bool NavNode::exists() const
{
    struct stat info {};
    return ::lstat(path_.str().c_str(), &info) == 0;
}

std::vector<fnd::Ref<NavNode>> NavNode::listChildren() const
{
    std::vector<fnd::Ref<NavNode>> children;
    if (!isDirectory())
        return children;
    fnd::Ref<fnd::Error> error;
    fnd::Ref<fnd::Array> names = fnd::FileManager::defaultManager().contentsOfDirectoryAtPath(path_, &error);
    if (!names) {
        fnd::log("NavNode: the folder \"%s\" cannot be listed (%s); it shows as empty", displayName_.utf8(),
            error ? error->localizedDescription().utf8() : std::string_view("unknown error"));
        return children;
    }
    children.reserve(names->count());
    const std::string prefix = path_.utf8() == "/" ? std::string("/") : path_.str() + "/";
    for (size_t i = 0; i < names->count(); ++i) {
        // An entry that vanished since the listing has no attributes: left out.
        if (fnd::Ref<NavNode> child = nodeWithPath(fnd::String(prefix + names->objectAtIndex(i).stringValue().str())))
            children.push_back(std::move(child));
    }
    return children;
}

fnd::Ref<NavNode> NavNode::parentNode() const
{
    std::string_view path = path_.utf8();
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    if (path.size() <= 1 || slash == std::string_view::npos)
        return nullptr;
    return nodeWithPath(fnd::String(slash == 0 ? std::string_view("/") : path.substr(0, slash)));
}

void NavNode::setLabelIndexSource(LabelIndexSource source)
{
    std::lock_guard<std::mutex> hold(labelSource().mutex);
    labelSource().source = std::move(source);
}

fnd::String NavNode::description() const { return fnd::String("<NSNavFBENode: ") + displayName_ + fnd::String(">"); }

} // namespace appkit
