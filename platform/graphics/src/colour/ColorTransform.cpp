// ColorTransform: the process-wide transform cache and the two ways of
// converting: the own matrix/TRC path for pairs of named matrix/TRC spaces, and
// float transforms of the colour engine for everything else.

#include "cg/ColorTransform.hpp"

#include "ColourPrivate.hpp"
#include "LcmsSupport.hpp"
#include "MatrixPath.hpp"

#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <cstring>
#include <list>

// Converts rows of four-float pixels between two colour spaces and keeps the finished transforms
// in a process-wide list. A request first searches that list under the colour mutex; on a miss the
// factory picks an identity, a MatrixEngine or an EngineTransform, and the result goes to the
// front. Conversion then hands the row to the chosen engine through a common interface, without
// taking the mutex. Both engines are set up completely before they are shared, and their convert
// methods are const.
FND_DEFINE_CLASS_NAMED(cg::ColorTransform, "CGColorTransform", nullptr)

namespace cg {

namespace detail {

struct ColorTransformEngine {
    virtual ~ColorTransformEngine() = default;
    virtual void convert(const float* source, float* destination, size_t count) const noexcept = 0;
    virtual bool isMatrixPath() const noexcept { return false; }
};

} // namespace detail

namespace {

class MatrixEngine final : public detail::ColorTransformEngine {
public:
    // A linear curve gets no table, and the null pointer left in path_ says so. path_ points into
    // this object's own optionals, so an instance must stay at its address: a copied or moved one
    // would still point at the old tables.
    MatrixEngine(const detail::ColorSpaceCurves& source, const detail::ColorSpaceCurves& destination)
    {
        if (source.curve.kind != detail::TransferCurve::Linear)
            decode_.emplace(source.curve, true);
        if (destination.curve.kind != detail::TransferCurve::Linear)
            encode_.emplace(destination.curve, false);
        path_.decode = decode_ ? &*decode_ : nullptr;
        path_.encode = encode_ ? &*encode_ : nullptr;
        path_.sourceGray = source.gray;
        path_.destinationGray = destination.gray;
        // False here is not an error for the caller: the factory drops this engine and goes on to
        // the colour engine.
        valid_ = detail::matrixPathBuild(source, destination, path_.matrix);
    }
    bool valid() const noexcept { return valid_; }
    void convert(const float* source, float* destination, size_t count) const noexcept override
    {
        detail::matrixPathConvertHwy(path_, source, destination, count);
    }
    bool isMatrixPath() const noexcept override { return true; }

private:
    std::optional<detail::CurveTable> decode_;
    std::optional<detail::CurveTable> encode_;
    detail::MatrixPath path_;
    bool valid_ = false;
};

// Each format describes four floats, 16 bytes a pixel, because convert steps by four whatever the
// model; gray is 1 channel plus 3 extra, Lab 3 plus 1. Zero means the model has no format here,
// and the factory then gives up.
cmsUInt32Number transformFloatFormat(ColorSpaceModel model) noexcept
{
    switch (model) {
    case kCGColorSpaceModelMonochrome:
        // Y read from channel 0; the other three floats are skipped.
        return FLOAT_SH(1) | COLORSPACE_SH(PT_GRAY) | EXTRA_SH(3) | CHANNELS_SH(1) | BYTES_SH(4);
    case kCGColorSpaceModelRGB: return TYPE_RGBA_FLT;
    case kCGColorSpaceModelCMYK: return TYPE_CMYK_FLT;
    case kCGColorSpaceModelLab: return TYPE_Lab_FLT | EXTRA_SH(1);
    default: return 0;
    }
}

class EngineTransform final : public detail::ColorTransformEngine {
public:
    EngineTransform(lcms::TransformHandle transform, ColorSpaceModel source, ColorSpaceModel destination)
        : transform_(std::move(transform)), source_(source), destination_(destination) { }

