/*
 * Answers the general copy() through copyKey(), so keys supply one copy method.
 */
#include "corwick/cache/XTCacheKey.hpp"

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(XTCacheKey)
FND_DEFINE_CLASS(XTCacheCOWKey)

fnd::Ref<fnd::Object> XTCacheKey::copy() const { return copyKey(); }
