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
