// Stored operation dictionaries are outside data: the fuzzer reads its bytes
// as a property list (any of the three formats) and hands a dictionary to
// the registry in both stored forms, then writes the operation back, puts it
// in a description and reads the description's compact text. The same
// dictionary is also a RAW dictionary (the host hands one in with every
// render request): the RAW decode operation builds its filter chain from it
// and the stage's image graph over a small image, and the RAW decode and
// white balance operations read it as their stored forms. Every upgradeable
// operation reads it as its legacy form too, and reads the input bytes as
// the keyed archive of each of its filters ("-Settings" data). Nothing may
// crash, leak or read out of bounds.

#include "fnd/AutoreleasePool.hpp"
#include "fnd/Data.hpp"
#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"
#include "ci/Image.hpp"
#include "ostrite/pipeline/operations/DGOperationMgr.hpp"
#include "ostrite/pipeline/operations/DGRawDecodeOperation.hpp"
#include "ostrite/pipeline/operations/DGUpgradeableOperation.hpp"
#include "ostrite/pipeline/operations/DGWhiteBalanceOperation.hpp"
#include "ostrite/pipeline/operations/color/DGColorMonochromeOperation.hpp"
#include "ostrite/pipeline/operations/color/DGMonochromeMixerOperation.hpp"
#include "ostrite/pipeline/operations/color/DGSepiaToneOperation.hpp"
#include "ostrite/pipeline/operations/finedetail/DGNoiseReductionOperation.hpp"
#include "ostrite/pipeline/operations/finedetail/DGProEdgeSharpenOperation.hpp"
#include "ostrite/pipeline/operations/finedetail/DGShadowHighlightOperation.hpp"
#include "ostrite/pipeline/operations/finedetail/DGSharpenOperation.hpp"
#include "ostrite/pipeline/operations/geometry/DGCropOperation.hpp"
#include "ostrite/pipeline/operations/lens/DGChromaticAberrationOperation.hpp"
#include "ostrite/pipeline/operations/lens/DGDevignetteOperation.hpp"
#include "ostrite/pipeline/operations/lens/DGVignetteOperation.hpp"
#include "ostrite/pipeline/operations/geometry/DGFlipOperation.hpp"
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
    fnd::Ref<fnd::Data> bytes = fnd::Data::create(data, size);
    // Kinds whose engine filter the process lacks are not made (null) and skipped.
    const fnd::Ref<DGUpgradeableOperation> upgradeable[] = { DGColorMonochromeOperation::create(),
        DGSepiaToneOperation::create(), DGMonochromeMixerOperation::create(), DGFlipOperation::create(),
        DGVignetteOperation::create(), DGDevignetteOperation::create(), DGSharpenOperation::create(),
        DGNoiseReductionOperation::create(), DGProEdgeSharpenOperation::create(), DGShadowHighlightOperation::create() };
    for (const fnd::Ref<DGUpgradeableOperation>& operation : upgradeable) {
        if (!operation)
            continue;
        for (ci::Filter* filter : operation->_filters()) {
            auto legacy = fnd::Dictionary::create({ { fnd::Value("KMImageOperationIsEnabled"), fnd::Value(true) },
                { fnd::Value(DGUpgradeableOperation::_filterSettingsKey(filter)), fnd::Value(bytes) } });
            operation->applySettingsDictionary(legacy.get());
        }
        (void)operation->settingsDictionary();
    }
    DGCropOperation::create()->applySettingsDictionary(
        fnd::Dictionary::create({ { fnd::Value("CICrop-Settings"), fnd::Value(bytes) } }).get());
    if (fnd::Ref<DGChromaticAberrationOperation> aberration = DGChromaticAberrationOperation::create())
        aberration->applySettingsDictionary(fnd::Dictionary::create(
            { { fnd::Value("KMChromaticAberrationFilter-Settings"), fnd::Value(bytes) } }).get());

    fnd::Ref<fnd::Dictionary> stored = fnd::plist::read(data, size).asDictionary();
    if (!stored)
        return 0;
    for (const fnd::Ref<DGUpgradeableOperation>& operation : upgradeable)
        if (operation)
            operation->applySettingsDictionary(stored.get());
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

    static const fnd::Ref<ci::Image> patch
        = ci::Image::imageWithColor(0.25f, 0.5f, 0.75f, 1)->imageByCroppingToRect(
            cg::Rect { { 0, 0 }, { 4, 4 } });
    fnd::Ref<DGRawDecodeOperation> raw = DGRawDecodeOperation::create();
    raw->applySettingsDictionary(stored.get());
    raw->applyArchiveDictionary(stored.get());
    raw->setInputRAWDictionary(stored.get());
    raw->setInputRAWReconstructionOptions(stored.get());
    (void)raw->currentRAWReconstructionOptions();
    (void)raw->settingsDictionary();
    (void)raw->isDefault();
    fnd::Ref<DGWhiteBalanceOperation> whiteBalance = DGWhiteBalanceOperation::create();
    whiteBalance->applySettingsDictionary(stored.get());
    for (uint32_t version : { 2u, 3u })
        (void)raw->processImage(patch, nullptr, whiteBalance.get(), version);
    (void)fnd::dynamicRefCast<DGRawDecodeOperation>(raw->copy());
    return 0;
}
