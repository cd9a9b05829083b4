#pragma once
// The engine state that requests and providers consult: whether the engine
// is shutting down, and the Core Image tile size. The engine's facade
// installs its answers at start-up; until then (and in tests that install
// none) the engine is not shutting down and the tile size is 256.
// Threads: the hooks are stored and read atomically; they must be callable
// from any thread.

#include <cstdint>

/// Answers whether the engine has started shutting down.
using DGShuttingDownTest = bool (*)();

/// Installs the test (null: never shutting down).
void DGSetShuttingDownTest(DGShuttingDownTest test) noexcept;
/// The installed test's answer; false without one.
bool DGEngineIsShuttingDown() noexcept;

/// Answers the Core Image tile size in pixels (0: no tile size).
using DGCITileSizeSource = uint64_t (*)();

/// Installs the source (null: the default of 256).
void DGSetCITileSizeSource(DGCITileSizeSource source) noexcept;
/// The installed source's answer; 256 without one.
uint64_t DGEngineCITileSize() noexcept;
