#pragma once
// XTFileOperation: one request to the file manager (copy, move, delete,
// directory creation, property-list write or read, sync point, block or
// unblock of a path). The client fills in the source, destination, options
// and permissions; the manager fills in the final destination, the context
// of a read, the error and the cancelled flag, and hands the operation back.
// An operation may be linked to an earlier one: its source is then where the
// earlier one put its result.
// Ownership: the files, the error, the context and the linked operation are
// retained.
// Threads: confined: the client until it hands the operation to the manager,
// then the manager's thread until the operation comes back.

#include "corwick/base/XTError.hpp"
#include "corwick/files/XTFile.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <optional>

/// Operation codes; each is also the task number of its request to the manager.
enum XTFileOperationCode : uint32_t {
    kXTFMCopyOperation = 1,
    kXTFMMoveOperation = 2,
    kXTFMDeleteOperation = 3,
    kXTFMCreateDirectoryOperation = 4,
    kXTFMWritePListOperation = 5,
    kXTFMReadPListOperation = 6,
    kXTFMSyncPointOperation = 8,
    kXTFMBlockPathOperation = 9,
    kXTFMUnblockPathOperation = 10,
    kXTFMThrottleOperation = 13,
};

/// Option bits of an operation.
enum XTFileOperationOption : uint32_t {
    kXTFMReplaceExistingOption = 1, ///< copy, move: replace an item of the same name
    kXTFMNotifyFailureOption = 2, ///< on failure also send the failure notice
    kXTFMUniqueNameOption = 4, ///< copy, move: a unique name in the destination folder
    kXTFMLockResultOption = 8, ///< copy, move, write: lock the result (else copy and move unlock it)
    kXTFMCreateDestinationOption = 64, ///< copy, move: make a missing destination folder
};

class XTFileOperation : public fnd::Object {
    FND_CLASS(XTFileOperation, fnd::Object)
    /// The designated form: the destination is the item's new path.
    static fnd::Ref<XTFileOperation> createWithSource(const fnd::Ref<XTFile>& source,
        const fnd::Ref<XTFile>& destination, uint32_t operation,
        const fnd::Ref<fnd::Object>& context);
    /// The destination is the folder to put the item into.
    static fnd::Ref<XTFileOperation> createWithSourceIntoDestination(const fnd::Ref<XTFile>& source,
        const fnd::Ref<XTFile>& destination, uint32_t operation,
        const fnd::Ref<fnd::Object>& context);
    static fnd::Ref<XTFileOperation> createWithSourcePath(const std::optional<fnd::String>& source,
        const std::optional<fnd::String>& destination, uint32_t operation,
        const fnd::Ref<fnd::Object>& context);
    static fnd::Ref<XTFileOperation> createWithSourcePathIntoDestinationPath(
        const std::optional<fnd::String>& source, const std::optional<fnd::String>& destination,
        uint32_t operation, const fnd::Ref<fnd::Object>& context);

    // Copy (code 1), move (code 2) and delete (code 3) forms.
    static fnd::Ref<XTFileOperation> createCopyWithSource(const fnd::Ref<XTFile>& source,
        const fnd::Ref<XTFile>& destination, const fnd::Ref<fnd::Object>& context = nullptr);
    static fnd::Ref<XTFileOperation> createCopyWithSourceIntoDestination(
        const fnd::Ref<XTFile>& source, const fnd::Ref<XTFile>& destination,
        const fnd::Ref<fnd::Object>& context = nullptr);
    static fnd::Ref<XTFileOperation> createCopyWithSourcePath(const fnd::String& source,
        const fnd::String& destination, const fnd::Ref<fnd::Object>& context = nullptr);
    static fnd::Ref<XTFileOperation> createCopyWithSourcePathIntoDestinationPath(
        const fnd::String& source, const fnd::String& destination,
        const fnd::Ref<fnd::Object>& context = nullptr);
    static fnd::Ref<XTFileOperation> createMoveWithSource(const fnd::Ref<XTFile>& source,
        const fnd::Ref<XTFile>& destination, const fnd::Ref<fnd::Object>& context = nullptr);
    static fnd::Ref<XTFileOperation> createMoveWithSourceIntoDestination(
        const fnd::Ref<XTFile>& source, const fnd::Ref<XTFile>& destination,
        const fnd::Ref<fnd::Object>& context = nullptr);
    static fnd::Ref<XTFileOperation> createMoveWithSourcePath(const fnd::String& source,
        const fnd::String& destination, const fnd::Ref<fnd::Object>& context = nullptr);
    static fnd::Ref<XTFileOperation> createMoveWithSourcePathIntoDestinationPath(
        const fnd::String& source, const fnd::String& destination,
        const fnd::Ref<fnd::Object>& context = nullptr);
    static fnd::Ref<XTFileOperation> createDeleteWithSource(
        const fnd::Ref<XTFile>& source, const fnd::Ref<fnd::Object>& context = nullptr);
    static fnd::Ref<XTFileOperation> createDeleteWithSourcePath(
        const fnd::String& source, const fnd::Ref<fnd::Object>& context = nullptr);

