#pragma once
// A host of the producer's tests: a new document with its own undo manager,
// closed (actions cleared, emptied) when the test ends.

#include "TavoloProducer/document/document/TPDocument.hpp"

#include "fnd/UndoManager.hpp"

struct ProducerTestHost {
    fnd::Ref<fnd::UndoManager> undo = fnd::UndoManager::create();
    fnd::Ref<TPDocument> doc = TPDocument::document();
    ProducerTestHost() { doc->setUndoManager(undo); }
    ~ProducerTestHost() { doc->close(); }
};

#include "TavoloProducer/model/containers/TPEffectContainer.hpp"

/// Gives `container` a dissolve of `seconds` as its outgoing transition (none for 0).
inline void giveOutroTransition(TPEffectContainer& container, double seconds)
{
    if (seconds <= 0) {
        container.setTransition(nullptr);
        return;
    }
    auto transition = TPTransition::transitionWithTransitionID(fnd::String("Dissolve"));
    transition->setDuration(seconds);
    container.setTransition(transition);
}
