#pragma once
// DGUnavailableOperation: the stand-in the registry makes for a stored
// operation whose kind this process cannot make (a plug-in that is not
// installed, a wrapper). It keeps the stored dictionary untouched and writes
// it back exactly, stays disabled whatever the host sets, and passes the
// image through. Its display name is the stored one followed by the
// localised "unavailable" text of its strings table, which sits in the
// engine's own bundle (its class has no bundle of its own).
// Ownership: keeps the last dictionary it was given (shared, never changed).
// Threads: confined, as every operation.

#include "fnd/Dictionary.hpp"
#include "fnd/Ref.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"

class DGUnavailableOperation : public DGOperation {
    FND_CLASS(DGUnavailableOperation, DGOperation)
    DGUnavailableOperation() = default;

    void applySettingsDictionary(const fnd::Dictionary* dictionary) override;
    void applyArchiveDictionary(const fnd::Dictionary* dictionary) override;
    /// The kept dictionary itself (both forms).
    fnd::Ref<fnd::Dictionary> settingsDictionary() const override;
    fnd::Ref<fnd::Dictionary> archiveDictionary() const override;

    bool isAvailable() const override { return false; }
    /// Does nothing: the operation stays disabled.
    void setEnabled(bool enabled) override;
    /// Never interactive: setInteractive does nothing.
    bool isInteractive() const override { return false; }
    void setInteractive(bool interactive) override;
    std::vector<fnd::String> inputKeys() const override { return {}; }
    std::vector<fnd::String> outputKeys() const override { return {}; }
    fnd::String _stringsTableName() const override { return "DGUnavailableOperation"; }
    /// From the strings table in the engine's bundle; the key itself when missing.
    fnd::String localizedStringFor(const fnd::String& key) const override;
    /// Built once, from the dictionary kept at the first request.
    fnd::Ref<fnd::Dictionary> attributes() const override;

    fnd::Ref<fnd::Object> copy() const override;

private:
    fnd::Ref<fnd::Dictionary> settings_;
    mutable fnd::Ref<fnd::Dictionary> attributes_;
};
