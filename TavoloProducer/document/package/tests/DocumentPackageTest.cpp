/*
 * Drives whole documents through saving, reading and archiving, and checks both the documents that
 * come back and the files on disk. Package tests work in a Scratch folder that vanishes with the
 * test; where a package is read back, a second ProducerTestHost does it, so the result cannot come
 * from the memory of the document that saved. Archive tests go through KeyedArchiver and
 * unarchiveDocumentFromData instead. Several tests alter a saved package by hand between two
 * calls, so the order of their steps matters. Where messages are counted, the LogCapture is
 * created before the calls that log them.
 */
#include "TavoloProducer/document/animatedsets/TPLayerAnimatedSet.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/document/document/TPDocumentClassSetUp.hpp"
#include "TavoloProducer/document/document/TPDocumentKeys.hpp"
#include "TavoloProducer/document/tests/ProducerTestHost.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleDocument.hpp"
#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloProducer/model/effects/TPSlide.hpp"
#include "TavoloProducer/model/layers/TPLayerSerializer.hpp"

#include "TavoloCore/Source/Assets/TCAsset.hpp"

#include "appkit/TextAttributes.hpp"
#include "appkit/Color.hpp"
#include "appkit/Font.hpp"
#include "appkit/Image.hpp"
#include "fnd/AttributedString.hpp"
#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/PropertyList.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

namespace fs = std::filesystem;

namespace {

// A fresh folder under $TMPDIR for one test.
struct Scratch {
    fs::path folder;
    Scratch()
    {
        const char* tmp = std::getenv("TMPDIR");
        // mkdtemp replaces the six X in place, so the pattern has to be a writable string. The
        // folder exists on return and its name is unique, which keeps tests running side by side
        // apart.
        std::string pattern = (fs::path(tmp ? tmp : "/tmp") / "producer-package-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
    }
    ~Scratch()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    fs::path operator/(const std::string& name) const { return folder / name; }
};

// A small real photograph, written by ImageMagick.
fs::path photo(const Scratch& scratch, const std::string& name, const char* colour)
{
    const fs::path path = scratch / name;
    // The extension in the name picks the format, so "blue.png" is written as a PNG. The path
    // stands in single quotes for the shell and must hold none itself. Without `convert` on the
    // PATH the expectation below fails.
    const std::string command = std::string("convert -size 16x12 xc:") + colour + " '" + path.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path;
}

fnd::Ref<fnd::URL> urlOf(const fs::path& path) { return fnd::URL::fileURLWithPath(fnd::String(path.string())); }

fnd::Ref<fnd::Dictionary> plistAt(const fs::path& path) { return fnd::plist::readFile(fnd::String(path.string())).asDictionary(); }

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order; sorted names can be compared with a literal list or
    // with an earlier listing. A missing folder throws, which fails the test.
    std::sort(names.begin(), names.end());
    return names;
}

const fnd::String kType { "mTGE" };

// A serial layer showing the photographs, so the model's assets are in use.
void showPhotos(TPDocument& doc, std::initializer_list<fs::path> paths)
{
    auto layer = TPLayer::layer();
    doc.addLayer(layer);
    auto effect = TPEffect::effectWithEffectID(fnd::String("Any"));
    std::vector<fnd::Ref<TPSlide>> slides;
    for (const auto& path : paths)
        slides.push_back(TPSlide::slideWithPath(fnd::String(path.string())));
    effect->addSlides(slides);
    auto container = TPEffectContainer::effectContainer();
    container->addEffect(effect);
    layer->addEffectContainer(container);
}

fnd::Ref<appkit::Image> posterImage()
{
    // The empty drawing pass sets this image apart from the bare initWithSize image that a later
    // test uses as a poster that cannot be encoded.
    auto image = appkit::Image::initWithSize(fnd::Size { 4, 3 });
    image->lockFocus();
    image->unlockFocus();
    return image;
}

} // namespace

TEST(DocumentPackage, ANewDocumentWritesItsThreeFilesOnly)
{
    Scratch scratch;
    ProducerTestHost host;
    const fs::path package = scratch / "Show.mtge";
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(host.doc->saveToURL(*urlOf(package), kType, appkit::NSSaveOperation, &error));
    EXPECT_FALSE(error); // nothing left out
    // Comparing the whole listing also proves that neither a Media nor a QuickLook folder was
    // made.
    EXPECT_EQ(namesIn(package), (std::vector<std::string> { "data.mtgDoc", "properties.plist", "user.mtgAssets" }));
    auto assets = plistAt(package / "user.mtgAssets");
    ASSERT_NE(assets, nullptr);
    EXPECT_EQ(assets->objectForKey(fnd::Value("video")).asArray()->count(), 0u);
    EXPECT_EQ(assets->objectForKey(fnd::Value("audio")).asArray()->count(), 0u);
    // Absent here, whereas the test with preserved media finds "stacks" as an empty list.
    EXPECT_FALSE(assets->objectForKey(fnd::Value("stacks")).hasValue());
    EXPECT_EQ(host.doc->fileURL()->path().str(), package.string());
    EXPECT_FALSE(TPDocument::isNativeType(fnd::String("other")));

    ProducerTestHost reader;
    ASSERT_TRUE(reader.doc->readFromURL(*urlOf(package), kType, &error));
    EXPECT_TRUE(reader.doc->documentAttributes()->objectForKey(fnd::Value(kTPDocumentEnforceSafeTiming)).boolValue());
}

