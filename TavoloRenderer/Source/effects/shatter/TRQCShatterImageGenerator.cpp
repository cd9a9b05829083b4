// The shatter image generator: the pieces' poses for the five motion types.

#include "TavoloRenderer/Source/effects/shatter/TRQCShatterImageGenerator.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "fnd/Array.hpp"
#include "qc/Structure.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

// Turns a progress value into the pose, image choice and layer number of each piece. The entry
// point is execute: it compares the motion type and piece count with the pair it cached, lets
// setupOutput build fresh structures when either differs, then hands over to the one writer for
// that type. The writers replace members inside those structures through set, so setupOutput has
// to come first. It also supplies the start values for every output that a writer leaves alone,
// which is why a change of type needs a rebuild.
constexpr const char* kInputs[][2] = { { "inputImage", "image" }, { "inputTargetImage", "image" },
    { "inputLayerCount", "index" }, { "inputType", "index" }, { "inputTime", "number" },
    { "inputShadowSharpess", "number" }, { "inputEnableShadows", "boolean" } };

// Per-piece outputs reset to integer zeros by setupOutput, in creation order.
constexpr const char* kGeometryOutputs[] = { "outputXPositions", "outputYPositions", "outputZPositions", "outputXRotations",
    "outputYRotations", "outputZRotations" };
// Unlike the other lists, these become plain number ports: one value serves all pieces, so the
// writers go through setGlobal instead of set.
constexpr const char* kGlobalOutputs[] = { "outputGlobalXRotation", "outputGlobalYRotation", "outputGlobalZRotation",
    "outputGlobalXRotationOrigin", "outputGlobalYRotationOrigin", "outputGlobalZRotationOrigin", "outputGlobalXTranslation",
    "outputGlobalYTranslation", "outputGlobalZTranslation" };
constexpr const char* kShadowOutputs[] = { "outputShadowXRotations", "outputShadowYRotations", "outputShadowZRotations",
    "outputShadow3DXRotations", "outputShadow3DYRotations", "outputShadow3DZRotations" };
constexpr const char* k3DOutputs[] = { "output3DXTranslations", "output3DYTranslations", "output3DZTranslations",
    "output3DXRotations", "output3DYRotations", "output3DZRotations", "output3DXRotationOrigins", "output3DYRotationOrigins",
    "output3DZRotationOrigins" };

// Each call makes its own array and structure. That matters because set changes members in place:
// if two outputs shared one structure, a write to one would show up in the other. Passing a named
// vector copies it, so the same zeros can fill many outputs.
fnd::Ref<qc::Structure> structureOf(std::vector<fnd::Value> members)
{
    return qc::Structure::createWithArray(*fnd::Array::create(std::move(members)));
}

float power(double base, int exponent) { return float(std::pow(base, exponent)); }

} // namespace

TRQCShatterImageGenerator::~TRQCShatterImageGenerator() { clearHold(); }

fnd::Ref<TRQCShatterImageGenerator> TRQCShatterImageGenerator::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCShatterImageGenerator>("TRQCShatterImageGenerator", identifier);
}

bool TRQCShatterImageGenerator::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    bool made = true;
    for (const auto& [key, kind] : kInputs) {
        const std::string_view k = kind;
        qc::PortType type = k == "image" ? qc::PortType::Image
            : k == "index"              ? qc::PortType::Index
            : k == "number"             ? qc::PortType::Number
                                        : qc::PortType::Boolean;
        // The port is created before the earlier result is tested, so one failure still lets the
        // remaining ports be made while the final answer stays false.
        made = createInput(type, key) && made;
    }
    auto structure = [&](const char* key) { made = createOutput(qc::PortType::Structure, key) && made; };
    structure("outputImages");
    structure("outputShadows");
    structure("outputIndices");
    for (const char* key : kGeometryOutputs)
        structure(key);
    for (const char* key : kGlobalOutputs)
        made = createOutput(qc::PortType::Number, key) && made;
    for (const char* key : kShadowOutputs)
        structure(key);
    for (const char* key : k3DOutputs)
        structure(key);
    mCachedType = -1;
    return made;
}

void TRQCShatterImageGenerator::cleanup(qc::Context&) { clearHold(); }

void TRQCShatterImageGenerator::clearHold()
{
    mCachedType = -1;
    mCachedPieces = 0;
}

uint32_t TRQCShatterImageGenerator::pieceCount(int64_t type) const
{
    // The cap applies to the layer count before doubling, so types 3 and 4 can reach 2048 pieces.
    // With 8 layers they have 16, and the others 8.
    const uint32_t count = std::min(portForKey("inputLayerCount")->indexValue(), kMaxLayerCount);
    return type == 3 || type == 4 ? uint32_t(2.0 * count) : count;
}

