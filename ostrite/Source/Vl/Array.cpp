/*
 * Routes both declared stream operators, for flat and nested float arrays, through one reader.
 */
#include "ostrite/Source/Vl/Array.hpp"

#include "ostrite/Source/Vl/detail/ArrayReader.hpp"

std::istream& operator>>(std::istream& s, Array<float>& a) { return vl::detail::ReadArray(s, a); }

std::istream& operator>>(std::istream& s, Array<Array<float>>& a)
{
    return vl::detail::ReadArray(s, a);
}
