// Test support: queued menu choices (see MenuChoice.hpp).

#include "platform/appkit/testing/MenuChoice.hpp"

#include "appkit/Menu.hpp"

namespace appkit::testing {

void chooseMenuItem(const fnd::String& title) { MenuTracking::enqueueChoice(title); }
void chooseMenuItemAtIndex(long index) { MenuTracking::enqueueChoice(index); }
size_t pendingMenuChoices() { return MenuTracking::queuedChoiceCount(); }
void clearMenuChoices() { MenuTracking::clearQueuedChoices(); }

} // namespace appkit::testing