TEST(DocumentPackage, PreservedMediaAreVerifiedCopiesAndOnlyMediaAreCopied)
{
    Scratch scratch;
    ProducerTestHost host;
    const fs::path red = photo(scratch, "red.jpg", "red"), blue = photo(scratch, "blue.png", "blue");
    const fs::path text = scratch / "notes.txt";
    std::ofstream(text) << "not an image";
    // One source for each outcome: two real images that are copied, a text file that is refused, a
    // path without a file, and a library key that is left alone.
    showPhotos(*host.doc, { red, blue, text, scratch / "gone.jpg", fs::path("pixora://photo/12") });
    TCMontage& montage = *host.doc->montage();
    // The asset objects are fetched before the save, which changes the path of the copied ones in
    // place; the checks below read the new paths through these references.
    auto first = montage.videoAssetForFileAtPath(fnd::String(red.string()));
    auto second = montage.videoAssetForFileAtPath(fnd::String(blue.string()));
    auto fake = montage.videoAssetForFileAtPath(fnd::String(text.string()));
    auto keyed = montage.videoAssetForFileAtPath(fnd::String("pixora://photo/12"));
    auto gone = montage.videoAssetForFileAtPath(fnd::String((scratch / "gone.jpg").string()));
    // "/elsewhere/x.jpg" is only listed and shown on no layer. It is stored unchanged and, though
    // nothing is copied for it, does not appear among the lacking files.
    host.doc->addVideoPaths({ fnd::String(red.string()), fnd::String(blue.string()), fnd::String("/elsewhere/x.jpg") });
    host.doc->setPreserveMedia(true);
    host.doc->setDocumentAttribute(fnd::Value(posterImage()), kTPDocumentPosterFrameAttribute);

    lumtest::LogCapture log;
    const fs::path package = scratch / "Show.mtge";
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(host.doc->saveToURL(*urlOf(package), kType, appkit::NSSaveOperation, &error));

    const auto media = namesIn(package / "Media");
    ASSERT_EQ(media.size(), 2u);
    // The names given to the copies are left open; only their number and the kept extension are
    // fixed.
    EXPECT_EQ(std::count_if(media.begin(), media.end(), [](const std::string& n) { return n.ends_with(".jpg"); }), 1);
    EXPECT_EQ(std::count_if(media.begin(), media.end(), [](const std::string& n) { return n.ends_with(".png"); }), 1);
    ASSERT_TRUE(first->path()->hasPrefix(fnd::String("mtg://")));
    EXPECT_TRUE(second->path()->hasPrefix(fnd::String("mtg://")));
    EXPECT_EQ(fake->path()->str(), text.string()); // refused: kept, logged
    EXPECT_EQ(keyed->path()->str(), "pixora://photo/12");
    EXPECT_EQ(gone->path()->str(), (scratch / "gone.jpg").string());
    // One message each for the text file and the missing file, the same two that the error lists
    // below.
    EXPECT_EQ(log.count("is no supported media file"), 2u);
    // The save succeeded and says what the package lacks (the library key is no file).
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain().str(), std::string(kTPDocumentErrorDomain));
    EXPECT_EQ(error->code(), kTPDocumentUncopiedMediaError);
    auto lacking = error->userInfo()->objectForKey(fnd::Value(kTPDocumentUncopiedMediaKey)).asArray();
    ASSERT_TRUE(lacking);
    std::vector<std::string> lacked;
    for (size_t i = 0; i < lacking->count(); ++i)
        lacked.push_back(lacking->objectAtIndex(i).stringValue().str());
    // Sorted because the order in the error is not part of what is tested; "gone.jpg" comes before
    // "notes.txt" in the same folder.
    std::sort(lacked.begin(), lacked.end());
    EXPECT_EQ(lacked, (std::vector<std::string> { (scratch / "gone.jpg").string(), text.string() }));
    error = nullptr;
    const std::string copied = package.string() + "/Media/" + first->path()->str().substr(6);
    EXPECT_EQ(fs::file_size(copied), fs::file_size(red));

    auto assets = plistAt(package / "user.mtgAssets");
    auto video = assets->objectForKey(fnd::Value("video")).asArray();
    // The list keeps its order and length: the two copied photographs first, now under package
    // names, then the path that was left alone.
    ASSERT_EQ(video->count(), 3u);
    EXPECT_EQ(video->objectAtIndex(0).stringValue(), *first->path());
    EXPECT_EQ(video->objectAtIndex(2).stringValue(), "/elsewhere/x.jpg");
    EXPECT_EQ(assets->objectForKey(fnd::Value("stacks")).asArray()->count(), 0u);

    // The poster: a thumbnail, not an attribute; the document keeps it.
    EXPECT_TRUE(fs::is_regular_file(package / "QuickLook" / "Thumbnail.tiff"));
    EXPECT_FALSE(plistAt(package / "properties.plist")->objectForKey(fnd::Value(kTPDocumentPosterFrameAttribute)).hasValue());
    EXPECT_TRUE(host.doc->documentAttributeForKey(kTPDocumentPosterFrameAttribute).hasValue());

    // A second save copies nothing new.
    ASSERT_TRUE(host.doc->saveToURL(*urlOf(package), kType, appkit::NSSaveOperation, &error));
    EXPECT_EQ(namesIn(package / "Media"), media);

    // Read back: the listed "mtg://" paths are files of the package's Media.
    ProducerTestHost reader;
    ASSERT_TRUE(reader.doc->readFromURL(*urlOf(package), kType, &error));
    ASSERT_EQ(reader.doc->videoPaths().size(), 3u);
    EXPECT_EQ(reader.doc->videoPaths()[0].str(), copied);
    EXPECT_TRUE(fs::is_regular_file(reader.doc->videoPaths()[0].str()));
    // Saved again, the package's own files are stored as package names.
    ASSERT_TRUE(reader.doc->saveToURL(*urlOf(package), kType, appkit::NSSaveOperation, &error));
    auto again = plistAt(package / "user.mtgAssets")->objectForKey(fnd::Value("video")).asArray();
    EXPECT_EQ(again->objectAtIndex(0).stringValue(), *first->path());
    EXPECT_EQ(namesIn(package / "Media"), media);
}

