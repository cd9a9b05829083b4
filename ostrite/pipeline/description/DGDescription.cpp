// The adjustment description: creation, copies, stack reads and searches,
// derived descriptions, change notifications and the text forms. The
// geometry is in DGDescriptionGeometry.cpp.

#include "ostrite/pipeline/description/DGDescription.hpp"

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"

namespace {

// One input value of the compact text, with the separators escaped so that
// no value can pass for a separator or for the missing-value mark.
void dgDescriptionAppendEscaped(std::string& out, std::string_view text)
{
    for (char c : text) {
        // The backslash is escaped too. Otherwise a value ending in a backslash, followed by a
        // real separator, would read like an escaped separator. The value a,b=c comes out as
        // a\,b\=c.
        if (c == '\\' || c == ',' || c == '=')
            out.push_back('\\');
        out.push_back(c);
    }
}

} // namespace

FND_DEFINE_CLASS(DGDescription)

DGDescription::DGDescription()
    : data_(std::make_unique<Data>())
{
}

DGDescription::~DGDescription()
{
    // Operations hold a plain back pointer to their description and may outlive it, since
    // operations() hands out references to them. The pointer is cleared only where it still names
    // this object; an operation that has since been given to another description keeps its new
    // one.
    for (const fnd::Ref<DGOperation>& operation : data_->operations) {
        if (operation->renderDescription() == this)
            operation->setRenderDescription(nullptr);
    }
}

bool DGDescription::initWithOperations(const std::vector<fnd::Ref<DGOperation>>& operations)
{
    // The stack is built from copies, so setting the back pointer and index here leaves the
    // caller's operations, and any description they belong to, untouched. The new stack is
    // complete before it is installed under the lock.
    std::vector<fnd::Ref<DGOperation>> copies;
    copies.reserve(operations.size());
    for (const fnd::Ref<DGOperation>& operation : operations) {
        if (!operation)
            continue;
        fnd::Ref<DGOperation> copied = operation->copyOperation();
        if (!copied)
            continue;
        copied->setRenderDescription(this);
        // The index counts the copies kept, not the positions in the input, so skipped entries
        // leave no gaps: the input A, null, B gives A index 0 and B index 1.
        copied->setDescriptionIndex(static_cast<int32_t>(copies.size()));
        copies.push_back(std::move(copied));
    }
    std::lock_guard guard(data_->lock);
    data_->operations = std::move(copies);
    return true;
}

fnd::Ref<DGDescription> DGDescription::create() { return createWithOperations({}); }

fnd::Ref<DGDescription> DGDescription::createWithOperations(
    const std::vector<fnd::Ref<DGOperation>>& operations)
{
    auto description = fnd::Ref<DGDescription>::adopt(new DGDescription());
    if (!description->initWithOperations(operations))
        return nullptr;
    return description;
}

void DGDescription::copySettingsInto(DGDescription& target, bool mutableCopy) const
{
    // An editable target is filled through its setters and also receives the interactive
    // operation. Any other target has its fields written directly and gets none. A setting added
    // to the class has to be added to both branches.
    if (auto* editable = mutableCopy ? dynamic_cast<DGMutableDescription*>(&target) : nullptr) {
        editable->setRotation(rotation());
        editable->setRenderPipelineVersion(renderPipelineVersion());
        editable->setPreserveHueGamut(preserveHueGamut());
        editable->setBlackPointCompensation(blackPointCompensation());
        editable->setColorRenderingIntent(colorRenderingIntent());
        editable->setColorSpaceName(colorSpaceName());
        if (fnd::Ref<DGOperation> interactive = interactiveOperation()) {
            // The interactive operation is carried over by position, not by pointer: if it is at
            // index 2 here, whatever the target holds at index 2 is chosen. This relies on both
            // stacks having the same order and length.
            const int64_t index = indexOfOperation(interactive.get());
            if (index != kDGNotFoundIndex)
                editable->setInteractiveOperation(
                    editable->operationAtIndex(static_cast<uint64_t>(index)).get());
        }
        return;
    }
    target.data_->rotation.store(rotation());
    target.data_->renderPipelineVersion.store(renderPipelineVersion());
    target.data_->preserveHueGamut.store(preserveHueGamut());
    target.data_->blackPointCompensation.store(blackPointCompensation());
    target.data_->colorRenderingIntent.store(colorRenderingIntent());
    // The name is read before the target's lock is taken, because colorSpaceName() takes this
    // object's own lock. The two locks are thus not held together here, and no lock order between
    // descriptions is needed.
    fnd::String name = colorSpaceName();
    std::lock_guard guard(target.data_->lock);
    target.data_->colorSpaceName = name;
}

