// The editable description: setters, the interactive operation, the stack
// edits with their notices, the uniqueness rule and the system version.

#include "ostrite/pipeline/description/DGMutableDescription.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"
#include "ostrite/pipeline/operations/DGOperationMgr.hpp"

#include <atomic>
#include <mutex>

namespace {

// The built-in answer: a version that keeps every old-release branch off.
DGSystemVersion dgMutableDescriptionDefaultVersion() { return DGSystemVersion { 10, 7, 0 }; }

// Built on first use, so a caller running during static initialisation finds it ready, and still
// valid for one running during static destruction.
std::mutex& dgMutableDescriptionVersionLock()
{
    static std::mutex* const lock = new std::mutex(); // never freed
    return *lock;
}

DGMutableDescription::SystemVersionSource sDGMutableDescriptionVersionSource
    = nullptr; // guarded by the lock
int sDGMutableDescriptionBlackPointUnavailable = -1; // -1 not read yet; guarded by the lock

// Works out the answer on the first call and keeps it as 0 or 1 until setSystemVersionSource
// resets it. The source is called with the version lock held and std::mutex is not recursive, so a
// source must not call setSystemVersionSource or setBlackPointCompensation.
bool dgMutableDescriptionBlackPointUnavailable()
{
    std::lock_guard guard(dgMutableDescriptionVersionLock());
    if (sDGMutableDescriptionBlackPointUnavailable < 0) {
        const DGSystemVersion v = sDGMutableDescriptionVersionSource
            ? sDGMutableDescriptionVersionSource()
            : dgMutableDescriptionDefaultVersion();
        // For example, 10.6.1 gives 1, while 10.6.2 and the built-in 10.7.0 give 0.
        sDGMutableDescriptionBlackPointUnavailable
            = (v.major == 10 && v.minor == 6 && v.patch < 2) ? 1 : 0;
    }
    return sDGMutableDescriptionBlackPointUnavailable == 1;
}

} // namespace

FND_DEFINE_CLASS(DGMutableDescription)

fnd::Ref<DGMutableDescription> DGMutableDescription::create() { return createWithOperations({}); }

fnd::Ref<DGMutableDescription> DGMutableDescription::createWithOperations(
    const std::vector<fnd::Ref<DGOperation>>& operations)
{
    auto description = fnd::Ref<DGMutableDescription>::adopt(new DGMutableDescription());
    // On failure the local reference is dropped on return, so the caller gets null and not a
    // half-initialised description.
    if (!description->initWithOperations(operations))
        return nullptr;
    return description;
}

void DGMutableDescription::setSystemVersionSource(SystemVersionSource source)
{
    std::lock_guard guard(dgMutableDescriptionVersionLock());
    sDGMutableDescriptionVersionSource = source;
    // Reset in the same locked section as the source, so the next query asks the new one. Flags
    // that descriptions have already stored are not worked out again.
    sDGMutableDescriptionBlackPointUnavailable = -1;
}

void DGMutableDescription::setColorSpaceName(const fnd::String& name)
{
    std::lock_guard guard(data_->lock);
    data_->colorSpaceName = name;
}

void DGMutableDescription::setBlackPointCompensation(bool compensate)
{
    // Availability is applied when the flag is set, not when it is read. Passing false
    // short-circuits, so the version source is not consulted.
    data_->blackPointCompensation.store(compensate && !dgMutableDescriptionBlackPointUnavailable());
}

void DGMutableDescription::setDelegate(DGDescriptionDelegate* delegate)
{
    std::lock_guard guard(data_->lock);
    data_->delegate = delegate;
}

void DGMutableDescription::setSessionDelegate(const fnd::Ref<fnd::Object>& sessionDelegate)
{
    // Declared outside the locked block because dropping the last reference runs the old
    // delegate's destructor, which may call back into this description.
    fnd::Ref<fnd::Object> previous;
    {
        std::lock_guard guard(data_->lock);
        previous = std::move(data_->sessionDelegate);
        data_->sessionDelegate = sessionDelegate;
    }
    // The previous one is released here, outside the lock.
}