void TRQCShatterImageGenerator::setupOutput()
{
    const uint32_t n = pieceCount(mCachedType);
    const bool doubled = mCachedType == 3 || mCachedType == 4;
    // For the doubled types h is the number of layers per image and the first index of the target
    // half. For the others it plays no part in the results.
    const double h = n / 2.0;
    std::vector<fnd::Value> zeros(n, fnd::Value(0)), flags, indices;
    flags.reserve(n);
    indices.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        const bool second = doubled && i >= h;
        flags.emplace_back(second);
        const double base = second ? i - h : i;
        // One half of a doubled set is numbered backwards: the target half for type 3, the source
        // half for type 4. With n = 16 and type 3, pieces 0 to 7 get layers 0 to 7, while piece 8
        // gets 8 - 0 - 1 = 7 and piece 15 gets 0. Types 3 and 4 rely on this, since their writers
        // never touch the images or indices.
        const bool reversed = (mCachedType == 3 && i >= h) || (mCachedType == 4 && i < h);
        indices.emplace_back(int64_t(reversed ? h - base - 1 : base));
    }
    portForKey("outputImages")->setStructureValue(structureOf(flags));
    portForKey("outputIndices")->setStructureValue(structureOf(indices));
    for (const char* key : kGeometryOutputs)
        portForKey(key)->setStructureValue(structureOf(zeros));
    for (const char* key : k3DOutputs)
        portForKey(key)->setStructureValue(structureOf(zeros));
    // The shadow outputs get structures of n members like the others, so the
    // shadow writes have members to replace.
    portForKey("outputShadows")->setStructureValue(structureOf(zeros));
    for (const char* key : kShadowOutputs)
        portForKey(key)->setStructureValue(structureOf(zeros));
    for (const char* key : kGlobalOutputs)
        portForKey(key)->setDoubleValue(0);
}

// An index past the end, or an output without a structure, is ignored. Callers wrap flags and
// layer numbers in fnd::Value because a bare bool or integer would select the float overload and
// be stored as a float.
void TRQCShatterImageGenerator::set(const char* key, uint32_t index, const fnd::Value& member)
{
    if (auto structure = portForKey(key)->structureValue(); structure && index < structure->count())
        structure->replaceMemberAtIndex(index, member);
}

void TRQCShatterImageGenerator::setGlobal(const char* key, double value) { portForKey(key)->setDoubleValue(value); }

bool TRQCShatterImageGenerator::execute(qc::Context&, double, const fnd::Value&)
{
    const int64_t type = portForKey("inputType")->indexValue();
    const uint32_t n = pieceCount(type);
    const double t = portForKey("inputTime")->doubleValue();
    // Switching shadows off only stops the shadow writes. It causes no rebuild, so the shadow
    // outputs keep their last values.
    const bool shadows = portForKey("inputEnableShadows")->booleanValue();
    // Rebuilt when the type or the piece count changes: the structures always hold n members.
    if (type != mCachedType || n != mCachedPieces) {
        mCachedType = type;
        mCachedPieces = n;
        setupOutput();
    }
    // This comes after the rebuild, so with a NaN or infinite time the structures still have n
    // members. They keep the last pose, or the start values if they were just rebuilt.
    if (!std::isfinite(t))
        return true;
    switch (type) {
    case 0: writeType0(t, n, shadows); break;
    case 1: writeType1(t, n, shadows); break;
    case 2: writeType2(t, n, shadows); break;
    case 3: writeType3(t, n); break;
    case 4: writeType4(t, n, shadows); break;
    // A type outside 0 to 4 shows the start values that setupOutput has just written.
    default: break;
    }
    return true;
}

