/*
 * Builds file requests and resolves the paths they refer to. All creation forms end in
 * createWithSource: path forms first turn paths into XTFile objects, "into" forms set the folder
 * flag afterwards, and copy, move and delete forms only fix the operation code. The source is
 * worked out at each call, through the linked operation if there is one, so the earlier operation
 * needs its final destination before the later one is carried out. Copying and describing use the
 * same getters and see that resolved source.
 */
#include "corwick/files/XTFileOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"

FND_DEFINE_CLASS(XTFileOperation)

fnd::Ref<XTFileOperation> XTFileOperation::createWithSource(const fnd::Ref<XTFile>& source,
    const fnd::Ref<XTFile>& destination, uint32_t operation, const fnd::Ref<fnd::Object>& context)
{
    // Fields not set here keep their member defaults: no options, zero permissions (which the
    // manager reads as "use the default"), no linked operation, and a destination taken as the
    // item's full new path.
    auto made = fnd::Ref<XTFileOperation>::adopt(new XTFileOperation());
    made->source_ = source;
    made->destination_ = destination;
    made->operation_ = operation;
    made->context_ = context;
    return made;
}

fnd::Ref<XTFileOperation> XTFileOperation::createWithSourceIntoDestination(
    const fnd::Ref<XTFile>& source, const fnd::Ref<XTFile>& destination, uint32_t operation,
    const fnd::Ref<fnd::Object>& context)
{
    fnd::Ref<XTFileOperation> made = createWithSource(source, destination, operation, context);
    // The flag changes how the manager reads the destination. For source "/a/x.txt" and
    // destination "/b" the item ends up at "/b/x.txt" instead of becoming "/b".
    made->destinationIsDirectory_ = true;
    return made;
}

// Either path may be nil; the delete form relies on this for its destination.
fnd::Ref<XTFileOperation> XTFileOperation::createWithSourcePath(
    const std::optional<fnd::String>& source, const std::optional<fnd::String>& destination,
    uint32_t operation, const fnd::Ref<fnd::Object>& context)
{
    return createWithSource(
        XTFile::fileWithPath(source), XTFile::fileWithPath(destination), operation, context);
}

fnd::Ref<XTFileOperation> XTFileOperation::createWithSourcePathIntoDestinationPath(
    const std::optional<fnd::String>& source, const std::optional<fnd::String>& destination,
    uint32_t operation, const fnd::Ref<fnd::Object>& context)
{
    return createWithSourceIntoDestination(
        XTFile::fileWithPath(source), XTFile::fileWithPath(destination), operation, context);
}

fnd::Ref<XTFileOperation> XTFileOperation::createCopyWithSource(const fnd::Ref<XTFile>& source,
    const fnd::Ref<XTFile>& destination, const fnd::Ref<fnd::Object>& context)
{
    return createWithSource(source, destination, kXTFMCopyOperation, context);
}

fnd::Ref<XTFileOperation> XTFileOperation::createCopyWithSourceIntoDestination(
    const fnd::Ref<XTFile>& source, const fnd::Ref<XTFile>& destination,
    const fnd::Ref<fnd::Object>& context)
{
    return createWithSourceIntoDestination(source, destination, kXTFMCopyOperation, context);
}

fnd::Ref<XTFileOperation> XTFileOperation::createCopyWithSourcePath(
    const fnd::String& source, const fnd::String& destination, const fnd::Ref<fnd::Object>& context)
{
    return createWithSourcePath(source, destination, kXTFMCopyOperation, context);
}

fnd::Ref<XTFileOperation> XTFileOperation::createCopyWithSourcePathIntoDestinationPath(
    const fnd::String& source, const fnd::String& destination, const fnd::Ref<fnd::Object>& context)
{
    return createWithSourcePathIntoDestinationPath(source, destination, kXTFMCopyOperation, context);
}

// The move code also makes the manager refuse a source that holds a blocked path, which a copy
// does not.
fnd::Ref<XTFileOperation> XTFileOperation::createMoveWithSource(const fnd::Ref<XTFile>& source,
    const fnd::Ref<XTFile>& destination, const fnd::Ref<fnd::Object>& context)
{
    return createWithSource(source, destination, kXTFMMoveOperation, context);
}

fnd::Ref<XTFileOperation> XTFileOperation::createMoveWithSourceIntoDestination(
    const fnd::Ref<XTFile>& source, const fnd::Ref<XTFile>& destination,
    const fnd::Ref<fnd::Object>& context)
{
    return createWithSourceIntoDestination(source, destination, kXTFMMoveOperation, context);
}

