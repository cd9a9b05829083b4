#pragma once
// The bracketed array text reader shared by every item type, and the white
// space skippers of the vector library's readers.
// Threads: works on the caller's stream and array only.

#include "ostrite/Source/Vl/Array.hpp"
#include "ostrite/Source/Vl/VlAssert.hpp"

#include <cctype>
#include <istream>

namespace vl::detail {

/// Takes characters while the one the stream shows next is white space.
inline void SkipSpacePeek(std::istream& s)
{
    while (std::isspace(s.peek()))
        s.get();
}

/// Extracts characters one at a time until one that is not white space
/// arrives (returned in c) or the stream fails (returns false).
inline bool NextNonSpace(std::istream& s, char& c)
{
    while (s.get(c))
        if (!std::isspace(static_cast<unsigned char>(c)))
            return true;
    return false;
}

/// Reads "[" items "]" into a, each item with its own extraction.
template <class T> std::istream& ReadArray(std::istream& s, Array<T>& a)
{
    SkipSpacePeek(s);
    if (s.peek() != '[') {
        s.clear(std::ios::failbit);
        _Expect(false, "Error: Expected '[' while reading array", "Source/Vl/Array", 141);
        return s;
    }
    s.get();
    a.Clear();
    SkipSpacePeek(s);
    while (s.peek() != ']') {
        a.Append(T());
        s >> a.Last();
        if (s.fail()) {
            _Expect(false, "Couldn't read array component", "Source/Vl/Array", 129);
            return s;
        }
        SkipSpacePeek(s);
    }
    s.get();
    return s;
}

} // namespace vl::detail
