// The small-window tile functions of F32Raw samples on the AVX2 instruction set.

#include "ostrite/repair/median/detail/SmallWindowNets.hpp"

namespace median_detail::small {

template SmallTileFn smallTileFor<SmallF32Raw, true>(int, uint32_t);

} // namespace median_detail::small