// The whole picture turning over about a vertical axis, the layers spreading in depth.
void TRQCShatterImageGenerator::writeType0(double t, uint32_t n, bool shadows)
{
    const bool late = t >= 0.5;
    float a;
    if (!late) {
        const float w = power(t, 4);
        // The angle goes from 0 to -90 degrees over the first half: at t = 0.5, w is 1/16 and 16 *
        // w * 90 = 90.
        a = -(17 * w - w) * 90;
    } else {
        const float x = power(t - 1, 4);
        // The second half comes back from 90 to 0. At t = 0.5 the formula alone gives 18 / 16 * 90
        // = 101.25, so the limit holds the angle at 90 until about t = 0.5145.
        a = std::min((-17 * x - x) * -90, 90.0f);
    }
    // Here a jumps from -90 to 90 at the middle, while b runs on without a break from 0 through
    // -90 to -180. The flip test and the 3D shadow rotation need that continuous angle.
    const float b = late ? a - 180 : a;
    setGlobal("outputGlobalYRotation", a);
    setGlobal("outputGlobalZRotationOrigin", -2);
    // Zero at both ends and -0.25 in the middle, so the layers lie together at the start and
    // finish and are furthest apart halfway.
    const double q = (0.5 - t) * (0.5 - t) - 0.25;
    for (uint32_t i = 0; i < n; ++i) {
        const double k = late ? double(n) - i : double(i);
        set("outputZPositions", i, float((k + 4) * q));
        if (shadows)
            set("outputShadow3DYRotations", i, b);
        // Lower pieces flip earlier. With n = 8, piece 0 flips once b reaches -75 and piece 7 once
        // it reaches -103. The piece's own 180 degrees also depends on late, which cancels the
        // half-turn jump in a: added together, an unflipped piece faces b and a flipped one b +
        // 180 on both sides of the middle. A flipped piece takes its layer number from the other
        // end, so piece 0 of 8 shows layer 7.
        const bool flipped = b - (4.0 * (double(n) - i) - 4) <= -103;
        set("outputYRotations", i, flipped ? (late ? 0.0f : 180.0f) : (late ? 180.0f : 0.0f));
        set("outputImages", i, fnd::Value(flipped));
        set("outputIndices", i, fnd::Value(int64_t(flipped ? n - i - 1 : i)));
        if (shadows) {
            set("outputShadowYRotations", i, late ? 180.0f : 0.0f);
            set("outputShadows", i, fnd::Value(int64_t(flipped ? 1 : 0)));
        }
    }
}

// Each layer turning over in turn about the vertical axis.
void TRQCShatterImageGenerator::writeType1(double t, uint32_t n, bool shadows)
{
    // Each factor is matched to its piece's delay so that the turn starts at about 0 degrees when
    // t = 0. For piece 0, 4 * (-0.5)^5 + 0.75 * -0.5 + 0.5 = 0. Changing the 0.04 step below means
    // working these out again.
    constexpr double kSpeed[8] = { 4, 7.5, 14.2, 27, 54, 113.5, 255.5, 650 };
    const float z = 2 * (250 * power(t - 0.5, 8) - 1);
    // The tilt is 0 at both ends and 35 degrees at t = 0.5.
    const float x = float(((0.5 - t) * (0.5 - t) - 0.25) * 4 * -35);
    const float p = -1;
    // The sideways shift falls from 1 to 0 during the first quarter, stays 0, and climbs back to 1
    // during the last.
    float s = 0;
    if (t <= 0.25)
        s = float((t / 0.25) * (t / 0.25) - 2 * (t / 0.25) + 1);
    else if (t >= 0.75)
        s = float(((t - 0.75) / 0.25) * ((t - 0.75) / 0.25));
    for (uint32_t i = 0; i < n; ++i) {
        const double c = i < 8 ? kSpeed[i] : 0;
        const double d = t - (0.5 - 0.04 * i);
        // A piece is half turned when d = 0, so piece 0 gets there at t = 0.5 and piece 5 at t =
        // 0.3. Higher pieces therefore finish early, piece 7 at about t = 0.44, and the limit
        // keeps them at 360 from then on.
        const float angle = float(std::min((c * std::pow(d, 5) + 0.75 * d + 0.5) * 360, 360.0));
        const bool target = angle > 270;
        set("outputImages", i, fnd::Value(target));
        set("outputIndices", i, fnd::Value(int64_t(i)));
        if (shadows) {
            set("outputShadows", i, fnd::Value(int64_t(target ? 1 : 0)));
            set("outputShadow3DYRotations", i, angle);
            set("outputShadow3DXRotations", i, x);
        }
        set("output3DYRotations", i, angle);
        set("output3DZTranslations", i, z);
        set("output3DXRotations", i, x);
        set("output3DXTranslations", i, s);
        set("outputXPositions", i, p);
    }
}

