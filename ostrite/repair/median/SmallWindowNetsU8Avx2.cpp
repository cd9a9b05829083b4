// The small-window tile functions of U8 samples on the AVX2 instruction set.

#include "ostrite/repair/median/detail/SmallWindowNets.hpp"

namespace median_detail::small {

template SmallTileFn smallTileFor<SmallU8, SmallIsa::Avx2>(int, uint32_t);

} // namespace median_detail::small
