// Data: bytes with a fixed mutability flag, file reading and writing.

#include "fnd/Data.hpp"

#include "fnd/AtomicFile.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Describe.hpp"
#include "fnd/Error.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Value.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Wraps a byte vector together with a flag, set at construction, that decides both which class the
// object reports and whether it may change. Each mutating method calls checkMutable before it
// touches the bytes, so an immutable object raises and stays as it was. Reading a file collects
// the bytes in a vector and moves them into an immutable object, while writing hands them to
// fs::writeFile. Because immutable bytes can't change, copy shares such an object and duplicates
// only a mutable one.
FND_DEFINE_CLASS_NAMED(fnd::Data, "NSData", [](fnd::ClassBuilder<fnd::Data>& c) {
    c.factory([] { return fnd::Ref<fnd::Object>(fnd::Data::create()); });
})

namespace fnd {

namespace {
// Initialising this constant runs the registration during static initialisation, so the mutable
// class can be found by name without anyone calling mutableClass first.
const bool mutableDataRegistered = [] {
    ClassRegistry::shared().registerClass(const_cast<ClassInfo&>(Data::mutableClass()));
    return true;
}();
} // namespace

const ClassInfo& Data::mutableClass()
{
    // The function-local static builds the record once, on first use, whichever static initialiser
    // gets here first.
    static ClassInfo& info = [] () -> ClassInfo& {
        auto* c = new ClassInfo("NSMutableData", &Data::staticClass()); // lives for the process
        c->setFactory([] { return Ref<Object>(Data::createMutable()); });
        return *c;
    }();
    return info;
}

const ClassInfo& Data::objectClass() const
{
    return mutable_ ? mutableClass() : staticClass();
}

Ref<Data> Data::create()
{
    return Ref<Data>::adopt(new Data({}, false));
}

// With null bytes the length is ignored and the result is empty.
Ref<Data> Data::create(const void* bytes, size_t length)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    return Ref<Data>::adopt(new Data(std::vector<uint8_t>(p, p + (p ? length : 0)), false));
}

Ref<Data> Data::create(std::vector<uint8_t> bytes)
{
    return Ref<Data>::adopt(new Data(std::move(bytes), false));
}

Ref<Data> Data::createMutable(size_t capacity)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(capacity);
    return Ref<Data>::adopt(new Data(std::move(bytes), true));
}

Ref<Data> Data::createMutable(const void* bytes, size_t length)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    return Ref<Data>::adopt(new Data(std::vector<uint8_t>(p, p + (p ? length : 0)), true));
}

// The result is mutable and filled with zeros, unlike createMutable(capacity), which only reserves
// room and has length 0.
Ref<Data> Data::dataWithLength(size_t length)
{
    return Ref<Data>::adopt(new Data(std::vector<uint8_t>(length, 0), true));
}

Ref<Data> Data::dataWithContentsOfFile(const String& path, Ref<Error>* outError)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Error::fill(outError, Error::posix(errno, path));
        return nullptr;
    }
    struct stat st {};
    // Opening a directory read-only succeeds, so it is turned away here with EISDIR. If fstat
    // itself fails, st is still zeroed, S_ISDIR is false and errno is reported. The code is saved
    // before close, which may overwrite errno.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        Error::fill(outError, Error::posix(err, path));
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    // The size is only a hint for the reservation. Files under /proc report 0 yet have content,
    // and a file may grow meanwhile, so the loop reads until read returns 0.
    if (st.st_size > 0)
        bytes.reserve(static_cast<size_t>(st.st_size));
    uint8_t buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            ::close(fd);
            Error::fill(outError, Error::posix(err, path));
            return nullptr;
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return create(std::move(bytes));
}

void Data::checkMutable(const char* method) const
{
    if (!mutable_)
        raise(NSInternalInconsistencyException, format("-[NSData %s]: mutating method sent to immutable object", method));
}

void Data::getBytes(void* buffer, Range range) const
{
    // The location is checked first so that the subtraction can't wrap, and no sum is formed that
    // could overflow. With length 10, {8, 3} raises because 3 > 2, while {10, 0} is accepted.
    if (range.location > length() || range.length > length() - range.location)
        raise(NSRangeException,
            format("-[NSData getBytes:range:]: range {%lu, %lu} exceeds data length %lu", range.location, range.length,
                length()));
    if (range.length)
        std::memcpy(buffer, bytes_.data() + range.location, range.length);
}