    /// The linked operation's final destination when there is a linked
    /// operation, else the own source.
    fnd::Ref<XTFile> source() const;
    /// The path of source(); nil without a source.
    std::optional<fnd::String> sourcePath() const;
    std::optional<fnd::String> destinationPath() const;
    std::optional<fnd::String> finalDestinationPath() const;
    std::optional<fnd::String> destinationRootPath() const;

    const fnd::Ref<XTFile>& destination() const noexcept { return destination_; }
    const fnd::Ref<XTFile>& finalDestination() const noexcept { return finalDestination_; }
    const fnd::Ref<XTFile>& destinationRoot() const noexcept { return destinationRoot_; }
    const fnd::Ref<XTError>& error() const noexcept { return error_; }
    const fnd::Ref<fnd::Object>& context() const noexcept { return context_; }
    const fnd::Ref<XTFileOperation>& linkedOperation() const noexcept { return linkedOperation_; }
    uint32_t options() const noexcept { return options_; }
    uint32_t filePermissions() const noexcept { return filePermissions_; }
    uint32_t dirPermissions() const noexcept { return dirPermissions_; }
    uint32_t operation() const noexcept { return operation_; }
    bool destinationIsDirectory() const noexcept { return destinationIsDirectory_; }
    bool isCancelled() const noexcept { return cancelled_; }

    void setSource(const fnd::Ref<XTFile>& source) { source_ = source; }
    void setDestination(const fnd::Ref<XTFile>& destination) { destination_ = destination; }
    void setFinalDestination(const fnd::Ref<XTFile>& file) { finalDestination_ = file; }
    void setDestinationRoot(const fnd::Ref<XTFile>& file) { destinationRoot_ = file; }
    void setError(const fnd::Ref<XTError>& error) { error_ = error; }
    void setContext(const fnd::Ref<fnd::Object>& context) { context_ = context; }
    void setLinkedOperation(const fnd::Ref<XTFileOperation>& operation)
    {
        linkedOperation_ = operation;
    }
    // The path setters make a new XTFile (nil clears).
    void setSourcePath(const std::optional<fnd::String>& path);
    void setDestinationPath(const std::optional<fnd::String>& path);
    void setFinalDestinationPath(const std::optional<fnd::String>& path);
    void setDestinationRootPath(const std::optional<fnd::String>& path);
    void setOptions(uint32_t options) noexcept { options_ = options; }
    void setFilePermissions(uint32_t permissions) noexcept { filePermissions_ = permissions; }
    void setDirPermissions(uint32_t permissions) noexcept { dirPermissions_ = permissions; }
    void setOperation(uint32_t operation) noexcept { operation_ = operation; }
    void setDestinationIsDirectory(bool flag) noexcept { destinationIsDirectory_ = flag; }
    void setCancelled(bool cancelled) noexcept { cancelled_ = cancelled; }

    /// A new operation with the same source path, destination path, code,
    /// context, final destination, options, permissions, linked operation,
    /// error, cancelled and directory flags; the destination root is not copied.
    fnd::Ref<fnd::Object> copy() const override;
    fnd::Ref<XTFileOperation> copyOperation() const;
    /// The description of {source, destination, finalDestination: their paths}.
    fnd::String description() const override;

protected:
    XTFileOperation() = default;
    ~XTFileOperation() override = default;

private:
    fnd::Ref<XTFile> source_;
    fnd::Ref<XTFile> destination_;
    fnd::Ref<XTFile> finalDestination_;
    fnd::Ref<XTFile> destinationRoot_;
    fnd::Ref<XTError> error_;
    fnd::Ref<fnd::Object> context_;
    fnd::Ref<XTFileOperation> linkedOperation_;
    uint32_t options_ = 0;
    uint32_t filePermissions_ = 0;
    uint32_t dirPermissions_ = 0;
    uint32_t operation_ = 0;
    bool destinationIsDirectory_ = false;
    bool cancelled_ = false;
};
