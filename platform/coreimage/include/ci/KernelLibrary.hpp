#pragma once
// Kernels by routine: bodies are C++ functions registered under (library,
// routine) with their parameter list; kernel texts are read only for their
// declarations ("kernel vec4 bias (sampler src, vec4 bv)"), and each
// declared routine is resolved in the given library. Also the two built-in
// colour-matrix kernels, region-of-interest set-up and a once-filled kernel
// slot for filter classes.
//   CI_POINT_KERNEL(library, routine, (Sampler, Vec4), body) registers a per-pixel
//   body `px4 (const px4* samples, const KernelArguments&)`;
//   CI_TILE_KERNEL(library, routine, (Sampler, Float), body) a tile body
//   `void (const TileOutput&, const TileSamplers&, const KernelArguments&)`.
//   Both take optional flags after the body: CI_PRESERVES_OPACITY, CI_NO_MERGE_SAMPLE.
// Ownership: registered routines live for the process; every kernel made
// from a text is a new Kernel (its own ROI function).
// Threads: registration (also from static initialisers) and lookups are safe
// from any thread; KernelSlot fills once under its lock.

#include "ci/Kernel.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ci {

/// A parameter type of a kernel declaration.
enum class KernelParam { Sampler, Float, Vec2, Vec3, Vec4, Color };

/// The kind the evaluator sees for a parameter type.
KernelArgumentKind kindOfParam(KernelParam p) noexcept;

inline constexpr unsigned CI_PRESERVES_OPACITY = 1;
inline constexpr unsigned CI_NO_MERGE_SAMPLE = 2;

/// A per-pixel body: `samples[i]` is the i-th sampler's pixel at the destination.
using PixelBody = std::function<px4(const px4* samples, const KernelArguments& args)>;

/// Registers a routine (the first registration of a (library, routine) pair
/// holds; repeats are ignored). Returns true so that it can initialise a static.
bool registerPointRoutine(std::string_view library, std::string_view routine,
    std::vector<KernelParam> params, PixelBody body, unsigned flags = 0);
/// The same for a body that works on a whole span of pixels at once.
bool registerPointSpanRoutine(std::string_view library, std::string_view routine,
    std::vector<KernelParam> params, PointFunction body, unsigned flags = 0);
/// A per-pixel body of a known type: registered as a span body whose loop
/// calls it inline (no call through a function object per pixel).
template <class F>
    requires(!std::is_same_v<std::decay_t<F>, PixelBody>)
bool registerPointRoutine(std::string_view library, std::string_view routine, std::vector<KernelParam> params,
    F body, unsigned flags = 0)
{
    size_t samplers = 0;
    for (KernelParam p : params)
        samplers += p == KernelParam::Sampler;
    samplers = std::min<size_t>(samplers, 8);
    return registerPointSpanRoutine(library, routine, std::move(params),
        [body, samplers](const PointSpan& span, const KernelArguments& args) {
            px4 s[8];
            for (size_t i = 0; i < span.count; ++i) {
                for (size_t k = 0; k < samplers; ++k)
                    __builtin_memcpy(&s[k], span.samples[k] + i * 4, sizeof(px4));
                const px4 r = body(static_cast<const px4*>(s), args);
                __builtin_memcpy(span.out + i * 4, &r, sizeof(px4));
            }
        },
        flags);
}
bool registerTileRoutine(std::string_view library, std::string_view routine,
    std::vector<KernelParam> params, TileFunction body, unsigned flags = 0);

/// A new kernel of a registered routine; null when none is registered.
fnd::Ref<Kernel> kernelForRoutine(std::string_view library, std::string_view routine);

/// The kernels declared in `text`, in order. A declaration whose routine is
/// not registered in `library`, whose parameters differ from the
/// registration, or which is malformed gives a null entry (and a log line).
/// Texts over 1 MB, or with more than 256 declarations, give an empty list.
std::vector<fnd::Ref<Kernel>> kernelsWithString(std::string_view text, std::string_view library);

/// The built-in four-column matrix: (sampler, c0, c1, c2, c3, bias); on
/// unpremultiplied colour, out = c0·r + c1·g + c2·b + c3·a + bias.
fnd::Ref<Kernel> colorMatrix4();
/// The built-in three-row matrix with bias: (sampler, row0, row1, row2); on
/// unpremultiplied colour, out.rgb = (row_i.xyz · rgb + row_i.w · a); alpha kept.
fnd::Ref<Kernel> colorMatrixBiasKernel();

/// Region of interest with user info: sampler index, destination rectangle, user info.
using ROISelector
    = std::function<cg::Rect(int sampler, const cg::Rect& destination, const fnd::Value& userInfo)>;
/// The shorter form without user info.
using ROISelectorWithoutUserInfo
    = std::function<cg::Rect(int sampler, const cg::Rect& destination)>;
/// Installs the region of interest on `kernel` (null: the destination rectangle).
/// Applications already made keep the function they copied.
void setROISelector(Kernel& kernel, ROISelector roi);
void setROISelector(Kernel& kernel, ROISelectorWithoutUserInfo roi);

/// A class's kernels, compiled at most once per process: the first fill
/// that yields a complete list is kept; an incomplete one (a null entry) is
/// not kept and the next call tries again.
class KernelSlot {
public:
    /// The kept kernels, compiling with `compile` when the slot is empty.
    std::vector<fnd::Ref<Kernel>> get(
        const std::function<std::vector<fnd::Ref<Kernel>>()>& compile);
    /// Kernel `index` of get(compile), null when absent.
    fnd::Ref<Kernel> at(
        size_t index, const std::function<std::vector<fnd::Ref<Kernel>>()>& compile);

private:
    std::mutex lock_;
    std::vector<fnd::Ref<Kernel>> kernels_;
    bool filled_ = false;
};

namespace detail {
struct KernelParamList {
    std::vector<KernelParam> params;
    KernelParamList(std::initializer_list<KernelParam> p)
        : params(p)
    {
    }
};
} // namespace detail

} // namespace ci

#define CI_KERNEL_CONCAT_INNER(a, b) a##b
#define CI_KERNEL_CONCAT(a, b) CI_KERNEL_CONCAT_INNER(a, b)
#define CI_KERNEL_PARAMS(...) ::ci::detail::KernelParamList({ __VA_ARGS__ }).params

/// Registers a per-pixel routine at load time (parameter names: Sampler, Float, Vec2, Vec3, Vec4,
/// Color).
#define CI_POINT_KERNEL(library, routine, params, ...)                                             \
    static const bool CI_KERNEL_CONCAT(ciPointRoutine_, __COUNTER__) = [] {                        \
        using enum ::ci::KernelParam;                                                              \
        return ::ci::registerPointRoutine(library, routine, CI_KERNEL_PARAMS params, __VA_ARGS__); \
    }();

/// Registers a tile routine at load time.
#define CI_TILE_KERNEL(library, routine, params, ...)                                              \
    static const bool CI_KERNEL_CONCAT(ciTileRoutine_, __COUNTER__) = [] {                         \
        using enum ::ci::KernelParam;                                                              \
        return ::ci::registerTileRoutine(library, routine, CI_KERNEL_PARAMS params, __VA_ARGS__);  \
    }();
