#pragma once
// NSNumber(Additions): six process-wide numbers, each made once on first use
// (thread-safe) and kept for the life of the process.
// Threads: safe from any thread; the numbers are immutable.

#include "fnd/Number.hpp"

namespace NSNumberAdditions {

const fnd::Ref<fnd::Number>& zero();
const fnd::Ref<fnd::Number>& one();
const fnd::Ref<fnd::Number>& two();
const fnd::Ref<fnd::Number>& three();
/// The boolean NO.
const fnd::Ref<fnd::Number>& no();
/// The boolean YES.
const fnd::Ref<fnd::Number>& yes();

} // namespace NSNumberAdditions
