#pragma once
// TCObject: the base of every slideshow model object except the montage. It
// carries the object id (a UUID string; none for a snapshot), the non-owning
// link to the montage, the base imprint keys "type" and "id", and the
// object's own re-entrant monitor. Every model object is also an observer, so
// that parents can watch their children.
// Creation: a bare object (the constructor, "init") has no id and no montage
// and serves as a snapshot; initFromScratchWithMontage gives it a fresh id and
// the montage; initWithImprint reads "id" from an imprint. objectWithImprint
// makes an object of the class an imprint names, from a closed table of the
// model's classes only.
// Ownership: held by Ref. Owning links are Refs, back links plain pointers
// cleared by demolish. When the last reference goes, demolish runs first
// (safe to run twice), then the object is freed.
// Threads: the id and the montage link may be read from any thread; each
// subclass states the rule of its own fields.

#include "TavoloCore/Source/Objects/TCLockRanks.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/KeyValueObserving.hpp"
#include "fnd/String.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>

class TCMontage;

class TCObject : public fnd::Object, public fnd::Observer {
    FND_CLASS(TCObject, fnd::Object)
public:
    /// init: no object id, no montage.
    TCObject() = default;

    /// A new object of the class named by the imprint's "type", read with that
    /// class's initWithImprint. Null without an imprint, without "type", or
    /// when "type" names no model class.
    static fnd::Ref<TCObject> objectWithImprint(const fnd::Dictionary* imprint, TCMontage* montage);

    /// Sets a fresh object id and the montage link (the montage is not retained).
    virtual void initFromScratchWithMontage(TCMontage* montage);
    /// Takes the object id from "id" (absent: none, a snapshot) and the montage
    /// link. Subclasses read their own keys after the base. False refuses the imprint.
    virtual bool initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage);
    /// Cuts the links the object holds; TCObject's step clears the montage link.
    /// Running it again does nothing more.
    virtual void demolish();
    /// A new mutable dictionary with "type" (the class name) and, when the
    /// object has one, "id". Subclasses add their keys after the base's.
    virtual fnd::Ref<fnd::Dictionary> imprint() const;

    /// The montage link; null after demolish and for objects read without one.
    TCMontage* montage() const noexcept { return mMontage.load(std::memory_order_acquire); }
    /// The object id; none for a snapshot.
    const std::optional<fnd::String>& objectID() const noexcept { return mObjectID; }

    /// Observer hook; model objects that watch children override it.
    void observeValueForKeyPath(std::string_view keyPath, fnd::Object& object, const fnd::Change* change,
        void* context) override;

protected:
    /// Runs demolish while the object is still whole, then frees it.
    void lastReleased() const override;
    /// The object's own re-entrant monitor.
    fnd::RankedLock<std::recursive_mutex>& modelMonitor() const noexcept { return mMonitor; }
    /// Adopts a montage link without a new id (snapshots of sub-objects keep none).
    void setMontageLink(TCMontage* montage) noexcept { mMontage.store(montage, std::memory_order_release); }

private:
    std::optional<fnd::String> mObjectID; // set once while the object is made
    std::atomic<TCMontage*> mMontage { nullptr };
    mutable fnd::RankedLock<std::recursive_mutex> mMonitor { kTCMonitorLockRank };
    mutable std::atomic<bool> mFinalising { false };
};

/// Makes a T with init and runs initFromScratchWithMontage on it.
template<class T>
fnd::Ref<T> tcMakeFromScratch(TCMontage* montage)
{
    fnd::Ref<T> object = fnd::make<T>();
    object->initFromScratchWithMontage(montage);
    return object;
}
