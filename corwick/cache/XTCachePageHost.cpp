/*
 * Defines the class information of the abstract interface that stores implement.
 */
#include "corwick/cache/XTCachePageHost.hpp"

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(XTCachePageHost)