TEST(DocumentPackage, StoredNamesResolveInsideTheMediaFolderOnly)
{
    Scratch scratch;
    ProducerTestHost host;
    const fs::path package = scratch / "Show.mtge";
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(host.doc->saveToURL(*urlOf(package), kType, appkit::NSSaveOperation, &error));
    auto listed = fnd::Array::createMutable();
    // Only the first and the last entry survive. The second and third hold a slash after the
    // scheme, the fourth leaves an empty name and the fifth is "..", which makes the four log
    // lines counted below. No a.jpg exists, as resolving a name does not look for the file.
    for (const char* path : { "mtg://a.jpg", "mtg://../../etc/passwd", "mtg://x/y.jpg", "mtg://", "mtg://..", "/abs/b.jpg" })
        listed->addObject(fnd::Value(path));
    auto assets = fnd::Dictionary::createMutable({ { fnd::Value("video"), fnd::Value(listed) },
        { fnd::Value("audio"), fnd::Value(fnd::Array::createMutable()) } });
    // Only the asset list is replaced, inside a package that was really saved, so the model beside
    // it still reads and the outcome depends on the listed paths alone.
    ASSERT_TRUE(fnd::plist::writeFile(fnd::String((package / "user.mtgAssets").string()), fnd::Value(assets), fnd::plist::Format::XML, false));
    fs::remove(package / "properties.plist");

    lumtest::LogCapture log;
    ProducerTestHost reader;
    ASSERT_TRUE(reader.doc->readFromURL(*urlOf(package), kType, &error));
    ASSERT_EQ(reader.doc->videoPaths().size(), 2u);
    EXPECT_EQ(reader.doc->videoPaths()[0].str(), (package / "Media" / "a.jpg").string());
    EXPECT_EQ(reader.doc->videoPaths()[1].str(), "/abs/b.jpg");
    EXPECT_EQ(log.count("does not name a file of the package's media"), 4u);
    // No attribute table: the defaults stand.
    EXPECT_TRUE(reader.doc->documentAttributes()->objectForKey(fnd::Value(kTPDocumentEnforceSafeTiming)).boolValue());
    // The base path is set even though this package has no Media folder: nothing was preserved
    // when it was saved.
    EXPECT_EQ(reader.doc->montage()->basePath()->str(), (package / "Media").string());
}

