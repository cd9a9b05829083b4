#pragma once
// What the authoring steps share about the host's optional questions and
// answers: whether a question is implemented, learned from its first answer
// (an empty answer means "not implemented") and kept for one call, so a
// question found missing is not asked again; and a host transition made fit
// for the container it goes to.
// Threads: the caller's; the state belongs to one call.

#include "TavoloProducer/model/transitions/TPTransition.hpp"

#include <optional>
#include <utility>

class TPEffectContainer;

enum class TPDelegateImplemented { Unknown, Yes, No };

/// Asks `question` unless it is known not to be implemented, and learns from
/// the answer whether it is.
template <class Question>
auto askDelegate(TPDelegateImplemented& state, Question&& question) -> decltype(question())
{
    if (state == TPDelegateImplemented::No)
        return std::nullopt;
    auto answer = std::forward<Question>(question)();
    if (answer)
        state = TPDelegateImplemented::Yes;
    else if (state == TPDelegateImplemented::Unknown)
        state = TPDelegateImplemented::No;
    return answer;
}

/// `transition` as `container` may take it: a transition has one container,
/// so one that another container holds (a host may hand out one object for
/// several) comes back as a copy. Null stays null.
fnd::Ref<TPTransition> TPTransitionForContainer(
    const fnd::Ref<TPTransition>& transition, const TPEffectContainer& container);
