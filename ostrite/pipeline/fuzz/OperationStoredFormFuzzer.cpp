// Stored operation dictionaries are outside data: the fuzzer reads its bytes
// as a property list (any of the three formats) and hands a dictionary to
// the registry in both stored forms, then writes the operation back, puts it
// in a description and reads the description's compact text. Nothing may
// crash, leak or read out of bounds.

#include "fnd/AutoreleasePool.hpp"
#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"
#include "ostrite/pipeline/operations/DGOperationMgr.hpp"
#include "ostrite/pipeline/tests/fixtures/OperationTestKinds.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        fnd::setLogSinkForTesting(
            [](std::string_view) {}); // skipped values are logged; keep the output quiet
        opstest::registerTestKinds();
        opstest::ensurePlaceholderClass();
        return true;
    }();
    (void)ready;
    fnd::AutoreleasePool pool;
    fnd::Ref<fnd::Dictionary> stored = fnd::plist::read(data, size).asDictionary();
    if (!stored)
        return 0;
    DGOperationMgr& registry = DGOperationMgr::sharedInstance();
    fnd::Ref<DGMutableDescription> description = DGMutableDescription::create();
    for (bool archive : { false, true }) {
        fnd::Ref<DGOperation> operation = archive
            ? registry.operationWithArchiveDictionary(stored.get())
            : registry.operationWithSettingsDictionary(stored.get());
        if (!operation)
            continue;
        (void)operation->settingsDictionary();
        (void)operation->archiveDictionary();
        (void)operation->summary();
        (void)operation->isDefault();
        description->addOperation(operation);
        operation->applySettingsDictionary(stored.get());
    }
    (void)description->concatenatedOperationDataAsString();
    (void)description->copyDescription();
    return 0;
}
