// CMedian::vodsort: a three-way quicksort for integer keys. Keys equal to the
// pivot leave the sort after one partition, which suits lists with many
// repeated values; the smaller part is sorted by recursion and the larger one
// by the loop, so the depth stays logarithmic.

#include "ostrite/repair/median/CMedian.hpp"

#include <utility>

namespace {

template <typename T>
void vodsort_(T* a, long lo, long hi) noexcept
{
    while (hi - lo + 1 > 3) {
        const T pivot = a[(lo + hi) >> 1];
        // a[lo..lt) < pivot, a[lt..i) == pivot, a(gt..hi] > pivot
        long lt = lo, i = lo, gt = hi;
        while (i <= gt) {
            if (a[i] < pivot)
                std::swap(a[lt++], a[i++]);
            else if (a[i] > pivot)
                std::swap(a[i], a[gt--]);
            else
                ++i;
        }
        if (lt - lo < hi - gt) {
            if (lt - 1 > lo)
                vodsort_(a, lo, lt - 1);
            lo = gt + 1;
        } else {
            if (hi > gt + 1)
                vodsort_(a, gt + 1, hi);
            hi = lt - 1;
        }
    }
    const long n = hi - lo + 1;
    if (n == 3) {
        if (a[lo] > a[lo + 1])
            std::swap(a[lo], a[lo + 1]);
        if (a[lo + 1] > a[lo + 2])
            std::swap(a[lo + 1], a[lo + 2]);
        if (a[lo] > a[lo + 1])
            std::swap(a[lo], a[lo + 1]);
    } else if (n == 2 && a[lo] > a[hi]) {
        std::swap(a[lo], a[hi]);
    }
}

} // namespace

void CMedian::vodsort(uint16_t* values, uint32_t count) noexcept
{
    if (values && count >= 2)
        vodsort_(values, 0, long(count) - 1);
}

void CMedian::vodsort(uint32_t* values, uint32_t count) noexcept
{
    if (values && count >= 2)
        vodsort_(values, 0, long(count) - 1);
}
