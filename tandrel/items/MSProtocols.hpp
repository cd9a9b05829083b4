#pragma once
// The protocols of the objects that the host hands to the media sync library:
// the items (containers and media), the contents delegates (the local and the
// remote store, and merged containers for their children), and the optional
// conflict, progress, error and client delegates.
//
// Items and delegates are the host's objects. Items are fnd::Objects that also
// derive from MSContainerProtocol or MSMediaProtocol; the arrays returned by
// `containers()` and `media()` hold them, and those arrays keep them alive for
// the synchronisation. The library never retains a delegate and keeps item
// pointers only while the arrays that hold them live.
//
// Messages that the library sends only when the item answers them
// (`creationDate`, `childModified`, and `containers`, which a container answers
// when it also serves as the contents delegate of its children) come with a
// virtual telling whether the item implements them, so that "does not answer"
// stays apart from an answer of nil or NO. `uuid` is required of every item
// compared and `lastModifiedDate` of every matched item: a nil or empty uuid,
// or a matched item that does not answer `lastModifiedDate`, raises
// NSInternalInconsistencyException.
//
// Messages that return an error object return nil (a null Ref) on success.
// Error slots are `fnd::Ref<fnd::Error>*`; a merge message reports a failure by
// storing an error there.
// Threads: everything is called on the thread that runs the synchronisation.

#include "fnd/Array.hpp"
#include "fnd/Date.hpp"
#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <optional>

class MSSyncManager;
class MSContainerContentsDelegateProtocol;

/// What containers and media have in common: identity and dates.
class MSItemProtocol {
public:
    virtual ~MSItemProtocol();

    /// Identity across both stores; required (nil or empty breaks the protocol).
    virtual fnd::String uuid() const = 0;

    /// Whether the item implements `creationDate`.
    virtual bool answersCreationDate() const { return false; }
    /// When the item was made; nil when unknown. Read only when answered.
    virtual std::optional<fnd::Date> creationDate() const { return std::nullopt; }

    /// Whether the item implements `lastModifiedDate` (required of matched items).
    virtual bool answersLastModifiedDate() const { return true; }
    /// When the item last changed; nil when unknown.
    virtual std::optional<fnd::Date> lastModifiedDate() const = 0;

    /// The back reference to the manager (the default item retains it).
    virtual MSSyncManager* syncManager() const = 0;
    virtual void setSyncManager(MSSyncManager* manager) = 0;
};

/// Items that are containers (albums, folders).
class MSContainerProtocol : public MSItemProtocol {
public:
    ~MSContainerProtocol() override;

    /// Whether the item implements `childModified`.
    virtual bool answersChildModified() const { return false; }
    /// Something inside changed since the last sync; a YES makes a matched item count as changed.
    virtual bool childModified() const { return false; }
    virtual void setChildModified(bool childModified) { (void)childModified; }

    /// The item as the contents delegate of its children, or null when it is
    /// none (then it does not answer `containers` or `media`). The default
    /// answers the object itself when its class also derives from
    /// MSContainerContentsDelegateProtocol. The item keeps the delegate alive.
    virtual MSContainerContentsDelegateProtocol* contentsDelegate();

    /// First step of a merge, sent to both items; failures go into `error`.
    /// `other` and `manager` are borrowed for the call.
    virtual void merge(MSContainerProtocol* other, int policy, fnd::Ref<fnd::Error>* error,
        MSSyncManager* manager) = 0;
    /// The receiver takes over the other item's state (one-way merge).
    virtual void merge(MSContainerProtocol* other, fnd::Ref<fnd::Error>* error, MSSyncManager* manager) = 0;
    /// End of a merge, sent to both items.
    virtual fnd::Ref<fnd::Error> mergeComplete() = 0;
};

/// Items that are media (photos, songs).
class MSMediaProtocol : public MSItemProtocol {
public:
    ~MSMediaProtocol() override;

