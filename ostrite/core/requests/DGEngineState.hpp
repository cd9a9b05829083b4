#pragma once
// The engine state that requests consult: whether the engine is shutting
// down. The engine's facade installs its test at start-up; until then (and
// in tests that install none) the engine is not shutting down.
// Threads: the test is stored and read atomically; it must be callable from
// any thread.

/// Answers whether the engine has started shutting down.
using DGShuttingDownTest = bool (*)();

/// Installs the test (null: never shutting down).
void DGSetShuttingDownTest(DGShuttingDownTest test) noexcept;
/// The installed test's answer; false without one.
bool DGEngineIsShuttingDown() noexcept;