TEST(DocumentPackage, LayersReadBackAsTheirKindsInZOrder)
{
    Scratch scratch;
    ProducerTestHost host;
    auto serial = TPLayer::layer();
    auto animated = TPLayerAnimatedSet::animatedLayer();
    // The animated layer is made second but added first, so the order after reading can only come
    // from the order in the document.
    host.doc->addLayers({ animated, serial });
    auto container = TPEffectContainer::effectContainer();
    container->addEffect(TPEffect::effectWithEffectID(fnd::String("Any")));
    animated->addEffectContainer(container);
    auto set = TPAnimatedSet::animatedSetWithID(fnd::String("Cube"));
    set->showSlideAtPosition(container, 0, fnd::Dictionary::createMutable().get());
    set->updateContainer();
    animated->setAnimatedSets({ set });
    const fs::path package = scratch / "Show.mtge";
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(host.doc->saveToURL(*urlOf(package), kType, appkit::NSSaveOperation, &error));

    ProducerTestHost reader;
    ASSERT_TRUE(reader.doc->readFromURL(*urlOf(package), kType, &error));
    ASSERT_EQ(reader.doc->layers().size(), 2u);
    auto first = fnd::dynamicRefCast<TPLayerAnimatedSet>(reader.doc->layers()[0]);
    ASSERT_NE(first, nullptr);
    // The container was added to the layer and also shown in its animated set; a count of one
    // means that reading does not double it.
    EXPECT_EQ(first->effectContainers().size(), 1u);
    // TPLayer::layer() is expected back as a TPLayerSerializer, the serial kind.
    EXPECT_NE(fnd::dynamicRefCast<TPLayerSerializer>(reader.doc->layers()[1]), nullptr);
}

// The layer identifiers (the style layout's keys) live in the layers' plugs,
// so the model a package is read from keeps them: set before or after the
// layer is bound, changed, or cleared again.
TEST(DocumentPackage, LayerIdentifiersSurviveASavedAndReopenedPackage)
{
    Scratch scratch;
    ProducerTestHost host;
    auto early = TPLayer::layer();
    early->setLayerID(fnd::String("background"));
    auto late = TPLayerAnimatedSet::animatedLayer();
    auto changed = TPLayer::layer();
    auto cleared = TPLayer::layer();
    auto plain = TPLayer::layer();
    // Adding the layers is what binds them. Only `early` has its identifier by now; the others are
    // set, changed or cleared afterwards, and `plain` never gets one.
    host.doc->addLayers({ early, late, changed, cleared, plain });
    late->setLayerID(fnd::String("sets"));
    changed->setLayerID(fnd::String("first"));
    changed->setLayerID(fnd::String("main"));
    cleared->setLayerID(fnd::String("outro"));
    cleared->setLayerID(std::nullopt);
    const fs::path package = scratch / "Show.mtge";
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(host.doc->saveToURL(*urlOf(package), kType, appkit::NSSaveOperation, &error));

    // The saved model reads without a dropped entry.
    auto bytes = fnd::Data::dataWithContentsOfFile(fnd::String((package / "data.mtgDoc").string()));
    ASSERT_TRUE(bytes);
    // The model is loaded directly for the sake of its load result: damaged() can tell of dropped
    // entries even though the load itself succeeded.
    TCMontageLoadResult result;
    ASSERT_TRUE(TCMontage::createWithData(*bytes, nullptr, &result));
    EXPECT_FALSE(result.damaged());

    ProducerTestHost reader;
    ASSERT_TRUE(reader.doc->readFromURL(*urlOf(package), kType, &error));
    ASSERT_EQ(reader.doc->layers().size(), 5u);
    // Follows the order of addLayers. The cleared layer and the one never named must both answer
    // no identifier; an empty string would fail.
    const std::vector<std::optional<std::string>> expected { "background", "sets", "main", std::nullopt, std::nullopt };
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& identifier = reader.doc->layers()[i]->layerID();
        EXPECT_EQ(identifier ? std::optional<std::string>(identifier->str()) : std::nullopt, expected[i]) << "layer " << i;
    }
    EXPECT_NE(fnd::dynamicRefCast<TPLayerAnimatedSet>(reader.doc->layers()[1]), nullptr);

    // Saved again from the reopened document: still there.
    ASSERT_TRUE(reader.doc->saveToURL(*urlOf(package), kType, appkit::NSSaveOperation, &error));
    ProducerTestHost again;
    ASSERT_TRUE(again.doc->readFromURL(*urlOf(package), kType, &error));
    ASSERT_EQ(again.doc->layers().size(), 5u);
    // With value_or a lost identifier shows up as a failed comparison with "background" instead of
    // a read from an empty optional.
    EXPECT_EQ(again.doc->layers()[0]->layerID().value_or(fnd::String()).str(), "background");
}

