#pragma once
// Frames in shared memory between a frame service and its client.
// Server: FrameSegment, a named segment of 30 upper-case hexadecimal digits
// (a UUID without its hyphens, cut to 30), mode 0600, length size + 4,
// mapped read-write for `size` bytes (to the end of its last page) with an
// unmapped guard page after it, so an overrun faults; unlinked when it goes.
// Client: openFrame checks a frame reply before anything is mapped (the
// name's pattern, the object owned by this user and at least "size" bytes,
// rowBytes ≥ 4 × width, rowBytes × height ≤ size, sides 1…16384) and maps
// it read-only. The client copies the pixels out (copyPixels) before it
// shows them, since the service may reuse the segment. Mappings opened
// for a proxy are unlinked when that proxy's service dies.
// Threads: a segment or mapping is confined to its owner; the registry of
// open mappings is locked.

#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ipc {

class Proxy;

inline constexpr int kMaxFrameSide = 16384;

/// Whether `name` is 30 upper-case hexadecimal digits.
bool isFrameSegmentName(std::string_view name) noexcept;

class FrameSegment {
public:
    /// A new segment for `size` bytes; null with the platform's log line
    /// ("shm_open() failed, errno = %d\n", ...) when it cannot be made.
    static std::unique_ptr<FrameSegment> create(size_t size);
    ~FrameSegment(); ///< unmaps and unlinks
    FrameSegment(const FrameSegment&) = delete;
    FrameSegment& operator=(const FrameSegment&) = delete;

    const fnd::String& name() const noexcept { return name_; } ///< without the leading "/"
    uint8_t* bytes() const noexcept { return bytes_; }
    size_t size() const noexcept { return size_; }

private:
    FrameSegment() = default;
    fnd::String name_;
    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
    size_t reserved_ = 0; ///< the mapped pages and the guard page
};

class FrameMapping {
public:
    ~FrameMapping();
    FrameMapping(const FrameMapping&) = delete;
    FrameMapping& operator=(const FrameMapping&) = delete;

    const fnd::String& name() const noexcept { return name_; }
    const uint8_t* bytes() const noexcept { return bytes_; }
    size_t size() const noexcept { return size_; }
    size_t rowBytes() const noexcept { return rowBytes_; }
    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    /// The reply's "affineTransform", when it had one.
    const std::optional<fnd::AffineRecord>& transform() const noexcept { return transform_; }
    /// The frame's XRGB rows, copied tightly (4 × width bytes a row).
    std::vector<uint8_t> copyPixels() const;

private:
    friend std::unique_ptr<FrameMapping> openFrame(const fnd::Dictionary&, const Proxy*, std::string*);
    FrameMapping() = default;
    fnd::String name_;
    const uint8_t* bytes_ = nullptr;
    size_t size_ = 0, rowBytes_ = 0;
    int width_ = 0, height_ = 0;
    std::optional<fnd::AffineRecord> transform_;
    const Proxy* owner_ = nullptr;
};

/// Checks and maps a frame reply {"name", "size", "rowBytes", "width",
/// "height", "affineTransform"?}; null (with the reason, and a log line for
/// a failed open or map) when it is refused.
std::unique_ptr<FrameMapping> openFrame(const fnd::Dictionary& reply, const Proxy* owner, std::string* error);

} // namespace ipc
