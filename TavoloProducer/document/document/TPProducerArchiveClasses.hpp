#pragma once
// The producer classes an archive of producer objects may hold, for
// fnd::KeyedUnarchiver's allow-list (the property-list classes are always
// allowed). Later classes add themselves here.

#include "fnd/ClassInfo.hpp"

#include <vector>

std::vector<const fnd::ClassInfo*> TPProducerArchiveClasses();
