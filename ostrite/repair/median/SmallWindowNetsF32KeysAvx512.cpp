// The small-window tile functions of F32Keys samples on the AVX-512 instruction set (BW).

#include "ostrite/repair/median/detail/SmallWindowNets.hpp"

namespace median_detail::small {

template SmallTileFn smallTileFor<SmallF32Keys, SmallIsa::Avx512>(int, uint32_t);

} // namespace median_detail::small
