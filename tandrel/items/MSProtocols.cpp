/*
 * Holds the destructors of the protocol classes and finds out at run time whether a container is
 * also the store of its children.
 */
#include "tandrel/items/MSProtocols.hpp"

MSItemProtocol::~MSItemProtocol() = default;
MSContainerProtocol::~MSContainerProtocol() = default;
MSMediaProtocol::~MSMediaProtocol() = default;
MSContainerContentsDelegateProtocol::~MSContainerContentsDelegateProtocol() = default;
MSConflictDelegateProtocol::~MSConflictDelegateProtocol() = default;
MSProgressDelegateProtocol::~MSProgressDelegateProtocol() = default;
MSErrorDelegateProtocol::~MSErrorDelegateProtocol() = default;
MSClientDelegateProtocol::~MSClientDelegateProtocol() = default;

MSContainerContentsDelegateProtocol* MSContainerProtocol::contentsDelegate()
{
    // A cast across to a sibling base looks at the object's real class, so a subclass that derives
    // from both needs no override; otherwise the result is null.
    return dynamic_cast<MSContainerContentsDelegateProtocol*>(this);
}
