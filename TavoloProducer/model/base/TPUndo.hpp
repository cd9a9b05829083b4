#pragma once
// One undo registration: a closure over the old value, run on the object
// itself. Nothing is registered without an undo manager (an object outside a
// document, or a document without one); the edit still happens.

#include "fnd/Ref.hpp"
#include "fnd/UndoManager.hpp"

#include <utility>

template<class Target, class Inverse>
void TPRegisterUndo(fnd::UndoManager* undo, Target& target, Inverse inverse)
{
    if (!undo)
        return;
    undo->registerUndo(fnd::Ref<fnd::Object>::retain(&target),
        [inverse = std::move(inverse)](fnd::Object& object) { inverse(static_cast<Target&>(object)); });
}