TEST(DocumentPackage, FailedReadsAndSavesChangeNothing)
{
    Scratch scratch;
    ProducerTestHost host;
    host.doc->addVideoPath(fnd::String("/photos/one.jpg"));
    const fs::path package = scratch / "Show.mtge";
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(host.doc->saveToURL(*urlOf(package), kType, appkit::NSSaveOperation, &error));

    // A damaged model: the reading document keeps its state.
    const fs::path damaged = scratch / "Damaged.mtge";
    // The damage is done to a copy, because the sound package is needed again for the failing save
    // below.
    fs::copy(package, damaged, fs::copy_options::recursive);
    std::ofstream(damaged / "data.mtgDoc", std::ios::trunc) << "garbage";
    ProducerTestHost reader;
    auto montage = reader.doc->montage();
    error = nullptr;
    EXPECT_FALSE(reader.doc->readFromURL(*urlOf(damaged), kType, &error));
    EXPECT_NE(error, nullptr);
    // Compares the montage object itself, not its content: a failed read must not have put a new
    // one in place, and the path list and file URL must be untouched as well.
    EXPECT_EQ(reader.doc->montage(), montage);
    EXPECT_TRUE(reader.doc->videoPaths().empty());
    EXPECT_EQ(reader.doc->fileURL(), nullptr);
    // A model that is missing altogether has to fail like a damaged one.
    fs::remove(damaged / "data.mtgDoc");
    EXPECT_FALSE(reader.doc->readFromURL(*urlOf(damaged), kType, &error));

    // A save that fails half way (an earlier entry that cannot be carried
    // over) leaves the old package whole and readable.
    fs::create_directory(package / "Extras");
    std::ofstream(package / "Extras" / "kept.txt") << "kept";
    // Puts a folder with a file inside where the asset list was. The save writes user.mtgAssets as
    // a file, so for user.mtgAssets/blocked carryOverEntries finds a parent that is no directory:
    // the target counts as not found, then both the link and the copy fail. The real list is set
    // aside to be put back afterwards.
    fs::rename(package / "user.mtgAssets", scratch / "assets");
    fs::create_directory(package / "user.mtgAssets");
    std::ofstream(package / "user.mtgAssets" / "blocked") << "x";
    host.doc->addVideoPath(fnd::String("/photos/two.jpg"));
    error = nullptr;
    EXPECT_FALSE(host.doc->saveToURL(*urlOf(package), kType, appkit::NSSaveOperation, &error));
    EXPECT_NE(error, nullptr);
    // Undoes the swap, so that what is read next is the package as it was before the failed save.
    fs::remove_all(package / "user.mtgAssets");
    fs::rename(scratch / "assets", package / "user.mtgAssets");
    ProducerTestHost again;
    ASSERT_TRUE(again.doc->readFromURL(*urlOf(package), kType, &error));
    // One path, not two: "/photos/two.jpg" was added in memory before the failed save and must not
    // have reached the disk.
    EXPECT_EQ(again.doc->videoPaths().size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(package / "Extras" / "kept.txt"));

    // A later successful save carries the earlier entries over.
    ASSERT_TRUE(host.doc->saveToURL(*urlOf(package), kType, appkit::NSSaveOperation, &error));
    EXPECT_TRUE(fs::is_regular_file(package / "Extras" / "kept.txt"));
    // The host kept both paths through the failure, so the save that succeeds stores two.
    EXPECT_EQ(plistAt(package / "user.mtgAssets")->objectForKey(fnd::Value("video")).asArray()->count(), 2u);
}

TEST(DocumentPackage, SaveAsCarriesTheMediaOverAndDropsNonPropertyListAttributes)
{
    Scratch scratch;
    ProducerTestHost host;
    const fs::path red = photo(scratch, "red.jpg", "red");
    showPhotos(*host.doc, { red });
    auto asset = host.doc->montage()->videoAssetForFileAtPath(fnd::String(red.string()));
    host.doc->setPreserveMedia(true);
    const fs::path first = scratch / "First.mtge", second = scratch / "Second.mtge";
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(host.doc->saveToURL(*urlOf(first), kType, appkit::NSSaveOperation, &error));
    // A value no property list holds, nested as the key delegate is.
    auto options = fnd::Dictionary::createMutable({ { fnd::Value("keyDelegate"), fnd::Value(appkit::Image::initWithSize({ 1, 1 })) },
        { fnd::Value("styleID"), fnd::Value("Classic") } });
    host.doc->setDocumentAttribute(fnd::Value(options), "extraOptions");
    ASSERT_TRUE(host.doc->saveToURL(*urlOf(second), kType, appkit::NSSaveAsOperation, &error));
    EXPECT_EQ(namesIn(second / "Media"), namesIn(first / "Media"));
    auto stored = plistAt(second / "properties.plist")->objectForKey(fnd::Value("extraOptions")).asDictionary();
    ASSERT_NE(stored, nullptr);
    EXPECT_FALSE(stored->objectForKey(fnd::Value("keyDelegate")).hasValue());
    EXPECT_EQ(stored->objectForKey(fnd::Value("styleID")).stringValue(), "Classic");
    EXPECT_EQ(host.doc->montage()->basePath()->str(), (second / "Media").string());
    EXPECT_TRUE(asset->path()->hasPrefix(fnd::String("mtg://")));

    // Onto another document's package: this document's media come along,
    // the replaced package's own entries do not.
    ProducerTestHost other;
    const fs::path third = scratch / "Other.mtge";
    ASSERT_TRUE(other.doc->saveToURL(*urlOf(third), kType, appkit::NSSaveOperation, &error));
    // Gives the other package a medium of its own by hand. Comparing the full Media listing
    // afterwards proves both halves: this document's file has arrived and theirs.jpg is gone.
    fs::create_directories(third / "Media");
    std::ofstream(third / "Media" / "theirs.jpg") << "theirs";
    ASSERT_TRUE(host.doc->saveToURL(*urlOf(third), kType, appkit::NSSaveAsOperation, &error));
    EXPECT_EQ(namesIn(third / "Media"), namesIn(first / "Media"));
    // The name the live asset holds must be a real file in the third package too, after two
    // changes of place.
    EXPECT_TRUE(fs::is_regular_file(third / "Media" / asset->path()->str().substr(6)));
}

