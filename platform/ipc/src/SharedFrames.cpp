// Shared frame segments (server) and checked frame mappings (client).
#include "ipc/SharedFrames.hpp"

#include "FrameRegistry.hpp"

#include "fnd/AffineTransform.hpp"
#include "fnd/Log.hpp"
#include "fnd/UUID.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace ipc {
namespace frames {
namespace {
// Guards the registry; every function in this namespace that touches the map holds it.
std::mutex gMutex;
std::multimap<const Proxy*, std::string>& registry()
{
    // Allocated once and not freed, so a mapping destroyed during static destruction still finds a
    // live map.
    static auto* entries = new std::multimap<const Proxy*, std::string>;
    return *entries;
}
} // namespace

void add(const Proxy* owner, const fnd::String& name)
{
    std::lock_guard guard(gMutex);
    registry().emplace(owner, std::string(name.utf8()));
}

// Drops one matching entry only. If an owner has mapped the same name twice, the name stays listed
// until the second mapping goes too.
void remove(const Proxy* owner, const fnd::String& name)
{
    std::lock_guard guard(gMutex);
    auto [first, last] = registry().equal_range(owner);
    for (auto it = first; it != last; ++it)
        if (it->second == name.utf8()) {
            // erase invalidates the iterator, so the loop must not advance it afterwards.
            registry().erase(it);
            return;
        }
}

// Copies the names under the lock and unlinks after releasing it, which keeps system calls out of
// the critical section. Unlinking removes just the name: existing mappings stay readable, and
// their entries remain until remove or forgetOwner.
void unlinkFramesOf(const Proxy* owner)
{
    std::vector<std::string> names;
    {
        std::lock_guard guard(gMutex);
        auto [first, last] = registry().equal_range(owner);
        for (auto it = first; it != last; ++it)
            names.push_back(it->second);
    }
    for (const std::string& name : names)
        ::shm_unlink(("/" + name).c_str());
}

// Mappings that outlive this call are harmless, since remove then finds no entry. The owner
// pointer serves as a key and is not dereferenced.
void forgetOwner(const Proxy* owner)
{
    std::lock_guard guard(gMutex);
    registry().erase(owner);
}

} // namespace frames

