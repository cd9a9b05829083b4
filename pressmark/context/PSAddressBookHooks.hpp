#pragma once
// Where the address-book bridge joins the order flow: it registers the maker
// of the pages' "addressBook" script object, what a dropped business card
// does, and what the page's request for the user's own card does. The order
// coordinator calls the hooks; without a registration the pages get no
// "addressBook" object and the two requests do nothing.
// Ownership: the hooks are copied.
// Threads: registered once at start-up; called on the main thread.

#include "web/ScriptObject.hpp"

#include "fnd/Object.hpp"
#include "fnd/URL.hpp"

#include <functional>

class PSOrderCoordinator;

struct PSAddressBookHooks {
    /// Makes the "addressBook" object of a new page for the coordinator.
    std::function<fnd::Ref<web::ScriptObject>(PSOrderCoordinator&)> makeScriptObject;
    /// A ".vcf" file dropped on the page (its failed load's URL).
    std::function<void(PSOrderCoordinator&, const fnd::URL&)> handleDroppedCard;
    /// The page asks for the user's own address card (loadAddressBook).
    std::function<void(PSOrderCoordinator&)> loadAddressBook;

    /// Installs the hooks (empty hooks remove them).
    static void install(PSAddressBookHooks hooks);
    static PSAddressBookHooks installed();
};
