#pragma once
// The process-wide kernel slot of a filter class: one slot per class `T`
// (and per kernel text `Text` where a class compiles several texts).
// Threads: the slot itself serialises its filling (DGKernelSlot).

#include "ostrite/filters/base/DGKernelSlot.hpp"

template <class T, int Text = 0> DGKernelSlot& DGClassKernelSlot()
{
    static DGKernelSlot slot;
    return slot;
}
