#pragma once
// The message hub's old place, for test files that still include it from
// there (XTCatalogFileRegistryTest.cpp, CacheStoresTestSupport.hpp). The hub
// is a thread and lives with the threads: include
// "corwick/threads/XTMessageHub.hpp". Only the test executable sees this
// folder, so no library code can reach the hub through the messaging path;
// delete it once those files include the hub from its own place.

#include "corwick/threads/XTMessageHub.hpp"