fnd::Ref<XTFileOperation> XTFileOperation::createMoveWithSourcePath(
    const fnd::String& source, const fnd::String& destination, const fnd::Ref<fnd::Object>& context)
{
    return createWithSourcePath(source, destination, kXTFMMoveOperation, context);
}

fnd::Ref<XTFileOperation> XTFileOperation::createMoveWithSourcePathIntoDestinationPath(
    const fnd::String& source, const fnd::String& destination, const fnd::Ref<fnd::Object>& context)
{
    return createWithSourcePathIntoDestinationPath(source, destination, kXTFMMoveOperation, context);
}

fnd::Ref<XTFileOperation> XTFileOperation::createDeleteWithSource(
    const fnd::Ref<XTFile>& source, const fnd::Ref<fnd::Object>& context)
{
    return createWithSource(source, nullptr, kXTFMDeleteOperation, context);
}

// The manager uses this form to queue one deletion for each entry of a folder.
fnd::Ref<XTFileOperation> XTFileOperation::createDeleteWithSourcePath(
    const fnd::String& source, const fnd::Ref<fnd::Object>& context)
{
    return createWithSourcePath(source, std::nullopt, kXTFMDeleteOperation, context);
}

fnd::Ref<XTFile> XTFileOperation::source() const
{
    // With a link, the own source is not a fallback: until the earlier operation has a final
    // destination the result is null, and the manager then turns to its default source. Example:
    // after a copy to "/b/x", a delete linked to it works on "/b/x".
    return linkedOperation_ ? linkedOperation_->finalDestination() : source_;
}

namespace {

// Keeps a missing file apart from an empty path: no file gives nil.
std::optional<fnd::String> pathOf(const fnd::Ref<XTFile>& file)
{
    if (!file)
        return std::nullopt;
    return file->path();
}

} // namespace

// Goes through source(), so a linked operation's result shows here; the other path getters read
// their own fields.
std::optional<fnd::String> XTFileOperation::sourcePath() const { return pathOf(source()); }
std::optional<fnd::String> XTFileOperation::destinationPath() const { return pathOf(destination_); }
std::optional<fnd::String> XTFileOperation::finalDestinationPath() const
{
    return pathOf(finalDestination_);
}
std::optional<fnd::String> XTFileOperation::destinationRootPath() const
{
    return pathOf(destinationRoot_);
}

// Changes only the own source. While an operation is linked, source() goes on returning that one's
// final destination.
void XTFileOperation::setSourcePath(const std::optional<fnd::String>& path)
{
    source_ = XTFile::fileWithPath(path);
}
void XTFileOperation::setDestinationPath(const std::optional<fnd::String>& path)
{
    destination_ = XTFile::fileWithPath(path);
}
void XTFileOperation::setFinalDestinationPath(const std::optional<fnd::String>& path)
{
    finalDestination_ = XTFile::fileWithPath(path);
}
void XTFileOperation::setDestinationRootPath(const std::optional<fnd::String>& path)
{
    destinationRoot_ = XTFile::fileWithPath(path);
}

// Files are rebuilt from their paths, so the copy has its own XTFile objects and later setters on
// one operation do not touch the other. The context, error and linked operation are shared.
fnd::Ref<XTFileOperation> XTFileOperation::copyOperation() const
{
    // sourcePath() is already resolved through the link, so the copy's own source is the linked
    // result as it stands now. The link is carried over as well and takes precedence until it is
    // cleared.
    fnd::Ref<XTFileOperation> made
        = createWithSourcePath(sourcePath(), destinationPath(), operation_, context_);
    made->setFinalDestinationPath(finalDestinationPath());
    made->options_ = options_;
    made->filePermissions_ = filePermissions_;
    made->dirPermissions_ = dirPermissions_;
    made->linkedOperation_ = linkedOperation_;
    made->error_ = error_;
    made->cancelled_ = cancelled_;
    made->destinationIsDirectory_ = destinationIsDirectory_;
    return made;
}

fnd::Ref<fnd::Object> XTFileOperation::copy() const { return copyOperation(); }

// Puts only the paths that are set into the dictionary, so a delete without a destination shows no
// such key. The source shown is the resolved one, which can change once a linked operation has
// finished.
fnd::String XTFileOperation::description() const
{
    fnd::Ref<fnd::Dictionary> fields = fnd::Dictionary::createMutable();
    auto add = [&](const char* key, const std::optional<fnd::String>& path) {
        if (path)
            fields->setObject(fnd::Value(*path), fnd::Value(key));
    };
    add("source", sourcePath());
    add("destination", destinationPath());
    add("finalDestination", finalDestinationPath());
    return fields->description();
}
