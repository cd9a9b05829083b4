#pragma once
// Performance tokens: opaque records that an installed profiler makes and that
// messages carry from sender to receiver. The core services hold tokens by
// pointer and never look inside; only the installed hooks know their contents.
// With no hooks installed every token is null.
// Threads: the hooks are process-wide; install them once at start-up, before
// messages flow (installation is a plain store, not a synchronised hand-over).

struct XTPerfToken_st;

using XTNewPerfTokenFunction = XTPerfToken_st* (*)();
using XTIncrementPerfTokenRefFunction = XTPerfToken_st* (*)(XTPerfToken_st* token);
using XTFreePerfTokenFunction = void (*)(XTPerfToken_st* token);

/// The create hook's token, or null without a create hook.
XTPerfToken_st* newPerfToken();
/// The add-reference hook's answer, or the token itself without that hook.
XTPerfToken_st* incrementPerfTokenRef(XTPerfToken_st* token);
/// Hands the token to the free hook; nothing without one.
void freePerfToken(XTPerfToken_st* token);

void setNewPerfTokenFunction(XTNewPerfTokenFunction function);
void setIncrementPerfTokenRefFunction(XTIncrementPerfTokenRefFunction function);
void setFreePerfTokenFunction(XTFreePerfTokenFunction function);