TEST(DocumentPackage, AnUnarchivedShowBringsOnlyItsPackageMediaAlong)
{
    Scratch scratch;
    ProducerTestHost host;
    showPhotos(*host.doc, { photo(scratch, "red.jpg", "red") });
    host.doc->setPreserveMedia(true);
    const fs::path package = scratch / "Show.mtge";
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(host.doc->saveToURL(*urlOf(package), kType, appkit::NSSaveOperation, &error));
    // Listed before notes.txt is put into the folder, so this is the set of real media the later
    // copy is compared with.
    const auto media = namesIn(package / "Media");
    std::ofstream(package / "Media" / "notes.txt") << "not an image";

    // Opened, given a package name that is no medium, archived and unarchived.
    ProducerTestHost opened;
    ASSERT_TRUE(opened.doc->readFromURL(*urlOf(package), kType, &error));
    // Neither name can be brought along: notes.txt exists but is no image, and gone.jpg has no
    // file.
    showPhotos(*opened.doc, { fs::path("mtg://notes.txt"), fs::path("mtg://gone.jpg") });
    auto decoded = TPDocument::unarchiveDocumentFromData(*fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value(opened.doc)), &error);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->montage()->basePath()->str(), (package / "Media").string());
    lumtest::LogCapture log;
    const fs::path copy = scratch / "Copy.mtge";
    ASSERT_TRUE(decoded->saveToURL(*urlOf(copy), kType, appkit::NSSaveOperation, &error));
    EXPECT_EQ(namesIn(copy / "Media"), media);
    // One message for each of the two names, although notes.txt does lie in the folder.
    EXPECT_EQ(log.count("is not found; the saved package lacks it"), 2u);
    // This document was not made by a ProducerTestHost, so the test closes it itself.
    decoded->close();
}

TEST(DocumentPackage, ACopyOrAnAutosaveLeavesTheLiveAssetsAsTheyWere)
{
    Scratch scratch;
    ProducerTestHost host;
    const fs::path red = photo(scratch, "red.jpg", "red");
    showPhotos(*host.doc, { red });
    auto asset = host.doc->montage()->videoAssetForFileAtPath(fnd::String(red.string()));
    host.doc->addVideoPath(fnd::String(red.string()));
    host.doc->setPreserveMedia(true);
    // A poster the platform cannot encode: the save goes on, the failure is logged.
    host.doc->setDocumentAttribute(fnd::Value(appkit::Image::initWithSize({ 4, 3 })), kTPDocumentPosterFrameAttribute);
    lumtest::LogCapture log;
    fnd::Ref<fnd::Error> error;
    // Both operations write a package without making it the document's own. The second round
    // starts from the same state as the first only if the first left the live asset alone. The
    // operation's number goes into the folder name, and NSSaveToOperation is 2 in AppKit, hence
    // "Copy2.mtge" further down.
    for (int operation : { int(appkit::NSSaveToOperation), int(appkit::NSAutosaveOperation) }) {
        const fs::path copy = scratch / ("Copy" + std::to_string(operation) + ".mtge");
        ASSERT_TRUE(host.doc->saveToURL(*urlOf(copy), kType, operation, &error)) << operation;
        EXPECT_EQ(namesIn(copy / "Media").size(), 1u);
        // The copy names its own media; the live document still names the original.
        EXPECT_EQ(asset->path()->str(), red.string());
        // The document was never saved to a place of its own, so it must still have no file URL.
        EXPECT_EQ(host.doc->fileURL(), nullptr);
        ProducerTestHost reader;
        ASSERT_TRUE(reader.doc->readFromURL(*urlOf(copy), kType, &error));
        ASSERT_EQ(reader.doc->videoPaths().size(), 1u);
        // The stored path has to lead into this copy's Media folder and not back to the original
        // photograph, which still exists and would also pass as a regular file.
        EXPECT_EQ(fs::path(reader.doc->videoPaths()[0].str()).parent_path(), copy / "Media");
        EXPECT_TRUE(fs::is_regular_file(reader.doc->videoPaths()[0].str()));
    }
    // One failed thumbnail for each of the two saves, neither of which failed for it.
    EXPECT_EQ(log.count("the thumbnail of"), 2u);
    auto stored = plistAt(scratch / "Copy2.mtge" / "user.mtgAssets")->objectForKey(fnd::Value("video")).asArray();
    EXPECT_TRUE(stored->objectAtIndex(0).stringValue().hasPrefix(fnd::String("mtg://")));
}

