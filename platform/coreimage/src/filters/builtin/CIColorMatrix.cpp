// CIColorMatrix: out = R·r + G·g + B·b + A·a + bias per component, on unpremultiplied colour.

#include "platform/coreimage/src/filters/builtin/ColorAdjustFilters.hpp"

namespace ci::builtin {

// Recombines the four components of each pixel through a 4 × 4 matrix and an offset. The inputs
// are rows, one per output component, while the shared kernel wants columns, so arguments()
// transposes them and puts the bias last. Unset rows fall back to those of the identity matrix,
// and an unset bias to zero; isIdentity() and the advertised attributes repeat the same fallbacks,
// so the three places must change together.
class CIColorMatrix final : public UnaryPointFilter {
    FND_CLASS(CIColorMatrix, UnaryPointFilter)
    fnd::Value inputRVector, inputGVector, inputBVector, inputAVector, inputBiasVector;

protected:
    fnd::Ref<Kernel> kernel() const override { return colorMatrix4(); }
    std::vector<fnd::Value> arguments() const override
    {
        // Each fallback passes its own component through, so setting one row leaves the other
        // outputs unchanged.
        auto r = vectorOr(inputRVector, 1, 0, 0, 0), g = vectorOr(inputGVector, 0, 1, 0, 0);
        auto b = vectorOr(inputBVector, 0, 0, 1, 0), a = vectorOr(inputAVector, 0, 0, 0, 1);
        auto bias = vectorOr(inputBiasVector, 0, 0, 0, 0);
        // colorMatrix4 takes columns: column j holds the j-th component of every row.
        std::vector<fnd::Value> out;
        // Example: to swap red and green, the red row is (0, 1, 0, 0) and the green row (1, 0, 0,
        // 0). Column 0 then collects the first components, (0, 1, 0, 0), which sends input red to
        // output green.
        for (size_t j = 0; j < 4; ++j)
            out.emplace_back(Vector::vectorWithXYZW(
                r->valueAtIndex(j), g->valueAtIndex(j), b->valueAtIndex(j), a->valueAtIndex(j)));
        // The bias has to follow the four columns, as the fifth vector of the list.
        out.emplace_back(Vector::vectorWithXYZW(bias->valueAtIndex(0), bias->valueAtIndex(1),
            bias->valueAtIndex(2), bias->valueAtIndex(3)));
        return out;
    }
    bool isIdentity() const override
    {
        auto same = [](const fnd::Value& v, double x, double y, double z, double w) {
            // An unset input is replaced by the very vector it is compared with, so it counts as
            // neutral; a set one must equal it.
            return vectorOr(v, x, y, z, w)->isEqual(*Vector::vectorWithXYZW(x, y, z, w));
        };
        return same(inputRVector, 1, 0, 0, 0) && same(inputGVector, 0, 1, 0, 0)
            && same(inputBVector, 0, 0, 1, 0) && same(inputAVector, 0, 0, 0, 1)
            && same(inputBiasVector, 0, 0, 0, 0);
    }
    void addAttributes(fnd::Dictionary& d) const override
    {
        d.setObject(fnd::Value(vectorInputAttributes(Vector::vectorWithXYZW(1, 0, 0, 0))),
            fnd::Value("inputRVector"));
        d.setObject(fnd::Value(vectorInputAttributes(Vector::vectorWithXYZW(0, 1, 0, 0))),
            fnd::Value("inputGVector"));
        d.setObject(fnd::Value(vectorInputAttributes(Vector::vectorWithXYZW(0, 0, 1, 0))),
            fnd::Value("inputBVector"));
        d.setObject(fnd::Value(vectorInputAttributes(Vector::vectorWithXYZW(0, 0, 0, 1))),
            fnd::Value("inputAVector"));
        // The bias is advertised with a zero default, unlike the rows, because it is added after
        // the products.
        d.setObject(fnd::Value(vectorInputAttributes(Vector::vectorWithXYZW(0, 0, 0, 0))),
            fnd::Value("inputBiasVector"));
    }
};

namespace {
void setupCIColorMatrix(fnd::ClassBuilder<CIColorMatrix>& b)
{
    // The registered names must stay the same as the attribute keys above, so that each
    // description belongs to an input that can be set.
    b.member("inputRVector", &CIColorMatrix::inputRVector);
    b.member("inputGVector", &CIColorMatrix::inputGVector);
    b.member("inputBVector", &CIColorMatrix::inputBVector);
    b.member("inputAVector", &CIColorMatrix::inputAVector);
    b.member("inputBiasVector", &CIColorMatrix::inputBiasVector);
}
} // namespace

} // namespace ci::builtin

FND_DEFINE_CLASS_NAMED(ci::builtin::CIColorMatrix, "CIColorMatrix", ci::builtin::setupCIColorMatrix)
CI_REGISTER_FILTER(ci::builtin::CIColorMatrix, "CIColorMatrix", "Color Matrix",
    ci::kCICategoryColorAdjustment, ci::kCICategoryVideo, ci::kCICategoryStillImage,
    ci::kCICategoryInterlaced, ci::kCICategoryNonSquarePixels, ci::kCICategoryBuiltIn)
