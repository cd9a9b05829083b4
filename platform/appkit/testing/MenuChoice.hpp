#pragma once
// Test support: queues the item the next menu that shows will choose (by
// title or index), served by the kit's default menu tracking. A choice not
// found in that menu chooses nothing.
// Threads: the main thread.

#include "fnd/String.hpp"

#include <cstddef>

namespace appkit::testing {

void chooseMenuItem(const fnd::String& title);
void chooseMenuItemAtIndex(long index);
/// Choices still queued (0 after every menu that was meant to show did).
size_t pendingMenuChoices();
void clearMenuChoices();

} // namespace appkit::testing