TEST(DocumentArchive, RoundTripUpgradesAndDropsTheKeyDelegate)
{
    ProducerTestHost host;
    auto serial = TPLayer::layer();
    auto animated = TPLayerAnimatedSet::animatedLayer();
    host.doc->addLayers({ serial, animated });
    auto container = TPEffectContainer::effectContainer();
    container->addEffect(TPEffect::effectWithEffectID(fnd::String("Any")));
    auto transition = TPTransition::transitionWithTransitionID(fnd::String("Dissolve"));
    transition->setDuration(1);
    // A transition on the only container of its layer is just what the upgrade takes away, so its
    // absence after decoding shows that the upgrade has run.
    container->setTransition(transition);
    serial->addEffectContainer(container);
    host.doc->addVideoPath(fnd::String("/photos/one.jpg"));
    host.doc->setPreserveMedia(true);
    auto options = host.doc->documentAttributeForKey(kTPDocumentAuthoringOptions).asDictionary();
    ASSERT_NE(options, nullptr);
    options->setObject(fnd::Value(posterImage()), fnd::Value(kTPAuthoringAssetKeyDelegate));

    ASSERT_FALSE(host.doc->backgroundColor()); // archived without "backgroundColor"
    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value(host.doc));
    ASSERT_NE(data, nullptr);
    // Read from the document that was archived, not from the decoded one: archiving takes the key
    // delegate out of its own options as well.
    auto live = host.doc->documentAttributeForKey(kTPDocumentAuthoringOptions).asDictionary();
    EXPECT_FALSE(live->objectForKey(fnd::Value(kTPAuthoringAssetKeyDelegate)).hasValue());

    fnd::Ref<fnd::Error> error;
    auto decoded = TPDocument::unarchiveDocumentFromData(*data, &error);
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(decoded->layers().size(), 2u);
    EXPECT_NE(fnd::dynamicRefCast<TPLayerSerializer>(decoded->layers()[0]), nullptr);
    EXPECT_NE(fnd::dynamicRefCast<TPLayerAnimatedSet>(decoded->layers()[1]), nullptr);
    // No version: 1.0, upgraded (the single container's transition goes) to 1.5.
    EXPECT_EQ(decoded->documentAttributeForKey(kTPDocumentVersion).floatValue(), 1.5f);
    EXPECT_EQ(decoded->layers()[0]->effectContainers().front()->transition(), nullptr);
    EXPECT_EQ(decoded->videoPaths(), std::vector<fnd::String> { fnd::String("/photos/one.jpg") });
    EXPECT_TRUE(decoded->preserveMedia());
    auto root = dynamic_cast<TCContainerParallelizer*>(decoded->montage()->rootPlug()->container().get());
    ASSERT_NE(root, nullptr);
    // No colour was stored, and the decoded root container then has opaque black.
    EXPECT_EQ(root->backgroundColor(), (TCColor { 0, 0, 0, 1 }));
    auto archivedOptions = decoded->documentAttributeForKey(kTPDocumentAuthoringOptions).asDictionary();
    ASSERT_NE(archivedOptions, nullptr);
    EXPECT_FALSE(archivedOptions->objectForKey(fnd::Value(kTPAuthoringAssetKeyDelegate)).hasValue());
    decoded->close();

    // Styled texts (colours and fonts in their runs) are allowed classes.
    auto styled = fnd::AttributedString::createMutable(fnd::String("Title"));
    // The range covers all five characters of "Title". The colour is set in any case and is the
    // attribute checked after decoding; the font is added only where it is found.
    styled->addAttribute(fnd::String(appkit::NSForegroundColorAttributeName), fnd::Value(appkit::Color::redColor()), fnd::Range { 0, 5 });
    if (auto font = appkit::Font::fontWithName("DejaVu Sans", 24)) // when the machine has the font
        styled->addAttribute(fnd::String(appkit::NSFontAttributeName), fnd::Value(font), fnd::Range { 0, 5 });
    // The text goes into the original document through `serial`, so a fresh archive has to be made
    // for it.
    serial->effectContainers().front()->effects().front()->addText(TPText::textWithAttributedString(styled));
    auto withText = TPDocument::unarchiveDocumentFromData(*fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value(host.doc)), &error);
    ASSERT_NE(withText, nullptr) << (error ? error->localizedDescription().str() : "");
    const auto& texts = withText->layers()[0]->effectContainers().front()->effects().front()->texts();
    ASSERT_EQ(texts.size(), 1u);
    ASSERT_NE(texts[0]->attributedString(), nullptr);
    EXPECT_NE(texts[0]->attributedString()->attributeAtIndex(fnd::String(appkit::NSForegroundColorAttributeName), 0).as<appkit::Color>(), nullptr);
    withText->close();

    // A stored background colour comes back as it was.
    host.doc->setBackgroundColor(TCColor { 1, 0.5, 0, 1 });
    auto coloured = TPDocument::unarchiveDocumentFromData(*fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value(host.doc)), &error);
    ASSERT_NE(coloured, nullptr);
    EXPECT_EQ(coloured->backgroundColor(), (TCColor { 1, 0.5, 0, 1 }));
    coloured->close();

    // Another root, or bytes that are no archive: none, with the error.
    auto layerData = fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value(TPLayer::layer()));
    // Set back before each attempt, so that a non-null error can only come from the call just
    // made. The first archive is well formed but has a layer as its root; the second is four bytes
    // that are no archive at all.
    error = nullptr;
    EXPECT_EQ(TPDocument::unarchiveDocumentFromData(*layerData, &error), nullptr);
    EXPECT_NE(error, nullptr);
    error = nullptr;
    EXPECT_EQ(TPDocument::unarchiveDocumentFromData(*fnd::Data::create("junk", 4), &error), nullptr);
    EXPECT_NE(error, nullptr);
}