fnd::Ref<DGDescription> DGDescription::copyDescription() const
{
    // The operations are copied again by initWithOperations, so the result shares none with this
    // object. Neither delegate is carried over, so changes in the copy do not reach this
    // description's receivers.
    fnd::Ref<DGDescription> copied = createWithOperations(operations());
    if (copied)
        copySettingsInto(*copied, false);
    return copied;
}

fnd::Ref<DGMutableDescription> DGDescription::mutableCopyDescription() const
{
    fnd::Ref<DGMutableDescription> copied
        = DGMutableDescription::createWithOperations(operations());
    if (copied)
        copySettingsInto(*copied, true);
    return copied;
}

fnd::Ref<fnd::Object> DGDescription::copy() const { return copyDescription(); }

fnd::Ref<fnd::Object> DGDescription::mutableCopy() const { return mutableCopyDescription(); }

fnd::String DGDescription::colorSpaceName() const
{
    std::lock_guard guard(data_->lock);
    return data_->colorSpaceName;
}

std::vector<fnd::Ref<DGOperation>> DGDescription::operations() const
{
    // Returns a copy of the vector. Callers can walk it without the lock, and the references in it
    // keep the operations alive even if the stack is changed meanwhile; the operations themselves
    // are shared, not copied.
    std::lock_guard guard(data_->lock);
    return data_->operations;
}

uint64_t DGDescription::operationCount() const
{
    std::lock_guard guard(data_->lock);
    return data_->operations.size();
}

fnd::Ref<DGOperation> DGDescription::operationAtIndex(uint64_t index) const
{
    std::lock_guard guard(data_->lock);
    // An index past the end gives null rather than an error, and copySettingsInto hands such a
    // result straight on.
    return index < data_->operations.size() ? data_->operations[index] : nullptr;
}

int64_t DGDescription::indexOfOperation(const DGOperation* operation) const
{
    std::lock_guard guard(data_->lock);
    for (size_t i = 0; i < data_->operations.size(); ++i) {
        // Compares by address, so a copy of an operation in the stack is not found, even with
        // equal settings.
        if (data_->operations[i].get() == operation)
            return static_cast<int64_t>(i);
    }
    return kDGNotFoundIndex;
}

fnd::Ref<DGOperation> DGDescription::interactiveOperation() const
{
    std::lock_guard guard(data_->lock);
    return data_->interactiveOperation;
}

DGDescriptionDelegate* DGDescription::delegate() const
{
    // The lock protects only the reading of the pointer. The result is not retained; notifications
    // go through receivers(), which retains the object where it can.
    std::lock_guard guard(data_->lock);
    return data_->delegate;
}

fnd::Ref<fnd::Object> DGDescription::sessionDelegate() const
{
    std::lock_guard guard(data_->lock);
    return data_->sessionDelegate;
}

// Searches: the stack is taken under the lock, the operations asked outside it.

bool DGDescription::containsOperationWithIdentifier(const fnd::String& identifier) const
{
    return static_cast<bool>(firstOperationWithIdentifier(identifier));
}

int32_t DGDescription::firstIndexOfOperationWithIdentifier(const fnd::String& identifier) const
{
    // Gives the index stored in the operation, not one counted here, so it is right only while
    // each stored index is kept in step with the stack.
    fnd::Ref<DGOperation> found = firstOperationWithIdentifier(identifier);
    return found ? found->descriptionIndex() : kDGNotFoundIndex;
}

fnd::Ref<DGOperation> DGDescription::firstOperationWithIdentifier(
    const fnd::String& identifier) const
{
    for (const fnd::Ref<DGOperation>& operation : operations()) {
        if (operation->identifier() == identifier)
            return operation;
    }
    return nullptr;
}

fnd::Ref<DGOperation> DGDescription::lastOperationWithIdentifier(
    const fnd::String& identifier) const
{
    // The snapshot needs a name: each call of operations() returns a new vector, and rbegin and
    // rend must come from the same one.
    const std::vector<fnd::Ref<DGOperation>> stack = operations();
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        if ((*it)->identifier() == identifier)
            return *it;
    }
    return nullptr;
}

