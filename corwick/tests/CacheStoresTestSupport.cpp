/*
 * Supplies the FND_DEFINE_CLASS counterpart of each FND_CLASS declaration in the test support
 * header.
 */
#include "CacheStoresTestSupport.hpp"

namespace cachestorestest {
FND_DEFINE_CLASS(TestKey)
FND_DEFINE_CLASS(TestPage)
FND_DEFINE_CLASS(TestRequest)
FND_DEFINE_CLASS(TestFactory)
FND_DEFINE_CLASS(DiskPage)
FND_DEFINE_CLASS(RemovingControlRequest)
} // namespace cachestorestest
