#pragma once
// The text a vector or matrix prints to a stream, for comparing with literals.

#include <sstream>
#include <string>

namespace vltest {

template <class T>
std::string text(const T& v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

} // namespace vltest
