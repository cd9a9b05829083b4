#pragma once
// The switch of the debug-time thread checks: lock ranks (fnd/LockRank.hpp)
// and owner threads (fnd/OwnerThread.hpp). FND_THREAD_CHECKS is the setting
// the libraries were built with, FND_LIBRARY_THREAD_CHECKS of the generated
// fnd/ThreadChecksConfig.hpp (installed with these headers): 1 in builds
// without NDEBUG and in the address and thread sanitizer builds, 0 otherwise,
// where the checks compile to nothing (a ranked lock is its mutex alone and an
// owner record is an empty member). A host takes the libraries' setting
// whatever its own build type, so that a class holding a ranked lock has one
// layout in the libraries and in the host.
// The checked and unchecked forms live in different inline namespaces, so a
// translation unit that sets the other form on purpose (defining
// FND_THREAD_CHECKS_OWN_FORM and FND_THREAD_CHECKS) links its lock types as
// distinct types; it must hand no class holding one to the libraries.
// Threads: the checks' run-time state is per thread; see each header.

#include "fnd/ThreadChecksConfig.hpp"

#ifndef FND_THREAD_CHECKS
#define FND_THREAD_CHECKS FND_LIBRARY_THREAD_CHECKS
#elif FND_THREAD_CHECKS != FND_LIBRARY_THREAD_CHECKS && !defined(FND_THREAD_CHECKS_OWN_FORM)
#error "FND_THREAD_CHECKS differs from the libraries' setting (fnd/ThreadChecksConfig.hpp): their classes would have another layout"
#endif

namespace fnd {
/// The setting the libraries were compiled with, as they report it at run
/// time: a host may compare it with FND_THREAD_CHECKS.
bool libraryThreadChecks() noexcept;
} // namespace fnd

#if FND_THREAD_CHECKS
#define FND_THREAD_CHECKS_NAMESPACE thread_checked
#else
#define FND_THREAD_CHECKS_NAMESPACE thread_unchecked
#endif