    // Works in chunks through stack buffers, so nothing is allocated: 600 pixels run as 256, 256
    // and 88. A chunk is read completely before any of it is written, so source and destination
    // may be the same buffer.
    void convert(const float* source, float* destination, size_t count) const noexcept override
    {
        constexpr size_t kChunk = 256;
        float input[kChunk * 4];
        float output[kChunk * 4];
        const bool sourceAlpha = source_ != kCGColorSpaceModelCMYK;
        const bool destinationAlpha = destination_ != kCGColorSpaceModelCMYK;
        while (count > 0) {
            const size_t n = std::min(count, kChunk);
            float alphas[kChunk];
            for (size_t i = 0; i < n; ++i) {
                const float* p = source + i * 4;
                // The fourth float of a CMYK pixel is K, not alpha, so such a pixel counts as
                // opaque.
                const float a = sourceAlpha ? p[3] : 1.0f;
                alphas[i] = a;
                float* q = input + i * 4;
                if (source_ == kCGColorSpaceModelCMYK) {
                    // The engine's float CMYK is ink percent.
                    for (int c = 0; c < 4; ++c)
                        q[c] = p[c] * 100.0f;
                } else if (a == 0.0f) {
                    // Alpha 0 leaves no colour to recover, and dividing by it would give
                    // infinities or NaN.
                    q[0] = q[1] = q[2] = 0.0f;
                    q[3] = 0.0f;
                } else if (a == 1.0f) {
                    std::memcpy(q, p, 4 * sizeof(float));
                } else {
                    // Profile curves are not linear, so they must see the straight colour. With
                    // alpha 0.5 a stored 0.25 goes in as 0.5, and the result is multiplied by 0.5
                    // again after the transform.
                    for (int c = 0; c < 3; ++c)
                        q[c] = p[c] / a;
                    q[3] = a;
                }
            }
            // The engine leaves extra channels unwritten unless told to copy them; zeroing keeps
            // those floats defined. Alpha therefore travels in alphas, not through the engine.
            std::memset(output, 0, n * 4 * sizeof(float));
            cmsDoTransform(transform_.get(), input, output, cmsUInt32Number(n));
            for (size_t i = 0; i < n; ++i) {
                const float* q = output + i * 4;
                float* d = destination + i * 4;
                const float a = alphas[i];
                float v[4];
                // Percent goes back to 0-1, so 80 becomes 0.8. All four floats hold ink, which
                // leaves no place for the source's alpha.
                if (destination_ == kCGColorSpaceModelCMYK) {
                    for (int c = 0; c < 4; ++c)
                        v[c] = q[c] / 100.0f;
                } else {
                    v[0] = q[0];
                    // Gray output fills one channel only, so Y is repeated to give the Y, Y, Y, A
                    // working form.
                    v[1] = destination_ == kCGColorSpaceModelMonochrome ? q[0] : q[1];
                    v[2] = destination_ == kCGColorSpaceModelMonochrome ? q[0] : q[2];
                    if (!destinationAlpha || a == 0.0f) {
                        v[0] = v[1] = v[2] = 0.0f;
                    } else if (a != 1.0f) {
                        for (int c = 0; c < 3; ++c)
                            v[c] *= a;
                    }
                    v[3] = a;
                    if (a == 0.0f)
                        v[0] = v[1] = v[2] = 0.0f;
                }
                std::memcpy(d, v, sizeof v);
            }
            source += n * 4;
            destination += n * 4;
            count -= n;
        }
    }

private:
    lcms::TransformHandle transform_;
    ColorSpaceModel source_;
    ColorSpaceModel destination_;
};

uint32_t transformEngineIntent(ColorRenderingIntent intent, cmsHPROFILE source) noexcept
{
    switch (intent) {
    case kCGRenderingIntentAbsoluteColorimetric: return INTENT_ABSOLUTE_COLORIMETRIC;
    case kCGRenderingIntentRelativeColorimetric: return INTENT_RELATIVE_COLORIMETRIC;
    case kCGRenderingIntentPerceptual: return INTENT_PERCEPTUAL;
    case kCGRenderingIntentSaturation: return INTENT_SATURATION;
    // Any other intent passes -1, the profile's own intent, which is why the source profile is a
    // parameter.
    default: return lcms::engineIntent(-1, source);
    }
}

// One cached transform with the request that made it. The references keep both spaces alive, since
// later lookups compare against them.
struct TransformCacheEntry {
    fnd::Ref<ColorSpace> source;
    fnd::Ref<ColorSpace> destination;
    ColorRenderingIntent intent;
    bool blackPoint;
    uint32_t layout;
    fnd::Ref<ColorTransform> transform;
};

// Adding a 65th entry drops the least recently used one; callers still holding that transform keep
// it through their own reference.
constexpr size_t kTransformCacheCapacity = 64;
constexpr uint32_t kTransformLayoutWorkingFloat = 0;

// Most recently used first. Guarded by the colour mutex.
std::list<TransformCacheEntry>& transformCache()
{
    static std::list<TransformCacheEntry> cache;
    return cache;
}

// Spaces equal by their ICC bytes can still take different paths (a named
// space carries its curves for the own matrix path, a copy made from its ICC
// data goes through the colour engine); a cached transform serves only spaces
// that take its path, so results never depend on which was asked for first.
bool sameTransformPath(const ColorSpace& cached, const ColorSpace& asked)
{
    return (cached.curves() != nullptr) == (asked.curves() != nullptr);
}

} // namespace

struct ColorTransformFactory {
    // Tries the cheapest way first: equal spaces, then the matrix path, then the colour engine.
    // Null means that no way worked. The caller holds the colour mutex.
    static fnd::Ref<ColorTransform> build(const ColorSpace& source, const ColorSpace& destination,
        ColorRenderingIntent intent, bool blackPoint)
    {
        auto transform = fnd::Ref<ColorTransform>::adopt(new ColorTransform());
        if (source.isEqual(destination)) {
            // No engine is made; convert copies the pixels instead.
            transform->identity_ = true;
            return transform;
        }
        // The matrix engine receives neither intent nor blackPoint, so these change nothing for a
        // pair that takes this path.
        if (source.curves() && destination.curves()) {
            auto engine = std::make_unique<MatrixEngine>(*source.curves(), *destination.curves());
            if (engine->valid()) {
                transform->engine_ = std::move(engine);
                return transform;
            }
        }
        const cmsUInt32Number inFormat = transformFloatFormat(source.model());
        const cmsUInt32Number outFormat = transformFloatFormat(destination.model());
        if (!inFormat || !outFormat)
            return nullptr;
        lcms::ProfileHandle in = lcms::openProfile(source.iccData().bytes(), source.iccData().length());
        lcms::ProfileHandle out = lcms::openProfile(destination.iccData().bytes(), destination.iccData().length());
        if (!in || !out) {
            // The engine's error is taken and dropped; the caller learns of the failure only from
            // the null.
            lcms::takeLastError();
            return nullptr;
        }
        // Turns off the engine's one-pixel cache, since one transform may serve several callers at
        // once.
        cmsUInt32Number flags = cmsFLAGS_NOCACHE;
        if (blackPoint)
            flags |= cmsFLAGS_BLACKPOINTCOMPENSATION;
        // The finished transform no longer needs the two profiles, so their handles may close when
        // this function returns.
        lcms::TransformHandle handle(cmsCreateTransformTHR(lcms::context(), in.get(), inFormat, out.get(), outFormat,
            transformEngineIntent(intent, in.get()), flags));
        if (!handle) {
            lcms::takeLastError();
            return nullptr;
        }
        transform->engine_ = std::make_unique<EngineTransform>(std::move(handle), source.model(), destination.model());
        return transform;
    }
};

ColorTransform::~ColorTransform() = default;

fnd::Ref<ColorTransform> ColorTransform::create(const ColorSpace& source, const ColorSpace& destination,
    ColorRenderingIntent intent, bool blackPointCompensation)
{
    // Held through search, build and insertion, so two threads asking for the same new pair do not
    // both build it.
    std::lock_guard lock(colourMutex());
    auto& cache = transformCache();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        // The intent is compared as asked, before the default is resolved: a default request and
        // an explicit one get separate entries even if they come to the same engine intent.
        if (it->intent == intent && it->blackPoint == blackPointCompensation && it->layout == kTransformLayoutWorkingFloat
            && it->source->isEqual(source) && it->destination->isEqual(destination)
            && sameTransformPath(*it->source, source) && sameTransformPath(*it->destination, destination)) {
            // Moves the node to the front without copying it, which keeps the list in order of use
            // for eviction.
            cache.splice(cache.begin(), cache, it);
            return cache.front().transform;
        }
    }
    fnd::Ref<ColorTransform> made = ColorTransformFactory::build(source, destination, intent, blackPointCompensation);
    // Failures are not cached, so the same request tries the build again next time.
    if (!made)
        return nullptr;
    cache.push_front({ fnd::Ref<ColorSpace>::retain(const_cast<ColorSpace*>(&source)),
        fnd::Ref<ColorSpace>::retain(const_cast<ColorSpace*>(&destination)), intent, blackPointCompensation,
        kTransformLayoutWorkingFloat, made });
    if (cache.size() > kTransformCacheCapacity)
        cache.pop_back();
    return made;
}

// count is in pixels, four floats each, and both buffers must hold that many.
void ColorTransform::convert(const float* source, float* destination, size_t count) const noexcept
{
    if (count == 0)
        return;
    if (identity_ || !engine_) {
        // memmove allows the two ranges to overlap; with the same pointer there is nothing to do.
        if (source != destination)
            std::memmove(destination, source, count * 4 * sizeof(float));
        return;
    }
    engine_->convert(source, destination, count);
}

bool ColorTransform::isIdentity() const noexcept { return identity_; }
// False for an identity transform too, as it has no engine.
bool ColorTransform::isMatrixPath() const noexcept { return engine_ && engine_->isMatrixPath(); }
size_t ColorTransform::cacheCapacity() noexcept { return kTransformCacheCapacity; }

} // namespace cg
