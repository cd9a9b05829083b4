// The small-window tile functions of U16 samples on the AVX2 instruction set.

#include "ostrite/repair/median/detail/SmallWindowNets.hpp"

namespace median_detail::small {

template SmallTileFn smallTileFor<SmallU16, SmallIsa::Avx2>(int, uint32_t);

} // namespace median_detail::small
