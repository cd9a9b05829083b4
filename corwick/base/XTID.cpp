/*
 * Draws integer ids from an atomic counter, either a separate one or the one shared by the
 * process.
 */
#include "corwick/base/XTID.hpp"

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(XTID)

fnd::Ref<XTID> XTID::create() { return fnd::Ref<XTID>::adopt(new XTID(0)); }

fnd::Ref<XTID> XTID::createWithIntegerValue(int32_t n)
{
    return fnd::Ref<XTID>::adopt(new XTID(n));
}

XTID& XTID::globalID()
{
    // Made once under the static-initialisation guard and never freed.
    static XTID* const sGlobalID = new XTID(0);
    return *sGlobalID;
}

// fetch_add answers the old value, so 1 is added again: a counter at 4 returns 5.
int32_t XTID::nextID() { return id_.fetch_add(1, std::memory_order_seq_cst) + 1; }
