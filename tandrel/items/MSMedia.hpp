#pragma once
// MSMedia: the default media item, for the host to use or subclass. It keeps a
// name, a uuid and the host's modified flag; its dates are nil (it answers
// `creationDate` and `lastModifiedDate` with nil), its merge messages do
// nothing and `mergeComplete` answers nil.
// Ownership: retains its name, uuid and manager; releases them when it goes.
// Threads: confined to the thread that runs the synchronisation.

#include "tandrel/items/MSProtocols.hpp"

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

class MSMedia : public fnd::Object, public MSMediaProtocol {
    FND_CLASS(MSMedia, fnd::Object)
    static fnd::Ref<MSMedia> create();

    fnd::String uuid() const override { return uuid_; }
    void setUuid(const fnd::String& uuid) { uuid_ = uuid; }
    const fnd::String& name() const noexcept { return name_; }
    void setName(const fnd::String& name) { name_ = name; }

    /// Changed since the last sync: kept for the host; the sync reads dates.
    bool modified() const noexcept { return modified_; }
    void setModified(bool modified) noexcept { modified_ = modified; }

    bool answersCreationDate() const override { return true; }
    std::optional<fnd::Date> creationDate() const override { return std::nullopt; }
    std::optional<fnd::Date> lastModifiedDate() const override { return std::nullopt; }

    MSSyncManager* syncManager() const override;
    /// Retains the manager (nothing happens when it is the same one).
    void setSyncManager(MSSyncManager* manager) override;

    void merge(MSMediaProtocol* other, int policy, fnd::Ref<fnd::Error>* error, MSSyncManager* manager) override;
    void merge(MSMediaProtocol* other, fnd::Ref<fnd::Error>* error, MSSyncManager* manager) override;
    fnd::Ref<fnd::Error> mergeComplete() override { return nullptr; }

protected:
    MSMedia();
    ~MSMedia() override;

private:
    fnd::Ref<MSSyncManager> syncManager_; // retained back reference
    fnd::String name_; // display name
    fnd::String uuid_; // identity across both stores
    bool modified_ = false; // for the host
};
