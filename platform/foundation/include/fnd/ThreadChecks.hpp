#pragma once
// The switch of the debug-time thread checks: lock ranks (fnd/LockRank.hpp)
// and owner threads (fnd/OwnerThread.hpp). FND_THREAD_CHECKS is 1 in debug
// builds (NDEBUG not defined) and in the sanitizer builds (LUM_SANITIZE set;
// an installed package built that way defines it for its users too); 0
// otherwise, where the checks compile to nothing: a ranked lock is
// its mutex alone and an owner record is an empty member.
// The checked and unchecked forms live in different inline namespaces, so a
// program that mixes translation units of both links them as distinct types
// instead of silently disagreeing about a class's layout.
// Threads: the checks' run-time state is per thread; see each header.

// The sanitizer builds are recognised by the compiler's own marks of
// -fsanitize=address or thread (what LUM_SANITIZE passes), so the switch
// needs no definition of its own on the command line.
#ifndef FND_THREAD_CHECKS
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FND_THREAD_CHECKS 1
#endif
#endif
#endif
#ifndef FND_THREAD_CHECKS
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FND_THREAD_CHECKS 1
#else
#define FND_THREAD_CHECKS 0
#endif
#endif

#if FND_THREAD_CHECKS
#define FND_THREAD_CHECKS_NAMESPACE thread_checked
#else
#define FND_THREAD_CHECKS_NAMESPACE thread_unchecked
#endif
