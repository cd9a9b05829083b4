// TPStyleManager: whether this machine can play a style, and demo documents.

#include "TavoloProducer/catalogues/common/TPCatalogueValues.hpp"
#include "TavoloProducer/catalogues/styles/TPMachineFacts.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "fnd/Log.hpp"
#include "fnd/Number.hpp"

#include <algorithm>

using namespace tpcatalogue;

TPMachine TPMachine::current()
{
    return TPMachine { ::IsG4, ::isG5, ::vramSize, ::TPRequirementsRendererID };
}

bool TPStyleManager::machineMeetsRequirementsForStyleID(const fnd::String& styleID) const
{
    // Reads the live machine on each call; tests use the other overload to supply their own facts.
    return machineMeetsRequirementsForStyleID(styleID, TPMachine::current());
}

bool TPStyleManager::machineMeetsRequirementsForStyleID(
    const fnd::String& styleID, const TPMachine& machine) const
{
    auto requirements = dictionaryEntry(descriptionForStyleID(styleID).get(), "requirements");
    if (!requirements)
        return true;
    bool meets = true;
    // The cpu entry counts only when it is exactly "ppc970". A machine that is neither a G4 nor a
    // G5 passes both this test and the memory test below.
    const bool needsG5 = stringEntry(requirements.get(), "cpu") == "ppc970";
    if (needsG5 && machine.isG4())
        meets = false;
    if (meets && needsG5 && hasNumberEntry(requirements.get(), "vram") && machine.isG5()) {
        const int32_t bytes = machine.vramSize();
        // The integer division drops part megabytes before comparing: 134217727 bytes give 127 and
        // fail a requirement of 128, while 134217728 give 128 and pass. Zero or a negative size
        // fails whatever the style asks for.
        meets = bytes > 0
            && numberEntry(requirements.get(), "vram", 0) <= static_cast<double>(bytes / 1048576);
    }
    if (stringEntry(requirements.get(), "gpu") == "Intel"
        && TPIsIntelGMARendererID(machine.rendererID()))
        meets = false;
    return meets;
}

std::shared_ptr<TPStyleDocument> TPStyleManager::demoDocumentWithImages(const fnd::Array& images,
    const fnd::Ref<fnd::Dictionary>& properties, int64_t count,
    const fnd::Dictionary* options) const
{
    auto styleID = stringEntry(options, kTPAuthoringStyleID);
    if (styleID.isEmpty())
        styleID = fnd::String("Classic");
    auto description = descriptionForStyleID(styleID);
    // A count of -1 means the style's own number, or 2 when it lists none; any other count
    // replaces it.
    int64_t n = integerEntry(description.get(), "demoSlideCount", 2);
    if (count != -1)
        n = std::min<int64_t>(count, static_cast<int64_t>(images.count()));
    // Caps the style's number too and turns negatives into 0 before the cast to size_t. With 3
    // images, -1 and no listed number take 2, a count of 5 takes 3, and 0 or -3 takes none.
    const size_t take = n <= 0 ? 0 : std::min(images.count(), static_cast<size_t>(n));
    auto used = fnd::Array::createMutable();
    for (size_t i = 0; i < take; ++i)
        used->addObject(images[i]);

    auto document = TPMakeStyleDocument();
    if (!document) {
        fnd::log(
            "Wendlow Slideshow: no demo document of style '%@': no document class is installed",
            styleID);
        return nullptr;
    }
    document->setMediaProperties(properties);
    document->setAssetKeyDelegate(
        options ? options->objectForKey(fnd::String(kTPAuthoringAssetKeyDelegate)) : fnd::Value());
    // Options are merged into a fresh dictionary, later entries replacing earlier ones: the
    // document's current options, the four fixed values, the style's "demoOptions", then the
    // caller's options. A new fixed value must go before the last two merges to remain a default
    // that they can override.
    auto authoring = fnd::Dictionary::createMutable();
    if (auto current = document->documentAttributeForKey(fnd::String(kTPDocumentAuthoringOptions))
                           .asDictionary())
        authoring->addEntriesFromDictionary(*current);
    authoring->setObject(false, fnd::String(kTPAuthoringUseTitleEffect));
    authoring->setObject(false, fnd::String(kTPAuthoringUseDefaultAudio));
    authoring->setObject(0.0f, fnd::String(kTPAuthoringMovieVolume));
    authoring->setObject(false, fnd::String(kTPAuthoringSaveVersionInformation));
    if (auto demo = dictionaryEntry(description.get(), "demoOptions"))
        authoring->addEntriesFromDictionary(*demo);
    if (options)
        authoring->addEntriesFromDictionary(*options);
    document->setDocumentAttribute(
        fnd::Value(fnd::Ref<fnd::Object>(authoring)), fnd::String(kTPDocumentAuthoringOptions));
    // The options and the images are put in place before applyStyle, which does the authoring and
    // whose failure discards the document.
    document->addUserMediaPaths(used);
    if (!document->applyStyle(styleID)) {
        fnd::log(
            "Wendlow Slideshow: the demo document of style '%@' could not be authored", styleID);
        return nullptr;
    }
    return document;
}
