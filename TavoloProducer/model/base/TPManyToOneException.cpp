/*
 * Supplies the reason text for each child kind and raises the one-parent exception with it.
 * TPCheckOneParent ends in TPRaiseManyToOne when both parents are set, and TPEffectContainer also
 * calls the raise directly for a transition or playlist that already has an owner. No state is
 * kept here, and the returned views point at string literals, so they stay valid after the call.
 */
#include "TavoloProducer/model/base/TPManyToOneException.hpp"

#include "fnd/String.hpp"

std::string_view TPManyToOneReason(TPChildKind kind) noexcept
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a kind added without a text.
    switch (kind) {
    case TPChildKind::Layer:
        return "A layer may one have one parent.  Please remove it first.  This is unsupported.";
    case TPChildKind::EffectContainer:
        return "An effect container may one have one parent.  Please remove it first.  This is unsupported.";
    case TPChildKind::Effect:
        return "An effect may one have one parent.  Please remove it first.  This is unsupported.";
    case TPChildKind::Transition:
        return "A transition may one have one parent.  Please remove it first.  This is unsupported.";
    case TPChildKind::Filter:
        return "A filter may one have one parent.  Please remove it first.  This is unsupported.";
    case TPChildKind::Slide:
        return "A slide may one have one parent.  Please remove it first.  This is unsupported.";
    case TPChildKind::Text:
        return "A text may one have one parent.  Please remove it first.  This is unsupported.";
    case TPChildKind::Playlist:
        return "A playlist may one have one parent.  Please remove it first.  This is unsupported.";
    case TPChildKind::Song:
        return "A song may one have one parent.  Please remove it first.  This is unsupported.";
    case TPChildKind::AnimationPath:
        return "A animation path may one have one parent.  Please remove it first.  This is unsupported.";
    case TPChildKind::Keyframe:
        return "A keyframe  may one have one parent.  Please remove it first.  This is unsupported.";
    }
    // Reached only by a value outside the listed kinds; the exception is then still raised, with
    // an empty reason.
    return "";
}

void TPRaiseManyToOne(TPChildKind kind)
{
    fnd::raise(kTPManyToOneException, fnd::String(TPManyToOneReason(kind)));
}