// The whole picture swinging over while the layers flip one after another.
void TRQCShatterImageGenerator::writeType2(double t, uint32_t n, bool shadows)
{
    // Higher pieces have lower thresholds and so flip first. A piece from index 8 on has no
    // threshold and never flips.
    constexpr double kThreshold[8] = { 0.65, 0.63, 0.61, 0.55, 0.43, 0.41, 0.40, 0.38 };
    constexpr double pi = std::numbers::pi;
    double gy = 0, gx = 0;
    if (t > 0.85)
        gy = 180;
    else if (t > 0.15) {
        // The sine is close to -1 at t = 0.15 and to 1 at t = 0.85, so the turn meets the fixed 0
        // and 180 outside this range without a visible jump. The tilt peaks at 70 near the middle
        // and is about 0.15 at either edge.
        gy = (0.5 * std::sin(1.43 * pi * t - 0.72 * pi) + 0.5) * 180;
        gx = 70 * std::pow(std::sin(1.1 * pi * t - pi - 0.15), 6);
    }
    setGlobal("outputGlobalXRotation", gx);
    setGlobal("outputGlobalYRotation", gy);
    setGlobal("outputGlobalZRotationOrigin", -4);
    const float p = power(t - 0.5, 8);
    const double swing = 32 * std::pow(t - 0.5, 6);
    for (uint32_t i = 0; i < n; ++i) {
        const bool flipped = i < 8 && t > kThreshold[i];
        // Written again for each piece, so the last piece's value is the one that stays. With 8
        // layers it goes from 0 at the start through 4 at t = 0.5 to 8 at the end.
        setGlobal("outputGlobalZTranslation", ((flipped ? swing : -swing) + 0.5) * 8);
        set("output3DZTranslations", i, float(((25.0 * i - 256) * p + 1 - 0.1 * i) * -6));
        if (shadows)
            set("outputShadow3DYRotations", i, float(gy));
        set("outputYRotations", i, flipped ? 180.0f : 0.0f);
        set("outputImages", i, fnd::Value(flipped));
        set("outputIndices", i, fnd::Value(int64_t(flipped ? n - i - 1 : i)));
        if (shadows)
            set("outputShadows", i, fnd::Value(int64_t(flipped ? 1 : 0)));
    }
}

// The source layers rising and tilting, then the target layers swinging in.
void TRQCShatterImageGenerator::writeType3(double t, uint32_t n)
{
    const double h = n / 2.0;
    const float a = float(t / 0.4), b = float((t - 0.5) / 0.5);
    // Eases from 0 to 1 while t goes from 0 to 0.4; only the first branch uses it.
    const float e = power(std::sin(a * std::numbers::pi / 2), 5);
    if (t <= 0.4) {
        for (uint32_t i = 0; i < n; ++i) {
            if (i < h) {
                set("output3DZTranslations", i, -5 * e);
                set("output3DXRotations", i, 30 * e);
                set("output3DYRotations", i, 50 * e);
                set("output3DYTranslations", i, 0.25f * e);
                set("outputZPositions", i, float((3.0 - i) * e));
            } else {
                set("output3DZTranslations", i, 100.0f);
            }
        }
    } else if (t >= 0.5) {
        // Nothing is written between 0.4 and 0.5, so the pieces hold their pose. The source
        // formulas here start at b = 0 with the same values the first branch ends on at e = 1, for
        // example a depth of -5.
        for (uint32_t i = 0; i < n; ++i) {
            if (i < h) {
                set("output3DZTranslations", i, float(double(b) * b * n - 5));
                set("output3DXRotations", i, 30.0f);
                set("output3DYRotations", i, 50.0f);
                set("outputZPositions", i, float(3.0 - i));
                set("output3DYTranslations", i, 0.25f);
            } else {
                // Runs from 0 to at most 1, and faster for higher pieces: with n = 16, piece 8 has
                // the factor 1.4 and piece 15 has 1.75. At 1 the rotation and both translations
                // below are 0, the resting place.
                const double k = std::min(double(b) * b * (1 + 0.05 * i), 1.0);
                set("output3DYRotations", i, float(90 - 90 * k));
                set("output3DZTranslations", i, float(80 * k - 80));
                set("output3DXTranslations", i, float((6 * (i - h) - 24) * (1 - k)));
            }
        }
    }
}

// The source layers receding while the target layers fold in.
void TRQCShatterImageGenerator::writeType4(double t, uint32_t n, bool shadows)
{
    const double h = n / 2.0;
    const float w = power(t, 4), v = power(t - 1.3, 6);
    for (uint32_t i = 0; i < n; ++i) {
        if (i < h) {
            set("output3DZTranslations", i, float(-20 * (8.0 - i) * w));
            continue;
        }
        if (shadows)
            set("outputShadow3DYRotations", i, fnd::Value(int64_t(-180)));
        set("output3DYRotationOrigins", i, -1.0f);
        set("output3DXRotationOrigins", i, -1.0f);
        // r goes from 0, folded away, to nearly 1, in place. The first target layer starts moving
        // once v drops below 1, at t = 0.3; the eighth waits for v below 1/8, at about t = 0.59.
        // The clamp holds each one folded until then.
        const double r = std::clamp(1 - ((i - h) + 1) * v, 0.0, 1.0);
        set("output3DXRotations", i, float(180 * (1 - r)));
        set("output3DYRotations", i, float(180 * r - 180));
    }
}