// Accepts exactly what create produces, upper-case digits included. No slash or dot can pass, so
// "/" plus the name is always a single path component.
bool isFrameSegmentName(std::string_view name) noexcept
{
    if (name.size() != 30)
        return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

std::unique_ptr<FrameSegment> FrameSegment::create(size_t size)
{
    if (size == 0)
        return nullptr;
    std::string name(fnd::UUID::create().string().utf8());
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    // A UUID has 36 characters; without its four hyphens 32 remain, and the last two are cut to
    // reach the length isFrameSegmentName demands.
    name.resize(30);
    // As the platform does: shm_open, ftruncate to size + 4, map size bytes.
    const std::string path = "/" + name;
    // O_EXCL makes a name already in use fail here instead of sharing another segment's memory.
    const int fd = ::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        fnd::log("shm_open() failed, errno = %d\n", errno);
        return nullptr;
    }
    if (::ftruncate(fd, off_t(size + 4)) != 0) {
        fnd::log("ftruncate() failed, errno = %d\n", errno);
        ::close(fd);
        ::shm_unlink(path.c_str());
        return nullptr;
    }
    // The segment's pages, then one guard page that is never mapped, so a
    // writer running past the end faults instead of touching the next
    // mapping: reserve both inaccessible, then map the segment over the first.
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages. With 4096-byte pages, size 5000 gives 9095 / 4096 = 2 pages, or
    // 8192 bytes, and 12288 are reserved with the guard. The guard thus begins at offset 8192, not
    // at 5000.
    const size_t pages = (size + page - 1) / page * page;
    void* reserved = ::mmap(nullptr, pages + page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    void* address = reserved == MAP_FAILED ? MAP_FAILED
                                           : ::mmap(reserved, pages, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
    // Saved at once, because close and munmap may change errno before it is logged.
    const int mapError = errno;
    ::close(fd);
    if (address == MAP_FAILED) {
        if (reserved != MAP_FAILED)
            ::munmap(reserved, pages + page);
        fnd::log("mmap() failed, errno = %d\n", mapError);
        ::shm_unlink(path.c_str());
        return nullptr;
    }
    std::unique_ptr<FrameSegment> segment(new FrameSegment());
    segment->name_ = fnd::String(name);
    segment->bytes_ = static_cast<uint8_t*>(address);
    segment->size_ = size;
    // Counts the guard page too, so the destructor releases both parts with one munmap.
    segment->reserved_ = pages + page;
    return segment;
}

// Takes the name away together with the server's mapping. A client that has already mapped the
// segment keeps its pages until it unmaps them.
FrameSegment::~FrameSegment()
{
    if (bytes_)
        ::munmap(bytes_, reserved_);
    ::shm_unlink(("/" + std::string(name_.utf8())).c_str());
}

// Unmaps and unregisters but leaves the segment's name alone, as the FrameSegment destructor or
// unlinkFramesOf removes that.
FrameMapping::~FrameMapping()
{
    if (bytes_)
        ::munmap(const_cast<uint8_t*>(bytes_), size_);
    if (owner_)
        frames::remove(owner_, name_);
}

// Packs the rows by leaving out their padding. With width 100 and rowBytes 512, row 2 is read at
// offset 1024 and written at 800, 400 bytes long.
std::vector<uint8_t> FrameMapping::copyPixels() const
{
    const size_t row = size_t(width_) * 4;
    std::vector<uint8_t> pixels(row * size_t(height_));
    for (int y = 0; y < height_; ++y)
        std::memcpy(pixels.data() + size_t(y) * row, bytes_ + size_t(y) * rowBytes_, row);
    return pixels;
}

// Checks the reply's values before opening anything, then the opened segment before mapping it. A
// refusal sets the error and returns null; a null owner gives a mapping that is not registered.
std::unique_ptr<FrameMapping> openFrame(const fnd::Dictionary& reply, const Proxy* owner, std::string* error)
{
    auto refuse = [&](std::string why) {
        *error = std::move(why);
        return nullptr;
    };
    const fnd::Value name = reply.objectForKey(fnd::Value("name"));
    const fnd::Value size = reply.objectForKey(fnd::Value("size"));
    const fnd::Value rowBytes = reply.objectForKey(fnd::Value("rowBytes"));
    const fnd::Value width = reply.objectForKey(fnd::Value("width"));
    const fnd::Value height = reply.objectForKey(fnd::Value("height"));
    if (!name.isString() || !isFrameSegmentName(name.asString().utf8()))
        return refuse("the segment name is not 30 hexadecimal digits");
    if (!size.isInteger() || !rowBytes.isInteger() || !width.isInteger() || !height.isInteger())
        return refuse("the frame's geometry is missing");
    const int64_t s = size.integerValue(), r = rowBytes.integerValue(), w = width.integerValue(), h = height.integerValue();
    if (w < 1 || h < 1 || w > kMaxFrameSide || h > kMaxFrameSide)
        return refuse("the frame's sides are outside 1...16384");
    // The sides and r are bounded before the product is formed: at most 2^20 * 16384 = 2^34, which
    // int64_t holds. For a 100 by 50 frame r must be at least 400, and with r = 512 the size must
    // be at least 25600.
    if (s < 1 || r < 4 * w || r > int64_t(1) << 20 || r * h > s)
        return refuse("rowBytes and height do not fit the segment's size");
    std::optional<fnd::AffineRecord> transform;
    // The transform is optional, but a value of another type refuses the whole frame.
    if (const fnd::Value t = reply.objectForKey(fnd::Value("affineTransform"))) {
        const auto object = t.as<fnd::AffineTransform>();
        if (!object)
            return refuse("the affine transform is not one");
        transform = object->transformStruct();
    }
    const std::string path = "/" + std::string(name.asString().utf8());
    const int fd = ::shm_open(path.c_str(), O_RDONLY | O_CLOEXEC, 0400);
    if (fd < 0) {
        fnd::log("shm_open() failed, errno = %d\n", errno);
        return refuse("the segment does not open");
    }
    struct stat info {};
    // Asks the open descriptor, not the name, so the object checked is the one mapped. The size
    // matters because reading mapped pages beyond the end of the file raises SIGBUS.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid() || info.st_size < s) {
        ::close(fd);
        return refuse("the segment is not this user's or smaller than its size");
    }
    void* address = ::mmap(nullptr, size_t(s), PROT_READ, MAP_SHARED, fd, 0);
    const int mapError = errno;
    ::close(fd);
    if (address == MAP_FAILED) {
        fnd::log("mmap() failed, errno = %d\n", mapError);
        return refuse("the segment does not map");
    }
    std::unique_ptr<FrameMapping> mapping(new FrameMapping());
    mapping->name_ = name.asString();
    mapping->bytes_ = static_cast<const uint8_t*>(address);
    mapping->size_ = size_t(s);
    mapping->rowBytes_ = size_t(r);
    mapping->width_ = int(w);
    mapping->height_ = int(h);
    mapping->transform_ = transform;
    // The owner is stored along with the registry entry, since the destructor needs it to take
    // that entry out again.
    mapping->owner_ = owner;
    if (owner)
        frames::add(owner, mapping->name_);
    return mapping;
}

} // namespace ipc