Ref<Data> Data::subdataWithRange(Range range) const
{
    if (range.location > length() || range.length > length() - range.location)
        raise(NSRangeException,
            format("-[NSData subdataWithRange:]: range {%lu, %lu} exceeds data length %lu", range.location,
                range.length, length()));
    return create(bytes_.data() + range.location, range.length);
}

// An empty needle counts as not found, although std::search alone would report a match at 0.
Range Data::rangeOfData(const Data& needle) const
{
    if (needle.length() == 0 || needle.length() > length())
        return Range::notFound();
    auto it = std::search(bytes_.begin(), bytes_.end(), needle.bytes_.begin(), needle.bytes_.end());
    if (it == bytes_.end())
        return Range::notFound();
    return Range { static_cast<size_t>(it - bytes_.begin()), needle.length() };
}

uint8_t* Data::mutableBytes()
{
    checkMutable("mutableBytes");
    return bytes_.data();
}

void Data::setLength(size_t length)
{
    checkMutable("setLength:");
    bytes_.resize(length, 0);
}

void Data::appendBytes(const void* bytes, size_t length)
{
    checkMutable("appendBytes:length:");
    if (!length)
        return;
    const auto* p = static_cast<const uint8_t*>(bytes);
    // Growing the vector may move its storage and leave p dangling, so bytes that lie inside this
    // object are copied out first.
    if (p >= bytes_.data() && p < bytes_.data() + bytes_.size()) {
        std::vector<uint8_t> copy(p, p + length); // appending from itself
        bytes_.insert(bytes_.end(), copy.begin(), copy.end());
        return;
    }
    bytes_.insert(bytes_.end(), p, p + length);
}

// The location must lie within the data, but a range that runs past the end is cut off there. With
// length 10, {8, 5} gives end = 10, so two bytes are erased before the new ones go in. A location
// equal to the length appends.
void Data::replaceBytesInRange(Range range, const void* bytes, size_t length)
{
    checkMutable("replaceBytesInRange:withBytes:length:");
    if (range.location > this->length())
        raise(NSRangeException,
            format("-[NSMutableData replaceBytesInRange:withBytes:length:]: range {%lu, %lu} exceeds data length %lu",
                range.location, range.length, this->length()));
    size_t end = std::min(range.max(), this->length());
    const auto* p = static_cast<const uint8_t*>(bytes);
    // The new bytes are copied before the erase, so they may come from this same object. Null
    // bytes stand for length zeros.
    std::vector<uint8_t> replacement(p, p + (p ? length : 0));
    if (!p)
        replacement.assign(length, 0);
    bytes_.erase(bytes_.begin() + static_cast<ptrdiff_t>(range.location), bytes_.begin() + static_cast<ptrdiff_t>(end));
    bytes_.insert(bytes_.begin() + static_cast<ptrdiff_t>(range.location), replacement.begin(), replacement.end());
}

void Data::resetBytesInRange(Range range)
{
    checkMutable("resetBytesInRange:");
    // A range past the end extends the data: {12, 4} on 10 bytes grows it to 16, and the gap at 10
    // and 11 is zero as well.
    if (range.max() > length())
        bytes_.resize(range.max(), 0);
    std::fill(bytes_.begin() + static_cast<ptrdiff_t>(range.location),
        bytes_.begin() + static_cast<ptrdiff_t>(range.max()), 0);
}

void Data::setData(const Data& other)
{
    checkMutable("setData:");
    if (&other != this)
        bytes_ = other.bytes_;
}

bool Data::writeToFile(const String& path, bool atomically, Ref<Error>* outError) const
{
    return fs::writeFile(path, bytes_.data(), bytes_.size(), atomically, outError);
}

String Data::description() const
{
    return describe(Value::retain(this));
}

size_t Data::sizeOf() const
{
    return heapBlockSize() + bytes_.size();
}

bool Data::isEqual(const Object& other) const
{
    auto* d = dynamic_cast<const Data*>(&other);
    return d && d->bytes_ == bytes_;
}

// Equal data gives equal hashes, but data of the same length that differs only after byte 80
// collides. The hash of a mutable object changes with its content, so one used as a hash key must
// not be modified.
size_t Data::hash() const
{
    // The platform hashes a prefix; 80 bytes are plenty to spread keys.
    size_t n = std::min<size_t>(bytes_.size(), 80);
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(bytes_.data()), n))
        ^ bytes_.size();
}

Ref<Object> Data::copy() const
{
    if (!mutable_)
        return Ref<Object>::retain(const_cast<Data*>(this));
    return create(bytes_);
}

Ref<Object> Data::mutableCopy() const
{
    return Ref<Data>::adopt(new Data(bytes_, true));
}

} // namespace fnd
