#include "corwick/base/XTPerfToken.hpp"

#include <atomic>

namespace {

// Relaxed atomics: a plain store and load, without a data race when a hook is
// installed while another thread reads it.
std::atomic<XTNewPerfTokenFunction> sNewHook { nullptr };
std::atomic<XTIncrementPerfTokenRefFunction> sIncrementHook { nullptr };
std::atomic<XTFreePerfTokenFunction> sFreeHook { nullptr };

} // namespace

XTPerfToken_st* newPerfToken()
{
    auto hook = sNewHook.load(std::memory_order_relaxed);
    return hook ? hook() : nullptr;
}

XTPerfToken_st* incrementPerfTokenRef(XTPerfToken_st* token)
{
    auto hook = sIncrementHook.load(std::memory_order_relaxed);
    return hook ? hook(token) : token;
}

void freePerfToken(XTPerfToken_st* token)
{
    if (auto hook = sFreeHook.load(std::memory_order_relaxed))
        hook(token);
}

void setNewPerfTokenFunction(XTNewPerfTokenFunction function)
{
    sNewHook.store(function, std::memory_order_relaxed);
}

void setIncrementPerfTokenRefFunction(XTIncrementPerfTokenRefFunction function)
{
    sIncrementHook.store(function, std::memory_order_relaxed);
}

void setFreePerfTokenFunction(XTFreePerfTokenFunction function)
{
    sFreeHook.store(function, std::memory_order_relaxed);
}