    /// First step of a merge, sent to both items; failures go into `error`.
    virtual void merge(MSMediaProtocol* other, int policy, fnd::Ref<fnd::Error>* error,
        MSSyncManager* manager) = 0;
    /// The receiver takes over the other item's state (one-way merge).
    virtual void merge(MSMediaProtocol* other, fnd::Ref<fnd::Error>* error, MSSyncManager* manager) = 0;
    /// End of a merge, sent to both items.
    virtual fnd::Ref<fnd::Error> mergeComplete() = 0;
};

/// A store of containers and media: the local or remote store, or a merged
/// container for its children. Item arguments are borrowed for the call; an
/// item of the other side is only read.
class MSContainerContentsDelegateProtocol {
public:
    virtual ~MSContainerContentsDelegateProtocol();

    /// Sent when the delegate is set on the manager (not retained).
    virtual void setSyncManager(MSSyncManager* manager) = 0;
    /// Around a whole synchronisation (top-level delegates only).
    virtual void beginSync() { }
    virtual void endSync() { }

    /// The items of this level (objects deriving from MSContainerProtocol,
    /// resp. MSMediaProtocol); null counts as empty. Asked once per pass and level.
    virtual fnd::Ref<fnd::Array> containers() = 0;
    virtual fnd::Ref<fnd::Array> media() = 0;

    /// Only when the host calls the manager's look-ups; null when absent.
    virtual fnd::Ref<fnd::Object> containerForUuid(const fnd::String& uuid) { (void)uuid; return nullptr; }
    virtual fnd::Ref<fnd::Object> mediaForUuid(const fnd::String& uuid) { (void)uuid; return nullptr; }

    /// Adds a copy of the other side's item to this store, keeping its uuid
    /// (the next pass matches the copy by it).
    virtual fnd::Ref<fnd::Error> newContainer(MSContainerProtocol* container) = 0;
    virtual fnd::Ref<fnd::Error> newMedia(MSMediaProtocol* media) = 0;
    /// Deletes this store's item.
    virtual fnd::Ref<fnd::Error> deleteContainer(MSContainerProtocol* container) = 0;
    virtual fnd::Ref<fnd::Error> deleteMedia(MSMediaProtocol* media) = 0;
    /// The item has been deleted on the other side.
    virtual fnd::Ref<fnd::Error> containerHasBeenDeleted(MSContainerProtocol* container)
    {
        (void)container;
        return nullptr;
    }
    virtual fnd::Ref<fnd::Error> mediaHasBeenDeleted(MSMediaProtocol* media)
    {
        (void)media;
        return nullptr;
    }

    /// Around a container task and all tasks below it.
    virtual void beginProcessContainerSync() { }
    virtual void endProcessContainerSync() { }
    /// Around a media task.
    virtual void beginProcessTandrel() { }
    virtual void endProcessTandrel() { }
};

/// Decides merges when both sides changed and the dates cannot.
class MSConflictDelegateProtocol {
public:
    virtual ~MSConflictDelegateProtocol();
    /// YES when the local item is to take the remote item's state, NO for the reverse.
    virtual bool handleContainerConflictLocal(MSContainerProtocol* local, MSContainerProtocol* remote) = 0;
    virtual bool handleMediaConflictLocal(MSMediaProtocol* local, MSMediaProtocol* remote) = 0;
};

/// Told around each task that changes something (types 1 to 5).
class MSProgressDelegateProtocol {
public:
    virtual ~MSProgressDelegateProtocol();
    virtual void taskBegin() = 0;
    virtual void taskEnd() = 0;
};

/// Stored on the manager for the host; the library sends it nothing.
class MSErrorDelegateProtocol {
public:
    virtual ~MSErrorDelegateProtocol();
};

/// Stored on the manager for the host; the library sends it nothing.
class MSClientDelegateProtocol {
public:
    virtual ~MSClientDelegateProtocol();
};

namespace ms::detail {

/// The object behind an item or delegate for "%@" texts; null when it is no fnd::Object.
template<class T>
const fnd::Object* objectOf(const T* thing)
{
    return dynamic_cast<const fnd::Object*>(thing);
}

} // namespace ms::detail