bool DGDescription::isForRawImage() const
{
    // Only the first operation counts, and it must be enabled. A decode that is disabled, or that
    // stands at index 1, does not make this a raw image.
    const std::vector<fnd::Ref<DGOperation>> stack = operations();
    return !stack.empty() && stack.front()->rawOperationType() == kDGRawOperationDecode
        && stack.front()->isEnabled();
}

bool DGDescription::isGeometryPresent() const
{
    for (const fnd::Ref<DGOperation>& operation : operations()) {
        const int32_t type = operation->geometryOperationType();
        if (operation->isEnabled()
            && (type == kDGGeometryOperationCrop || type == kDGGeometryOperationStraighten))
            return true;
    }
    return false;
}

fnd::Ref<DGMutableDescription> DGDescription::newProxyRenderDescriptionWithGeometry() const
{
    // Each match overwrites the one before, so the last enabled crop and the last enabled
    // straighten win.
    fnd::Ref<DGOperation> crop;
    fnd::Ref<DGOperation> straighten;
    for (const fnd::Ref<DGOperation>& operation : operations()) {
        if (!operation->isEnabled())
            continue;
        if (operation->geometryOperationType() == kDGGeometryOperationCrop)
            crop = operation;
        else if (operation->geometryOperationType() == kDGGeometryOperationStraighten)
            straighten = operation;
    }
    if (!crop && !straighten)
        return nullptr;
    // The crop goes in first whatever the order in the stack: straighten, crop A, crop B gives
    // crop B, straighten.
    std::vector<fnd::Ref<DGOperation>> kept;
    if (crop)
        kept.push_back(crop);
    if (straighten)
        kept.push_back(straighten);
    fnd::Ref<DGMutableDescription> proxy = DGMutableDescription::createWithOperations(kept);
    // Of the settings only the pipeline version is passed on; rotation and the colour settings are
    // not set here.
    if (proxy)
        proxy->setRenderPipelineVersion(renderPipelineVersion());
    return proxy;
}

fnd::Ref<DGMutableDescription> DGDescription::newOriginalRenderDescription() const
{
    fnd::Ref<DGMutableDescription> original = DGMutableDescription::create();
    if (!original)
        return nullptr;
    // The result starts from an empty description and takes over just the rotation and a raw
    // decode. Without a decode in the stack it holds the rotation alone.
    original->setRotation(rotation());
    if (fnd::Ref<DGOperation> decode
        = firstOperationWithIdentifier(kDGOperationIdentifier_RawDecode)) {
        // The defaults are set on a copy, so the decode in this description keeps its settings.
        // The search does not look at isEnabled, so a disabled decode is taken as well.
        if (fnd::Ref<DGOperation> copied = decode->copyOperation()) {
            copied->setDefaults();
            original->addOperation(copied);
        }
    }
    return original;
}

// Notifications

DGDescription::Receivers DGDescription::receivers() const
{
    // Collects both receivers under one lock, so that the callbacks can run after it is released,
    // even if a receiver is replaced in between. The references in the result keep the objects
    // alive during the calls. A delegate that is not an fnd::Object can't be retained, so its
    // owner must keep it alive.
    Receivers r;
    std::lock_guard guard(data_->lock);
    r.delegate = data_->delegate;
    if (auto* object = dynamic_cast<fnd::Object*>(data_->delegate))
        r.delegateObject = fnd::Ref<fnd::Object>::retain(object);
    r.sessionObject = data_->sessionDelegate;
    // A session object that does not implement the delegate interface gives null here and is not
    // notified.
    r.session = dynamic_cast<DGDescriptionDelegate*>(r.sessionObject.get());
    return r;
}

void DGDescription::operationChanged(DGOperation* operation) { operationChanged(operation, false); }

void DGDescription::operationChanged(DGOperation* operation, bool requiresRAWReconstruction)
{
    // The callbacks run with the lock released, so a receiver may call back into this description.
    // The delegate is told before the session, and an object set as both is told twice.
    const Receivers r = receivers();
    if (r.delegate)
        r.delegate->dgDescriptionOperationChangedRequiresRAWReconstruction(
            this, operation, requiresRAWReconstruction);
    if (r.session)
        r.session->dgDescriptionOperationChangedRequiresRAWReconstruction(
            this, operation, requiresRAWReconstruction);
}

