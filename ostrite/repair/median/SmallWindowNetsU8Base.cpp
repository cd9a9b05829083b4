// The small-window tile functions of U8 samples on the baseline instruction set.

#include "ostrite/repair/median/detail/SmallWindowNets.hpp"

namespace median_detail::small {

template SmallTileFn smallTileFor<SmallU8, SmallIsa::Base>(int, uint32_t);

} // namespace median_detail::small
