// The small-window tile functions of U16 samples on the baseline instruction set.

#include "ostrite/repair/median/detail/SmallWindowNets.hpp"

namespace median_detail::small {

template SmallTileFn smallTileFor<SmallU16, SmallIsa::Base>(int, uint32_t);

} // namespace median_detail::small