void DGDescription::operationChangedForMasterDirtyRect(DGOperation* operation, DGRect_st rect)
{
    const Receivers r = receivers();
    // A rectangle with no width or no height counts as no region: 0 x 40 sends the plain change
    // message.
    const bool hasRegion = rect.size.width != 0 && rect.size.height != 0;
    for (DGDescriptionDelegate* receiver : { r.delegate, r.session }) {
        if (!receiver)
            continue;
        if (hasRegion)
            receiver->dgDescriptionOperationChangedRegion(this, operation, &rect);
        else
            receiver->dgDescriptionOperationChanged(this, operation);
    }
}

// The base class ignores the request, which leaves the stored interactive operation as it is.
void DGDescription::setInteractiveOperation(DGOperation*) { }

// Text forms

char DGDescription::intentLetter(int32_t intent) noexcept
{
    // Values outside 1 to 4, including 0, share the letter D, so the text forms can't tell them
    // apart.
    switch (intent) {
    case 1:
        return 'A';
    case 2:
        return 'R';
    case 3:
        return 'P';
    case 4:
        return 'S';
    default:
        return 'D';
    }
}

fnd::String DGDescription::description() const
{
    std::vector<fnd::Value> listed;
    for (const fnd::Ref<DGOperation>& operation : operations())
        listed.emplace_back(operation);
    return fnd::String::format(
        "DGDescription %p: rot=%d, del=%p, hue=%c, ver=%d, bpc=%c, intent=%c\n%@",
        static_cast<const void*>(this), rotation(), static_cast<const void*>(delegate()),
        preserveHueGamut() ? 'Y' : 'N', renderPipelineVersion(),
        blackPointCompensation() ? 'Y' : 'N', intentLetter(colorRenderingIntent()),
        fnd::Array::create(std::move(listed)));
}

fnd::String DGDescription::descriptionWithPrefix(const fnd::String& prefix) const
{
    const std::vector<fnd::Ref<DGOperation>> stack = operations();
    // Nested text is indented two tabs deeper, and each operation gets the longer prefix so that
    // it can indent its own lines to match.
    const fnd::String inner = prefix + "\t\t";
    fnd::String body = fnd::String::format("Operations: %qu", static_cast<uint64_t>(stack.size()));
    for (size_t i = 0; i < stack.size(); ++i)
        body = body
            + fnd::String::format("\n%@%qu:\n%@", inner, static_cast<uint64_t>(i),
                stack[i]->descriptionWithPrefix(inner));
    return fnd::String::format(
        "%@<DGDescription:%p %@>", prefix, static_cast<const void*>(this), body);
}

fnd::String DGDescription::concatenatedOperationDataAsString() const
{
    // The text starts with six settings, then adds each enabled operation's identifier and its
    // key=value pairs, joined by commas. Rotation 0, version 3, hue on, black point off, space
    // sRGB and intent 2 begin it as 0,3,1,0,sRGB,R.
    const std::vector<fnd::Ref<DGOperation>> stack = operations();
    std::string out = fnd::String::format("%u,%d,%d,%d,", rotation(), renderPipelineVersion(),
        preserveHueGamut() ? 1 : 0, blackPointCompensation() ? 1 : 0)
                          .str();
    out += colorSpaceName().utf8();
    out.push_back(',');
    out.push_back(intentLetter(colorRenderingIntent()));
    for (const fnd::Ref<DGOperation>& operation : stack) {
        // Disabled operations leave no trace, so editing the inputs of one does not change the
        // text.
        if (!operation->isEnabled())
            continue;
        out.push_back(',');
        dgDescriptionAppendEscaped(out, operation->identifier().utf8());
        for (const fnd::String& key : operation->inputKeys()) {
            out.push_back(',');
            dgDescriptionAppendEscaped(out, key.utf8());
            out.push_back('=');
            fnd::Value value;
            // A key whose value can't be read is treated as a missing value, so one failing input
            // does not lose the rest of the text.
            try {
                value = operation->valueForKey(key.utf8());
            } catch (const std::exception&) {
                value = fnd::Value();
            }
            if (value.isNil()) {
                // The mark is written without escaping, which sets it apart from a value whose own
                // text is nil.
                out += "nil";
                continue;
            }
            const fnd::String text = value.description();
            // A value whose text is the missing-value mark gets an escape of its own.
            if (text == "nil")
                out += "\\nil";
            else
                dgDescriptionAppendEscaped(out, text.utf8());
        }
    }
    return fnd::String(std::move(out));
}
