#pragma once
// The one-parent rule of the producer tree: a child that already has a parent
// cannot be given a second one. The parent setters raise "ManyToOneException"
// (an fnd::Exception without user information) before storing anything.

#include "fnd/Exception.hpp"

#include <string_view>

inline constexpr std::string_view kTPManyToOneException = "ManyToOneException";

/// The kinds of child, each with its own reason text.
enum class TPChildKind { Layer, EffectContainer, Effect, Transition, Filter, Slide, Text, Playlist, Song, AnimationPath, Keyframe };

/// The reason text of the one-parent exception for `kind`.
std::string_view TPManyToOneReason(TPChildKind kind) noexcept;

/// Raises "ManyToOneException" with the reason of `kind`.
[[noreturn]] void TPRaiseManyToOne(TPChildKind kind);

/// The parent setters' check: raises when the child has a parent and a new
/// one (not none) is given; setting none always passes.
inline void TPCheckOneParent(const void* currentParent, const void* newParent, TPChildKind kind)
{
    if (currentParent && newParent)
        TPRaiseManyToOne(kind);
}