void DGMutableDescription::setInteractiveOperation(DGOperation* operation)
{
    fnd::Ref<DGOperation> current = interactiveOperation();
    // Must happen before the lock below is taken, since setInteractive comes back into this
    // method. That nested call clears the field and so skips this branch, which ends the
    // recursion. Setting the same operation again tells it nothing.
    if (current && operation && current.get() != operation)
        current->setInteractive(false); // clears the field through this method
    fnd::Ref<DGOperation> previous;
    {
        std::lock_guard guard(data_->lock);
        previous = std::move(data_->interactiveOperation);
        data_->interactiveOperation = fnd::Ref<DGOperation>::retain(operation);
    }
}

void DGMutableDescription::changeRotation(uint32_t degrees)
{
    // Stored before the notices, so a delegate that reads the rotation gets the new value. The old
    // value is not compared, so setting the same rotation again still notifies.
    setRotation(degrees);
    const Receivers r = receivers();
    if (r.delegate)
        r.delegate->dgDescriptionDidChangeRotation(this);
    if (r.session)
        r.session->dgDescriptionDidChangeRotation(this);
}

void DGMutableDescription::notifyInserted(DGOperation* operation, int32_t index)
{
    const Receivers r = receivers();
    if (r.delegate)
        r.delegate->dgDescriptionDidInsertOperationAtIndex(this, operation, index);
    if (r.session)
        r.session->dgDescriptionDidInsertOperationAtIndex(this, operation, index);
}

// Uniqueness is not checked here; the methods that take an identifier apply that rule before
// calling in.
void DGMutableDescription::addOperation(const fnd::Ref<DGOperation>& operation)
{
    if (!operation)
        return;
    // Only the owner's thread edits the stack, so the size read without the lock still holds at
    // the push below.
    const auto index = static_cast<int32_t>(data_->operations.size());
    // The back pointer and index are set before the push, so a thread that copies the stack under
    // the lock never finds the operation without them.
    operation->setRenderDescription(this);
    operation->setDescriptionIndex(index);
    {
        std::lock_guard guard(data_->lock);
        data_->operations.push_back(operation);
    }
    notifyInserted(operation.get(), index);
}

void DGMutableDescription::insertOperationAtIndex(
    const fnd::Ref<DGOperation>& operation, uint64_t index)
{
    if (!operation)
        return;
    size_t at = 0;
    {
        std::lock_guard guard(data_->lock);
        std::vector<fnd::Ref<DGOperation>>& stack = data_->operations;
        // Clamps the position: with three operations, index 1 stays 1 and index 10 becomes 3, an
        // append.
        at = index < stack.size() ? static_cast<size_t>(index) : stack.size();
        operation->setRenderDescription(this);
        stack.insert(stack.begin() + static_cast<std::ptrdiff_t>(at), operation);
        // Renumbers the new operation and those it shifted. Inserting at 1 into a stack of three
        // gives 1 to the new one and 2 and 3 to the two after it.
        for (size_t i = at; i < stack.size(); ++i)
            stack[i]->setDescriptionIndex(static_cast<int32_t>(i));
    }
    // Reports the clamped position, not the index that was asked for.
    notifyInserted(operation.get(), static_cast<int32_t>(at));
    if (operation->rawOperationType() == kDGRawOperationDecode) {
        const Receivers r = receivers();
        if (r.session)
            r.session->dgDescriptionOperationChangedRequiresRAWReconstruction(
                this, operation.get(), true);
    }
}

bool DGMutableDescription::_isUniqueOperation(const DGOperation& operation)
{
    return operation.rawOperationType() != kDGRawOperationNone
        || operation.geometryOperationType() != kDGGeometryOperationNone;
}

// A match in either type is enough to refuse. The comparisons with None matter: without them, two
// geometry operations that both lack a RAW type would count as duplicates.
bool DGMutableDescription::_checkForUniqueOperation(const DGOperation& operation) const
{
    if (!_isUniqueOperation(operation))
        return true;
    const int32_t raw = operation.rawOperationType();
    const int32_t geometry = operation.geometryOperationType();
    for (const fnd::Ref<DGOperation>& other : operations()) {
        if (other.get() == &operation)
            return false;
        if (raw != kDGRawOperationNone && other->rawOperationType() == raw)
            return false;
        if (geometry != kDGGeometryOperationNone && other->geometryOperationType() == geometry)
            return false;
    }
    return true;
}

