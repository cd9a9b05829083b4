/*
 * Component-wise division and text output and input for three-component vectors; a zero divisor is
 * not tested for.
 */
#include "ostrite/Source/Vl/Vec3f.hpp"

#include "ostrite/Source/Vl/detail/FixedText.hpp"

Vec3f& Vec3f::operator/=(float k)
{
    for (float& e : elt_)
        e /= k;
    return *this;
}

Vec3f Vec3f::operator/(float k) const { return Vec3f(elt_[0] / k, elt_[1] / k, elt_[2] / k); }

std::ostream& operator<<(std::ostream& s, const Vec3f& v)
{
    return vl::detail::WriteFixedVec<Vec3f, 3>(s, v);
}

std::istream& operator>>(std::istream& s, Vec3f& v)
{
    return vl::detail::ReadFixedVec<Vec3f, 3>(s, v);
}
