#pragma once
// A small image of samples or pixels of type T owned by a test, with a view
// the repair functions take.

#include "ostrite/repair/CGrNavigator.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace repairtest {

template <typename T>
struct Img {
    Img(uint32_t w, uint32_t h, T fill = T()) : w(w), h(h), px(size_t(w) * h, fill) {}
    CGrNavigatorT<T> view() { return CGrNavigatorT<T>(CGrNavigator(px.data(), int32_t(w * sizeof(T)), sizeof(T), w, h)); }
    T& at(uint32_t x, uint32_t y) { return px[size_t(y) * w + x]; }
    uint32_t w, h;
    std::vector<T> px;
};

} // namespace repairtest
