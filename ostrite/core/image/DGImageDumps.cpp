// Debugging dumps of engine images: the dump folder, dump file names, PPM
// and TIFF dumps.

#include "ostrite/core/image/DGImageDumps.hpp"

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/image/detail/DGImageEncodingSupport.hpp"

#include "corwick/base/XTID.hpp"

#include "cg/DataConsumer.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Format.hpp"
#include "fnd/UserDefaults.hpp"
#include "iio/ImageIOKeys.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Creates `path` for writing only when nothing (no file, no link) is there yet.
int openNewDumpFile(const std::string& path)
{
    // The close-on-exec flag keeps the descriptor out of programs the process starts. A failure
    // gives -1, which the callers test as a negative descriptor.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// One write may take fewer bytes than asked, so the loop goes on from where it stopped: if 6 of 10
// bytes are taken, the pointer moves by 6 and 4 remain. A length of 0 succeeds without writing.
bool writeWholeDumpBytes(int fd, const uint8_t* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        // A signal arrived before anything was written; the same bytes are tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 also counts as failure, since repeating it could loop without end.
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// A data consumer writing to an open file descriptor, which its release closes.
struct DumpFileSink {
    int fd = -1;
    // Stays true once set; nothing clears it.
    bool failed = false;
};

size_t dumpSinkPutBytes(void* info, const void* buffer, size_t count)
{
    auto* sink = static_cast<DumpFileSink*>(info);
    // After one failed write the later blocks are refused too, so the file never continues behind
    // a gap. Returning 0 instead of the count tells the consumer that the bytes were not taken.
    if (sink->failed
        || !writeWholeDumpBytes(sink->fd, static_cast<const uint8_t*>(buffer), count)) {
        sink->failed = true;
        return 0;
    }
    return count;
}

void dumpSinkRelease(void* info)
{
    // The consumer owns the sink that dumpImage allocated; this callback is where the descriptor
    // is closed and the memory freed, so neither may be done elsewhere.
    auto* sink = static_cast<DumpFileSink*>(info);
    ::close(sink->fd);
    delete sink;
}

bool dumpFileIsNonEmpty(const std::string& path)
{
    // lstat looks at the name itself, so a link there does not pass as a regular file.
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// The dump name with path separators replaced, so it cannot leave the folder.
std::string dumpSafeName(const fnd::String& name)
{
    // A zero byte is replaced as well because the name is later passed on as a C string, which
    // would end at it: "a/b" becomes "a_b".
    std::string safe(name.utf8());
    for (char& c : safe)
        if (c == '/' || c == '\0')
            c = '_';
    return safe;
}

} // namespace

bool DGImageDumpsEnabled()
{
    // Asked anew on each call and not remembered here.
    return fnd::UserDefaults::standard().boolForKey(fnd::String(kDGImageDumpsDefaultKey));
}

fnd::String DGImageDumpFolder()
{
    if (!DGImageDumpsEnabled())
        return fnd::String("");
    // Only an absolute TMPDIR is taken; a relative one would make the folder depend on the current
    // directory.
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
    // Trailing slashes go, but a lone "/" stays: "/var/tmp//" becomes "/var/tmp", and user 501
    // gets "/var/tmp/Ostrite-501".
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string folder
        = base + "/Ostrite-" + std::to_string(static_cast<unsigned long>(::geteuid()));
    // A folder that already exists is expected from the second dump on. mkdir leaves its owner and
    // mode as they were, which is why the checks below are needed in that case.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fnd::String("");
    // Use it only while it is a real folder of ours that nobody else may enter.
    struct stat st { };
    // lstat does not follow a link, so a link to a folder fails the folder test. The mask covers
    // group and others: mode 0750 leaves 050 and is refused, 0700 leaves 0 and passes.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & 077) != 0)
        return fnd::String("");
    return fnd::String(folder);
}

fnd::Ref<XTFile> DGTempOstriteFileWithName(const fnd::String& name)
{
    const fnd::String folder = DGImageDumpFolder();
    if (folder.utf8().empty())
        return nullptr;
    static XTID* const counter = XTID::create().leak(); // lives for the process
    static const long pid = static_cast<long>(::getpid());
    // The process id keeps names of concurrent processes apart, the counter those of calls within
    // one process. A number is used up even when no file is written afterwards.
    const int64_t id = counter->nextID();
    // The temporary safe name lives until the whole statement ends, so its C string stays valid
    // during formatting. An empty name gives "dump--<pid>-<n>.tiff".
    const fnd::String path
        = fnd::format("%@/dump-%s-%ld-%qd.tiff", folder, dumpSafeName(name).c_str(), pid, id);
    return XTFile::fileWithPath(path);
}

// The caller must supply width * height * 4 readable bytes, with no padding between rows; the size
// cannot be checked here.
bool DGImage::dumpPPM(const fnd::String& path, DGSize_st size, const void* bytes)
{
    if (!DGImageDumpsEnabled() || !bytes || size.width == 0 || size.height == 0
        || size.width > UINT32_MAX || size.height > UINT32_MAX)
        return false;
    const int fd = openNewDumpFile(path.str());
    if (fd < 0)
        return false;
    // A 640 x 480 image gives "P6", "640 480" and "255" on lines of their own: binary RGB with one
    // byte per sample.
    const std::string header
        = "P6\n" + std::to_string(size.width) + " " + std::to_string(size.height) + "\n255\n";
    bool ok
        = writeWholeDumpBytes(fd, reinterpret_cast<const uint8_t*>(header.data()), header.size());
    std::vector<uint8_t> row(size.width * 3);
    const auto* pixels = static_cast<const uint8_t*>(bytes);
    // A failed header or row clears `ok` and ends the loop, yet the descriptor is still closed
    // below.
    for (uint64_t y = 0; ok && y < size.height; ++y) {
        const uint8_t* source = pixels + y * size.width * 4;
        for (uint64_t x = 0; x < size.width; ++x) {
            // Byte 0 of each source pixel is alpha, which PPM cannot hold, so copying starts at
            // byte 1. Pixel 2 reads source bytes 9, 10 and 11 and fills row bytes 6, 7 and 8.
            row[x * 3 + 0] = source[x * 4 + 1];
            row[x * 3 + 1] = source[x * 4 + 2];
            row[x * 3 + 2] = source[x * 4 + 3];
        }
        ok = writeWholeDumpBytes(fd, row.data(), row.size());
    }
    ::close(fd);
    return ok;
}

bool DGImage::dumpImage(DGImage* image, bool ppm)
{
    if (!image)
        return false;
    auto file = DGTempOstriteFileWithName(fnd::String(""));
    if (!file || image->isAborted())
        return false;
    const std::string tiffPath = file->path().str();
    // PPM is written for ARGB8 images only; for other formats a PPM request falls through to the
    // TIFF dump below.
    if (ppm && image->format() == kDGFormatARGB8) {
        // The last dot is the one before "tiff", so "dump--77-3.tiff" becomes "dump--77-3.ppm".
        const std::string path = tiffPath.substr(0, tiffPath.rfind('.')) + ".ppm";
        const DGSize_st s = image->size();
        // Computed in 128 bits so that a huge size cannot wrap round to a small one and slip under
        // the limit. The limit is 16 GiB inclusive: 65536 x 65536 pixels at 4 bytes is exactly
        // 2^34 and passes. The width bound keeps width * 4 within the 32-bit rowBytes.
        const unsigned __int128 total = static_cast<unsigned __int128>(s.width) * s.height * 4;
        if (s.width == 0 || s.height == 0 || s.width > UINT32_MAX / 4
            || total > (unsigned __int128)1 << 34)
            return false;
        // The memory starts zeroed, and a failed allocation gives null instead of throwing.
        std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[static_cast<size_t>(total)]());
        if (!pixels)
            return false;
        DGImageData layout;
        layout.size = s;
        // Rows without padding, because dumpPPM steps through the buffer by width * 4.
        layout.rowBytes = static_cast<uint32_t>(s.width * 4);
        layout.format = kDGFormatARGB8;
        layout.byteOrder = 1;
        bool read = false;
        if (auto streamer = image->newImageDataInputStreamerForImageData(&layout)) {
            // The lock spans the whole read. The stream is closed only if it opened, while the
            // unlock happens either way.
            streamer->lock();
            if (streamer->openStream()) {
                streamer->rewindStream();
                uint64_t done = 0;
                // A read may deliver less than asked, so `done` advances by what came. Requests
                // are capped at 1 GiB because the count is 32 bits wide: with full reads, 2.5 GiB
                // takes requests of 1, 1 and 0.5 GiB. A read of 0 bytes ends the loop, which would
                // otherwise never finish.
                while (done < total) {
                    const uint64_t left = static_cast<uint64_t>(total) - done;
                    uint32_t got = 0;
                    const uint32_t ask
                        = left > (1u << 30) ? (1u << 30) : static_cast<uint32_t>(left);
                    if (!streamer->readStream(pixels.get() + done, ask, &got) || got == 0)
                        break;
                    done += got;
                }
                // A stream that ends early fails the dump, so no picture with missing rows is
                // written.
                read = done == total;
                streamer->closeStream();
            }
            streamer->unlock();
        } else {
            // Sources without a streamer copy their pixels directly.
            const DGRect_st whole = image->extent();
            read = image->provideImageData(pixels.get(), layout.rowBytes, &whole);
        }
        // Evaluated left to right: the file is created only after all pixels have been read.
        return read && dumpPPM(fnd::String(path), s, pixels.get()) && dumpFileIsNonEmpty(path);
    }
    const int fd = openNewDumpFile(tiffPath);
    if (fd < 0)
        return false;
    // Ownership passes to the consumer through the callbacks below; dumpSinkRelease frees it.
    auto* sink = new DumpFileSink { fd };
    cg::DataConsumerCallbacks callbacks;
    callbacks.putBytes = dumpSinkPutBytes;
    callbacks.releaseConsumer = dumpSinkRelease;
    auto consumer = cg::DataConsumer::create(sink, callbacks);
    auto tiff = fnd::Dictionary::create(
        { { fnd::Value(iio::kCGImagePropertyTIFFCompression), fnd::Value(5) } });
    // ImageIO looks for TIFF settings in a dictionary of their own, hence the nesting.
    auto options = fnd::Dictionary::create(
        { { fnd::Value(iio::kCGImagePropertyTIFFDictionary), fnd::Value(tiff) } });
    // The consumer is moved in, so this function keeps no reference that could hold the file open
    // while its size is checked.
    const bool written = dgimage::encodeImageOntoConsumer(
        std::move(consumer), iio::kUTTypeTIFF, *image, fnd::Value(options));
    return written && dumpFileIsNonEmpty(tiffPath);
}

bool DGImage::dumpImage(DGImage* image) { return dumpImage(image, false); }
bool DGImage::dumpImage() { return dumpImage(this, false); }
bool DGImage::dumpPPM() { return dumpImage(this, true); }

bool DGImage::dumpCGImage(fnd::Ref<cg::Image> image)
{
    // The result needs no null test here, since dumpImage answers false for null.
    auto wrapped = imageWithCGImage(std::move(image), 0);
    return dumpImage(wrapped.get(), false);
}

bool DGImage::dumpCIImage(fnd::Ref<ci::Image> image, const DGColorSpace* colorSpace)
{
    auto wrapped = imageWithCIImage(std::move(image), kDGFormatRGB16, colorSpace, 0);
    return dumpImage(wrapped.get(), false);
}

bool DGImage::dumpCIImage(fnd::Ref<ci::Image> image)
{
    // Held in a local because the call below receives only a raw pointer.
    auto working = DGColorSpace::newWorkingColorSpace();
    return dumpCIImage(std::move(image), working.get());
}
