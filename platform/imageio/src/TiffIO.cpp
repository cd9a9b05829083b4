// The memory client of libtiff and its per-handle error handlers.

#include "TiffIO.hpp"

#include "iio/Library.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace iio::detail {

namespace {

// Near the end it returns what is left: with 100 bytes and offset 90, a request for 20 gives 10.
// At the end it gives 0.
tmsize_t tiffMemRead(thandle_t h, void* buffer, tmsize_t count)
{
    auto* t = static_cast<TiffHandle*>(h);
    if (!t->readBytes_ || count <= 0 || t->offset_ >= t->size_)
        return 0;
    const size_t n = std::min<uint64_t>(uint64_t(count), t->size_ - t->offset_);
    std::memcpy(buffer, t->readBytes_ + t->offset_, n);
    t->offset_ += n;
    return tmsize_t(n);
}

// Grows the vector only when the write ends past it, so libtiff can go back and patch earlier
// bytes. With size 8 and offset 16, writing 4 bytes gives size 20 with bytes 8 to 15 zero.
tmsize_t tiffMemWrite(thandle_t h, void* buffer, tmsize_t count)
{
    auto* t = static_cast<TiffHandle*>(h);
    if (!t->out_ || count < 0)
        return 0;
    const uint64_t end = t->offset_ + uint64_t(count);
    if (end > t->out_->size())
        t->out_->resize(size_t(end), 0);
    std::memcpy(t->out_->data() + t->offset_, buffer, size_t(count));
    t->offset_ = end;
    return count;
}

toff_t tiffMemSeek(thandle_t h, toff_t offset, int whence)
{
    auto* t = static_cast<TiffHandle*>(h);
    const uint64_t size = t->out_ ? t->out_->size() : t->size_;
    uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = t->offset_;
    else if (whence == SEEK_END)
        base = size;
    // A negative offset arrives as a huge unsigned number and the sum wraps to the right place:
    // base 100 with -20 gives 80.
    const uint64_t target = base + offset;
    // Readers may not seek past the end; writers may (the gap is zero-filled on write).
    if (!t->out_ && target > size)
        return toff_t(-1);
    // Also refuses a writer's seek to before the start, which wraps to an enormous value.
    if (target > (uint64_t(1) << 40))
        return toff_t(-1);
    t->offset_ = target;
    return t->offset_;
}

// The buffers belong to the caller, so there is nothing to release.
int tiffMemClose(thandle_t) { return 0; }

toff_t tiffMemSize(thandle_t h)
{
    auto* t = static_cast<TiffHandle*>(h);
    return t->out_ ? t->out_->size() : t->size_;
}

// 0 tells libtiff that no mapping exists, so it goes through tiffMemRead.
int tiffMemMap(thandle_t, void**, toff_t*) { return 0; }
void tiffMemUnmap(thandle_t, void*, toff_t) { }

// Keeps the first message, as later ones tend to follow from it. Returning 1 marks the error as
// handled, so libtiff's global handler is not called.
int tiffErrorHandler(TIFF*, void* user, const char* module, const char* fmt, va_list args)
{
    auto* t = static_cast<TiffHandle*>(user);
    if (t && t->message_.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, fmt, args);
        t->message_ = module && *module ? std::string(module) + ": " + text : std::string(text);
    }
    return 1;
}

int tiffWarningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

} // namespace

// The "m" turns off libtiff's memory mapping.
TiffHandle::TiffHandle(const uint8_t* bytes, size_t size, std::string name)
    : readBytes_(bytes), size_(size), name_(std::move(name))
{
    open("rm");
}

TiffHandle::TiffHandle(std::vector<uint8_t>* out, std::string name) : out_(out), name_(std::move(name))
{
    out_->clear();
    open("w");
}

// libtiff keeps `this` for its callbacks, so the handle must stay at the same address while open.
void TiffHandle::open(const char* mode)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return;
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffErrorHandler, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffWarningHandler, this);
    const uint64_t limit = std::min<uint64_t>(decodedByteLimit(), uint64_t(1) << 31);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(limit));
    tif_ = TIFFClientOpenExt(name_.c_str(), mode, this, tiffMemRead, tiffMemWrite, tiffMemSeek, tiffMemClose,
        tiffMemSize, tiffMemMap, tiffMemUnmap, options);
    TIFFOpenOptionsFree(options);
}

bool TiffHandle::close()
{
    if (!tif_)
        return false;
    // Flushed separately because TIFFClose returns no result.
    const bool ok = out_ ? TIFFFlush(tif_) == 1 : true;
    TIFFClose(tif_);
    // Keeps the destructor from closing it again.
    tif_ = nullptr;
    return ok && message_.empty();
}

TiffHandle::~TiffHandle()
{
    if (tif_)
        TIFFClose(tif_);
}

} // namespace iio::detail