TEST(DocumentArchive, SerialLayersTakeTheBaseClassNameForTheSiblingApplicationsEighthVersion)
{
    // The answer is true only for the sibling's identifier together with a version whose leading
    // number is 8, given as text or as a number: "8.2" counts, while "9", "v8" and an absent
    // version do not. The last case has a matching version but another identifier.
    struct Case {
        std::string_view identifier;
        fnd::Value version;
        bool base;
    } cases[] = {
        { kTPSiblingPhotoApplicationIdentifier, fnd::Value("8"), true },
        { kTPSiblingPhotoApplicationIdentifier, fnd::Value("8.2"), true },
        { kTPSiblingPhotoApplicationIdentifier, fnd::Value(int64_t { 8 }), true },
        { kTPSiblingPhotoApplicationIdentifier, fnd::Value("9"), false },
        { kTPSiblingPhotoApplicationIdentifier, fnd::Value("v8"), false },
        { kTPSiblingPhotoApplicationIdentifier, fnd::Value(), false },
        { "com.corvane.WendlowSlideshow", fnd::Value("8"), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TPArchivesSerialLayersAsBaseClass(c.identifier, c.version), c.base) << c.identifier;
}

TEST(DocumentPackage, DamagedStoredPlugsReadWithoutUndefinedBehaviour)
{
    Scratch scratch;
    ProducerTestHost host;
    auto layer = TPLayer::layer();
    host.doc->addLayer(layer);
    // 7.9e28 is far above the largest int64_t, about 9.2e18, and converting such a double to that
    // type is undefined in C++. The count therefore has to be limited before any conversion, and
    // the reader is expected to show the int64_t maximum.
    layer->layerPlug()->setNumberOfLoops(7.9e28);
    const fs::path package = scratch / "Show.mtge";
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(host.doc->saveToURL(*urlOf(package), kType, appkit::NSSaveOperation, &error));
    ProducerTestHost reader;
    ASSERT_TRUE(reader.doc->readFromURL(*urlOf(package), kType, &error));
    ASSERT_EQ(reader.doc->layers().size(), 1u);
    EXPECT_EQ(reader.doc->layers()[0]->numberOfLoops(), static_cast<double>(std::numeric_limits<int64_t>::max()));

    // A background plug stored without its container is passed over.
    auto root = dynamic_cast<TCContainerParallelizer*>(host.doc->montage()->rootPlug()->container().get());
    ASSERT_NE(root, nullptr);
    // Works on the first host's live model and saves over the same package, so the next read meets
    // a plug that has no container. The layer count below shows that the rest of the model is
    // still read.
    root->plugForID(fnd::String("backgroundAudio"))->setContainer(nullptr);
    ASSERT_TRUE(host.doc->saveToURL(*urlOf(package), kType, appkit::NSSaveOperation, &error));
    ProducerTestHost second;
    EXPECT_TRUE(second.doc->readFromURL(*urlOf(package), kType, &error));
    EXPECT_EQ(second.doc->layers().size(), 1u);
}
