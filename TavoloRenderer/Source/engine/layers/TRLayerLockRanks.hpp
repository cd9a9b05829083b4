#pragma once
// The ranks of the layer tree's leaf locks (fnd/LockRank.hpp). Each guards
// a few fields and is held for no more than reading or writing them: nothing
// else is taken under it. They are taken inside the layer pass, which holds
// the montage's lock and may hold model monitors (20000-20400), so they rank
// after the model's locks, at the top of its band and before the engine's.
// Errors: none (constants).
// Threads: constants; share freely.

#include "fnd/LockRank.hpp"

/// TRLayerEffect: the accumulated picture and its stamp.
inline constexpr fnd::LockRank kTRLayerAccumulatedImageRank { 29920, "TRLayerEffect accumulated picture" };
/// TRLayerEffect: the editing fields (targeted and edited element, text renderers).
inline constexpr fnd::LockRank kTRLayerEditingFieldsRank { 29930, "TRLayerEffect editing fields" };
/// TRLayerSerializer: the table of picture requests.
inline constexpr fnd::LockRank kTRSerializerRequestsRank { 29940, "TRLayerSerializer picture requests" };
/// TRLayerSerializer: the monotonic clock of twin deadlines (a test may replace it).
inline constexpr fnd::LockRank kTRTwinDeadlineClockRank { 29950, "TRLayerSerializer twin deadline clock" };
