/*
 * Text output and input for two-component vectors, both handed to the shared fixed-size templates.
 */
#include "ostrite/Source/Vl/Vec2f.hpp"

#include "ostrite/Source/Vl/detail/FixedText.hpp"

std::ostream& operator<<(std::ostream& s, const Vec2f& v)
{
    return vl::detail::WriteFixedVec<Vec2f, 2>(s, v);
}

std::istream& operator>>(std::istream& s, Vec2f& v)
{
    return vl::detail::ReadFixedVec<Vec2f, 2>(s, v);
}
