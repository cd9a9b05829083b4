#pragma once
// GL objects of a share group as move-only values: Texture, Renderbuffer and
// Program. Each is made in the current context's share group and deleted by
// the deletion rule of gl/ShareGroup.hpp: at once when a context of the group
// is current on the releasing thread, otherwise at the group's next lock().
// Sizes are pixels. Handles and enums are the GL values as unsigned.
// Ownership: each value owns its name and holds its share group.
// Threads: a value is confined to one thread at a time; it may be moved to and
// dropped on any thread. GL work on it needs a context of its group current.

#include "fnd/Ref.hpp"
#include "gl/ShareGroup.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace gl {

/// A texture with storage for level 0.
class Texture {
public:
    Texture() = default;
    /// A new texture of `target` (GL_TEXTURE_2D or the rectangle target) with
    /// uninitialised w × h storage of `internalFormat` (GL_RGBA8, GL_RGBA16,
    /// GL_RGBA16F, GL_RGBA32F, ...), linear filtering and clamp to edge. Empty,
    /// with one log line, when no context is current, a side is 0 or below or
    /// above the renderer's maximum, or GL refuses.
    static Texture create(unsigned target, int width, int height, unsigned internalFormat);
    /// Takes over a name made in the current context's group.
    static Texture adopt(unsigned name, unsigned target, int width, int height, unsigned internalFormat);

    Texture(Texture&& other) noexcept { *this = std::move(other); }
    Texture& operator=(Texture&& other) noexcept;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    ~Texture() { reset(); }

    /// Releases the name now (by the deletion rule) and empties the value.
    void reset() noexcept;

    unsigned name() const noexcept { return name_; }
    unsigned target() const noexcept { return target_; }
    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    unsigned internalFormat() const noexcept { return internalFormat_; }
    explicit operator bool() const noexcept { return name_ != 0; }
    /// The share group the texture belongs to, or null when empty.
    ShareGroup* shareGroup() const noexcept { return group_.get(); }

private:
    unsigned name_ = 0, target_ = 0, internalFormat_ = 0;
    int width_ = 0, height_ = 0;
    fnd::Ref<ShareGroup> group_;
};

/// A renderbuffer (depth or colour), optionally multisampled.
class Renderbuffer {
public:
    Renderbuffer() = default;
    /// w × h storage of `internalFormat` (GL_DEPTH_COMPONENT24, GL_RGBA8, ...)
    /// with `samples` samples (0: single-sampled; above the maximum: lowered).
    /// Empty, with one log line, as for Texture::create.
    static Renderbuffer create(unsigned internalFormat, int width, int height, int samples = 0);

    Renderbuffer(Renderbuffer&& other) noexcept { *this = std::move(other); }
    Renderbuffer& operator=(Renderbuffer&& other) noexcept;
    Renderbuffer(const Renderbuffer&) = delete;
    Renderbuffer& operator=(const Renderbuffer&) = delete;
    ~Renderbuffer() { reset(); }
    void reset() noexcept;

    unsigned name() const noexcept { return name_; }
    unsigned internalFormat() const noexcept { return internalFormat_; }
    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    int samples() const noexcept { return samples_; }
    explicit operator bool() const noexcept { return name_ != 0; }

private:
    unsigned name_ = 0, internalFormat_ = 0;
    int width_ = 0, height_ = 0, samples_ = 0;
    fnd::Ref<ShareGroup> group_;
};

/// A linked program (or a shader, for callers that keep shaders apart).
class Program {
public:
    Program() = default;
    /// A program of one fragment shader from `source` over the fixed-function
    /// vertex stage. Empty when no context is current or compiling or linking
    /// fails; the info log (at most 2000 characters) then goes to `infoLog`
    /// when given, and to one log line.
    static Program createFragment(std::string_view source, std::string* infoLog = nullptr);
    /// Takes over a program (or, with `shader`, a shader) name made in the
    /// current context's group.
    static Program adopt(unsigned name, bool shader = false);

    Program(Program&& other) noexcept { *this = std::move(other); }
    Program& operator=(Program&& other) noexcept;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() { reset(); }
    void reset() noexcept;

    unsigned name() const noexcept { return name_; }
    explicit operator bool() const noexcept { return name_ != 0; }

private:
    unsigned name_ = 0;
    ObjectKind kind_ = ObjectKind::Program;
    fnd::Ref<ShareGroup> group_;
};

} // namespace gl