fnd::Ref<DGOperation> DGMutableDescription::addOperationWithIdentifier(
    const fnd::String& identifier)
{
    // The operation is made first because its types can only be asked of an instance; it is
    // dropped again if an existing one is returned.
    fnd::Ref<DGOperation> made
        = DGOperationMgr::sharedInstance().operationWithIdentifier(identifier);
    if (!made)
        return nullptr;
    if (_isUniqueOperation(*made)) {
        if (fnd::Ref<DGOperation> existing = firstOperationWithIdentifier(identifier))
            return existing;
    }
    addOperation(made);
    return made;
}

fnd::Ref<DGOperation> DGMutableDescription::insertOperationWithIdentifierAtIndex(
    const fnd::String& identifier, uint64_t index)
{
    fnd::Ref<DGOperation> made
        = DGOperationMgr::sharedInstance().operationWithIdentifier(identifier);
    if (!made)
        return nullptr;
    if (_isUniqueOperation(*made)) {
        // The existing operation is found by identifier and stays where it is: the index is
        // ignored and no notice is sent.
        if (fnd::Ref<DGOperation> existing = firstOperationWithIdentifier(identifier))
            return existing;
    }
    insertOperationAtIndex(made, index);
    return made;
}

void DGMutableDescription::removeOperationAtIndex(uint64_t index)
{
    // Keeps the operation alive after the erase, so the delegates can still be handed it; it is
    // released when the method returns.
    fnd::Ref<DGOperation> removed;
    {
        std::lock_guard guard(data_->lock);
        std::vector<fnd::Ref<DGOperation>>& stack = data_->operations;
        if (index >= stack.size())
            return;
        removed = stack[index];
        removed->setRenderDescription(nullptr);
        removed->setDescriptionIndex(kDGNotFoundIndex);
        stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(index));
        // The operations after the gap move down by one. Removing index 1 from a stack of four
        // turns the old 2 and 3 into 1 and 2.
        for (size_t i = static_cast<size_t>(index); i < stack.size(); ++i)
            stack[i]->setDescriptionIndex(static_cast<int32_t>(i));
    }
    const Receivers r = receivers();
    if (r.delegate)
        r.delegate->dgDescriptionDidRemoveOperationFromIndex(
            this, removed.get(), static_cast<int32_t>(index));
    if (r.session)
        r.session->dgDescriptionDidRemoveOperationFromIndex(
            this, removed.get(), static_cast<int32_t>(index));
}

void DGMutableDescription::removeOperation(DGOperation* operation)
{
    const int64_t index = indexOfOperation(operation);
    if (index != kDGNotFoundIndex)
        removeOperationAtIndex(static_cast<uint64_t>(index));
}

void DGMutableDescription::updateOperationAtIndexFromDescription(
    uint64_t index, const DGDescription& other)
{
    fnd::Ref<DGOperation> source = other.operationAtIndex(index);
    if (!source || index >= operationCount())
        return;
    fnd::Ref<DGOperation> copied = source->copyOperation();
    if (!copied)
        return;
    // The copy is set up completely before the swap, so a reader taking the stack under the lock
    // sees either the old operation or the finished copy.
    copied->setEnabled(source->isEnabled());
    copied->setRenderDescription(this);
    copied->setDescriptionIndex(static_cast<int32_t>(index));
    // Asked before the lock is taken, so the call into the other description is made without
    // holding this one's lock.
    const bool wasInteractive = other.interactiveOperation().get() == source.get();
    // Both references outlive the locked block, so the old operations are released after the lock
    // is dropped.
    fnd::Ref<DGOperation> replaced;
    fnd::Ref<DGOperation> previousInteractive;
    {
        std::lock_guard guard(data_->lock);
        // The bound is tested again under the lock, right before the vector is indexed.
        if (index >= data_->operations.size())
            return;
        replaced = std::move(data_->operations[index]);
        data_->operations[index] = copied;
        if (wasInteractive) {
            // The field is swapped directly and not through setInteractiveOperation, so the
            // previous interactive operation is not told.
            previousInteractive = std::move(data_->interactiveOperation);
            data_->interactiveOperation = copied;
        }
    }
    // Detached only if it still points here; an operation that has since been attached to another
    // description keeps that link.
    if (replaced && replaced->renderDescription() == this)
        replaced->setRenderDescription(nullptr);
}
