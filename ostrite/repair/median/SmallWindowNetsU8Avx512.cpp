// The small-window tile functions of U8 samples on the AVX-512 instruction set (BW).

#include "ostrite/repair/median/detail/SmallWindowNets.hpp"

namespace median_detail::small {

template SmallTileFn smallTileFor<SmallU8, SmallIsa::Avx512>(int, uint32_t);

} // namespace median_detail::small
