/*
 * Holds the longer operations on four-component vectors: division, comparison, unit vectors, cross
 * product, projection and text output and input.
 */
#include "ostrite/Source/Vl/Vec4f.hpp"

#include "ostrite/Source/Vl/VlAssert.hpp"
#include "ostrite/Source/Vl/detail/FixedText.hpp"

Vec4f& Vec4f::operator/=(float k)
{
    for (float& e : elt_)
        e /= k;
    return *this;
}

Vec4f Vec4f::operator/(float k) const
{
    return Vec4f(elt_[0] / k, elt_[1] / k, elt_[2] / k, elt_[3] / k);
}

bool Vec4f::operator==(const Vec4f& a) const
{
    for (int i = 0; i < 4; i++)
        if (!(elt_[i] == a[i]))
            return false;
    return true;
}

Vec4f& Vec4f::MakeUnit(int i, float k)
{
    if (i < 0 || i > 3) {
        _Assert(false, "(Vec4::MakeUnit) illegal unit vector", "Source/Vl/Vec4", 32);
        // Should _Assert return, leaving here keeps the bad index from writing outside elt_.
        return *this;
    }
    for (float& e : elt_)
        e = 0.0f;
    elt_[i] = k;
    return *this;
}

Vec4f cross(const Vec4f& a, const Vec4f& b, const Vec4f& c)
{
    // Determinant of the rows a, b, c over the columns p < q < r.
    auto minor3 = [&](int p, int q, int r) {
        // Expands the 3 x 3 determinant along row a.
        return a[p] * (b[q] * c[r] - b[r] * c[q]) - a[q] * (b[p] * c[r] - b[r] * c[p])
            + a[r] * (b[p] * c[q] - b[q] * c[p]);
    };
    // The sign alternates with the removed column. For a, b, c equal to the first three unit
    // vectors only minor3(0, 1, 2) = 1 is non-zero, so the result is (0, 0, 0, -1).
    return Vec4f(minor3(1, 2, 3), -minor3(0, 2, 3), minor3(0, 1, 3), -minor3(0, 1, 2));
}

Vec3f proj(const Vec4f& v) { return Vec3f(v[0] / v[3], v[1] / v[3], v[2] / v[3]); }

std::ostream& operator<<(std::ostream& s, const Vec4f& v)
{
    return vl::detail::WriteFixedVec<Vec4f, 4>(s, v);
}

std::istream& operator>>(std::istream& s, Vec4f& v)
{
    return vl::detail::ReadFixedVec<Vec4f, 4>(s, v);
}
