#pragma once
// The classes an archive of producer objects may hold, for
// fnd::KeyedUnarchiver's allow-list (the property-list classes are always
// allowed): the producer's own and the attribute values of styled texts
// (colour, font, paragraph style, tab, shadow). Later classes add themselves here.

#include "fnd/ClassInfo.hpp"

#include <vector>

std::vector<const fnd::ClassInfo*> TPProducerArchiveClasses();
