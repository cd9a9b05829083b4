#pragma once
// MSContainer: the default container item, for the host to use or subclass.
// It keeps a name, a uuid, the host's modified flag and the child-modified
// flag; its dates are nil (it answers `creationDate` and `lastModifiedDate`
// with nil), its merge messages do nothing and `mergeComplete` answers nil. It
// is no contents delegate: a subclass that also derives from
// MSContainerContentsDelegateProtocol serves as the store of its children.
// Ownership: retains its name, uuid and manager; releases them when it goes.
// Threads: confined to the thread that runs the synchronisation.

#include "tandrel/items/MSProtocols.hpp"

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

class MSContainer : public fnd::Object, public MSContainerProtocol {
    FND_CLASS(MSContainer, fnd::Object)
    static fnd::Ref<MSContainer> create();

    fnd::String uuid() const override { return uuid_; }
    void setUuid(const fnd::String& uuid) { uuid_ = uuid; }
    const fnd::String& name() const noexcept { return name_; }
    void setName(const fnd::String& name) { name_ = name; }

    /// Changed since the last sync: kept for the host; the sync reads dates.
    bool modified() const noexcept { return modified_; }
    void setModified(bool modified) noexcept { modified_ = modified; }

    bool answersChildModified() const override { return true; }
    bool childModified() const override { return childModified_; }
    void setChildModified(bool childModified) override { childModified_ = childModified; }

    bool answersCreationDate() const override { return true; }
    std::optional<fnd::Date> creationDate() const override { return std::nullopt; }
    std::optional<fnd::Date> lastModifiedDate() const override { return std::nullopt; }

    MSSyncManager* syncManager() const override;
    /// Retains the manager (nothing happens when it is the same one).
    void setSyncManager(MSSyncManager* manager) override;

    void merge(MSContainerProtocol* other, int policy, fnd::Ref<fnd::Error>* error,
        MSSyncManager* manager) override;
    void merge(MSContainerProtocol* other, fnd::Ref<fnd::Error>* error, MSSyncManager* manager) override;
    fnd::Ref<fnd::Error> mergeComplete() override { return nullptr; }

protected:
    MSContainer();
    ~MSContainer() override;

private:
    fnd::Ref<MSSyncManager> syncManager_; // retained back reference
    fnd::String name_; // display name
    fnd::String uuid_; // identity across both stores
    bool modified_ = false; // for the host
    bool childModified_ = false; // something inside changed since the last sync
};
