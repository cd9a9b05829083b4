// AffineTransform: the mutable transform object over an affine record.

#include "fnd/AffineTransform.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Describe.hpp"

#include <functional>
#include <string>

FND_DEFINE_CLASS_NAMED(fnd::AffineTransform, "NSAffineTransform", nullptr)

namespace fnd {

// A default record is the identity.
Ref<AffineTransform> AffineTransform::transform()
{
    return Ref<AffineTransform>::adopt(new AffineTransform(AffineRecord {}));
}

Ref<AffineTransform> AffineTransform::transformWithStruct(const AffineRecord& record)
{
    return Ref<AffineTransform>::adopt(new AffineTransform(record));
}

Ref<AffineTransform> AffineTransform::transformWithTransform(const AffineTransform& other)
{
    return transformWithStruct(other.record_);
}

// The new step goes on the left, so it acts on a point before what the record already holds. After
// scaling by 2, translating by (10, 0) sends the origin to (20, 0), not (10, 0). Scaling and
// rotating follow the same rule.
void AffineTransform::translateXBy(double dx, double dy)
{
    record_ = affineConcatenate(affineMakeTranslation(dx, dy), record_);
}

void AffineTransform::scaleXBy(double sx, double sy)
{
    record_ = affineConcatenate(affineMakeScale(sx, sy), record_);
}

void AffineTransform::rotateByDegrees(double degrees)
{
    record_ = affineConcatenate(affineMakeRotationDegrees(degrees), record_);
}

void AffineTransform::rotateByRadians(double radians)
{
    record_ = affineConcatenate(affineMakeRotation(radians), record_);
}

// Here the other transform goes on the right and acts after this one; prependTransform() is the
// reverse.
void AffineTransform::appendTransform(const AffineTransform& other)
{
    record_ = affineConcatenate(record_, other.record_);
}

void AffineTransform::prependTransform(const AffineTransform& other)
{
    record_ = affineConcatenate(other.record_, record_);
}

// When there is no inverse, the record stays as it was and the result is false.
bool AffineTransform::invert()
{
    std::optional<AffineRecord> inverse = affineInverted(record_);
    if (!inverse)
        return false;
    record_ = *inverse;
    return true;
}

String AffineTransform::description() const
{
    std::string out = "{";
    for (double v : { record_.m11, record_.m12, record_.m21, record_.m22, record_.tX, record_.tY }) {
        // Only the opening brace is there before the first number, so that one gets no comma.
        if (out.size() > 1)
            out += ", ";
        out += shortestRealText(v, false);
    }
    out += '}';
    return String(std::move(out));
}

bool AffineTransform::isEqual(const Object& other) const
{
    const auto* transform = dynamic_cast<const AffineTransform*>(&other);
    return transform && transform->record_ == record_;
}

size_t AffineTransform::hash() const
{
    // Adding 0.0 folds -0 into +0, which compare equal.
    size_t h = 0;
    // The multiplication comes before the XOR, so the order of the fields counts and not just
    // their values.
    for (double v : { record_.m11, record_.m12, record_.m21, record_.m22, record_.tX, record_.tY })
        h = h * 1000003u ^ std::hash<double>()(v + 0.0);
    return h;
}

// A new object, because transforms are mutable: changing the copy leaves this one alone.
Ref<Object> AffineTransform::copy() const
{
    return transformWithStruct(record_);
}

} // namespace fnd
