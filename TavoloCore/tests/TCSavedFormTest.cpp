// The saved form: writing and reading a montage, its errors and broken
// entries, the XML form, an outside peer (Python's plistlib) and a whole
// show end to end. With TAVOLO_FUZZ_CORPUS set, the forms written here are
// also left in that folder as seeds of the montage fuzzer.

#include "TavoloTestSupport.hpp"

#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"
#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Audio/TCAudioPlaylist.hpp"
#include "TavoloCore/Source/Audio/TCSong.hpp"
#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Effects/TCText.hpp"
#include "TavoloCore/Source/Filters/TCFilter.hpp"
#include "TavoloCore/Source/Imprints/TCObjectKeys.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "fnd/Array.hpp"
#include "fnd/Format.hpp"
#include "fnd/KeyedUnarchiver.hpp"
#include "fnd/PropertyList.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>

namespace {

// Gives a null reference when the top of the property list is not a dictionary. checksumOf() tests
// for that, since it may meet any form; the tests that use a form just written go straight on.
fnd::Ref<fnd::Dictionary> topOf(const fnd::Data& bytes)
{
    return fnd::plist::read(bytes).asDictionary();
}

// A canonical text of a property list: dictionary keys sorted, arrays as
// unordered collections, text archives by the strings they decode to.
std::string canonical(const fnd::Value& value, std::string_view key = {})
{
    // Turns each entry into "key=value" text, then sorts, so iteration order has no say: { b: 2,
    // a: 1 } gives "{a=1;b=2;}". The key travels down with its value because the data branch needs
    // it to tell a text archive from other bytes.
    if (auto dictionary = value.asDictionary()) {
        std::vector<std::string> entries;
        for (const auto& entry : *dictionary)
            entries.push_back(entry.key.asString().str() + "=" + canonical(entry.value, entry.key.asString().utf8()));
        std::sort(entries.begin(), entries.end());
        std::string text = "{";
        for (const auto& entry : entries)
            text += entry + ";";
        return text + "}";
    }
    // Elements are passed on without a key. [2, 1] and [1, 2] both give "(1,2,)", so equal texts
    // say nothing of the order of slides, plugs or keyframes; a test that cares about order has to
    // look objects up by index.
    if (auto array = value.asArray()) {
        std::vector<std::string> entries;
        for (size_t i = 0; i < array->count(); ++i)
            entries.push_back(canonical(array->objectAtIndex(i)));
        std::sort(entries.begin(), entries.end());
        std::string text = "(";
        for (const auto& entry : entries)
            text += entry + ",";
        return text + ")";
    }
    // Archives are compared by their decoded string, so attributes of the text are not part of the
    // comparison. Data under another key, or an archive that does not decode to an attributed
    // string, counts by length alone: two blobs of 40 bytes compare equal whatever they hold.
    if (auto data = value.asData()) {
        if (key == kTCObjectKeyTextAttributedString)
            if (auto text = fnd::KeyedUnarchiver::unarchive(*data).as<fnd::AttributedString>())
                return "text:" + text->string().str();
        return "data:" + std::to_string(data->length());
    }
    // Seventeen significant digits tell any two different doubles apart. An integer 1 and a real
    // 1.0 both give "1", so a writer may change the number type without failing the comparison;
    // integers beyond 2^53 are rounded on the way through double.
    if (value.isNumber())
        return fnd::format("%.17g", value.doubleValue()).str();
    return value.description().str();
}

// Does nothing unless the variable is set, so ordinary runs leave no files. The folder has to
// exist already: an output stream creates the file but no folder, and a failed open passes without
// a word. A seed of the same name is overwritten.
void leaveSeed(const char* name, const fnd::Data& bytes)
{
    const char* folder = std::getenv("TAVOLO_FUZZ_CORPUS");
    if (!folder)
        return;
    std::ofstream out(std::string(folder) + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.bytes()), static_cast<std::streamsize>(bytes.length()));
}

// A show with every kind of object: a top parallelizer, a serializer of
// effect containers whose slides show assets and carry songs, filters and
// paths, texts, layers with position and opacity paths, and a playlist.
struct WholeShow {
    // Initialized before the constructor body runs, which builds everything else inside this
    // montage. Tests that check for leftover observers call demolish() on it themselves; the
    // struct has no destructor that would.
    fnd::Ref<TCMontage> montage = TCMontage::createFromScratch();
    // Kept so that a test can ask the placed layer for its paths and keyframe times without
    // searching the montage again.
    fnd::Ref<TCPlugParallel> layer;
    WholeShow()
    {
        auto top = fnd::dynamicRefCast<TCContainerParallelizer>(montage->rootPlug()->container());
        top->setBackgroundColor(TCColor { 0.25, 0.5, 0.75, 1 });
        auto serializer = montage->createSerializerContainer();
        // The round trip test finds the serializer again by this plug ID, "main".
        layer = top->setPlugForContainer(serializer, "main");
        // The 12 s are the base of relative keyframe times on this layer: a keyframe at 5 s reads
        // as 5/12.
        layer->setMainDuration(12);
        layer->setSize({ 640, 480 });
        auto position = layer->animationPathForKey("position", true);
        position->createKeyframeWithPoint({ 0, 0 }, 0);
        position->createKeyframeWithPoint({ 10, 20 }, 0, 7); // kind 7 at 0: the end
        auto opacity = layer->animationPathForKey("opacity", true);
        opacity->createKeyframeWithScalar(0, 0);
        // The argument names step 1, which does not exist yet; the loop below adds it. The time
        // therefore makes sense only once the whole show is built: half of step 1 is 3 + 0.5 * 4 =
        // 5 s.
        opacity->createKeyframeWithScalar(1, 0.5, 3)->setTimeOffsetArgument(fnd::String("1"));
        opacity->createKeyframeWithFunction(fnd::String("sin(t)"), 0.5, 0, 2);
        for (int i = 0; i < 3; ++i) {
            auto effect = montage->createEffectContainer();
            effect->setEffectID(fnd::String("fade"));
            auto step = serializer->addPlugForContainer(effect);
            // Three steps of 4 s whose neighbours overlap by 1 s start at 0, 3 and 6 s, and the
            // serializer lasts 3 * 4 - 2 * 1 = 10 s. The keyframe time and duration checks of the
            // round trip test depend on these numbers.
            step->setMainDuration(4);
            step->setTransitionDuration(1);
            step->setTransitionID(fnd::String("dissolve"));
            // A path of its own for each round gives three different video assets, and the song
            // below three audio assets, which the asset counts of the round trip test rely on.
            auto slide = effect->addSlideForAsset(montage->videoAssetForFileAtPath(fnd::String("mtg://Media/" + std::to_string(i) + ".jpg")));
            slide->setSongForAsset(montage->audioAssetForFileAtPath(fnd::String("mtg://Audio/s" + std::to_string(i) + ".m4a")));
            slide->setAudioVolume(0.5f);
            // This filter has to stay the first of its slide and keep a path with a keyframe: the
            // round trip test expects "sepia" at index 0, and the unknown key test walks through
            // filter 0, path 0, keyframe 0.
            slide->addFilterWithFilterID("sepia")->animationPathForKey("amount", true)->createKeyframeWithScalar(0.5f, 0);
            slide->addFilterWithFilterID("blur");
            slide->animationPathForKey("zoom", true)->createKeyframeWithVector(TCVector { 2, { 1, 2, 0, 0 } }, 0.25);
            effect->addTextForAttributedString(fnd::AttributedString::create("Day " + std::to_string(i)));
        }
        // Used by a text instead of a slide, so this asset reaches the saved form only if the
        // writer also collects assets from texts.
        auto textOnly = montage->videoAssetForFileAtPath(fnd::String("/captions.txt"));
        fnd::staticRefCast<TCContainerEffect>(serializer->plugAtIndex(0)->container())->addTextForAsset(textOnly, "caption");
        // Known to the montage but used by nothing, to show that the save leaves such an asset
        // out.
        montage->videoAssetForFileAtPath(fnd::String("/unused.jpg"));
        serializer->audioPlaylistCreateIfNeeded()->addSongForAsset(montage->audioAssetForFileAtPath(fnd::String("/music.m4a")));
        montage->setAudioFadeOutDuration(2.5);
    }
};

} // namespace

TEST(TCSavedForm, FreshMontageWritesAndReadsBack)
{
    auto montage = TCMontage::createFromScratch();
    auto bytes = montage->data();
    ASSERT_TRUE(bytes);
    // Stops the test before the next check reads eight bytes from a shorter buffer.
    ASSERT_GE(bytes->length(), 8u);
    // The signature and version that open a binary property list.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->bytes()), 8), "bplist00");
    auto top = topOf(*bytes);
    ASSERT_TRUE(top);
    EXPECT_TRUE(top->objectForKey(kTCObjectKeyMontageRootPlug).asDictionary());
    // Empty lists are written as empty arrays and not left out, so their keys are there to read
    // even in a fresh montage.
    EXPECT_EQ(top->objectForKey(kTCObjectKeyMontageVideoAssets).asArray()->count(), 0u);
    EXPECT_EQ(top->objectForKey(kTCObjectKeyMontageAudioAssets).asArray()->count(), 0u);
    auto containers = top->objectForKey(kTCObjectKeyMontageContainers).asDictionary();
    ASSERT_EQ(containers->count(), 1u);
    // The dereference makes a copy, so the ID can be compared with the loaded montage later on.
    auto topID = *montage->rootPlug()->container()->objectID();
    EXPECT_TRUE(containers->containsKey(topID));
    // A montage whose fade was never set writes no entry for it; the next test covers the case
    // where it is set.
    EXPECT_FALSE(top->containsKey(kTCObjectKeyMontageAudioFadeOutDuration));
    leaveSeed("fresh.bplist", *bytes);

    fnd::Ref<fnd::Error> error;
    auto back = TCMontage::createWithData(*bytes, &error);
    ASSERT_TRUE(back) << (error ? error->description().utf8() : "");
    // Object IDs survive the round trip. They are what ties a plug to its container in the saved
    // form, so new IDs on reading would break those references.
    EXPECT_EQ(back->rootPlug()->objectID(), montage->rootPlug()->objectID());
    EXPECT_EQ(*back->rootPlug()->container()->objectID(), topID);
    EXPECT_TRUE(back->containerForObjectID(topID));
}

// Checks what a save collects: containers and assets reached from the root plug are written, once
// each, and the rest is left out. The second half plants an unreached container by hand and checks
// that the reader applies the same rule.
TEST(TCSavedForm, AssetsContainersAndFade)
{
    auto montage = TCMontage::createFromScratch();
    montage->setAudioFadeOutDuration(2.5);
    auto top = fnd::dynamicRefCast<TCContainerParallelizer>(montage->rootPlug()->container());
    // One container under two plugs. Both have to lead to the same object after reading, not to
    // two equal copies.
    auto shared = montage->createEffectContainer();
    top->setPlugForContainer(shared, "a");
    top->setPlugForContainer(shared, "b");
    // Created by the montage but given to no plug, so it can be reached from nowhere.
    auto unplaced = montage->createEffectContainer();
    shared->addTextForAsset(montage->videoAssetForFileAtPath(fnd::String("/t.txt")), "k");
    montage->videoAssetForFileAtPath(fnd::String("/unused.jpg"));

    auto bytes = montage->data();
    auto saved = topOf(*bytes);
    EXPECT_EQ(saved->objectForKey(kTCObjectKeyMontageAudioFadeOutDuration).doubleValue(), 2.5);
    EXPECT_EQ(saved->objectForKey(kTCObjectKeyMontageVideoAssets).asArray()->count(), 1u);
    auto containers = saved->objectForKey(kTCObjectKeyMontageContainers).asDictionary();
    EXPECT_EQ(containers->count(), 2u); // the top and the shared one, written once
    EXPECT_FALSE(containers->containsKey(*unplaced->objectID()));

    // A "containers" entry that no plug names is dropped by the read.
    auto edited = fnd::staticRefCast<fnd::Dictionary>(saved->mutableCopy());
    // Copying the outer dictionary does not make the inner one editable, so "containers" gets its
    // own copy, which must be put back under its key before writing.
    auto moreContainers = fnd::staticRefCast<fnd::Dictionary>(containers->mutableCopy());
    moreContainers->setObject(fnd::Value(unplaced->imprint()), *unplaced->objectID());
    edited->setObject(fnd::Value(moreContainers), kTCObjectKeyMontageContainers);
    // The edited form still carries the checksum of the first save. A mismatch is reported through
    // the load result and the log, not by refusing the file, so a montage is still expected here.
    auto back = TCMontage::createWithData(*fnd::plist::write(fnd::Value(edited), fnd::plist::Format::Binary));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->audioFadeOutDuration(), 2.5);
    EXPECT_FALSE(back->containerForObjectID(*unplaced->objectID()));
    auto backTop = fnd::dynamicRefCast<TCContainerParallelizer>(back->rootPlug()->container());
    ASSERT_EQ(backTop->countOfPlugs(), 2u);
    // Compares the container objects themselves, which proves the sharing was restored.
    EXPECT_EQ(backTop->plugForID("a")->container(), backTop->plugForID("b")->container());
    EXPECT_EQ(back->videoAssets().size(), 1u);
}

// Two degrees of damage. A form without a usable root is refused with an error; a form with a good
// root loads without its broken entries, which are logged and counted in the result.
TEST(TCSavedForm, ReadErrorsAndBrokenEntries)
{
    TavoloLogCapture log;
    auto rootless = fnd::plist::write(fnd::Value(fnd::Dictionary::create({ { "videoAssets", fnd::Value(fnd::Array::create()) } })),
        fnd::plist::Format::Binary);
    auto foreignRoot = fnd::plist::write(fnd::Value(fnd::Dictionary::create({ { "rootPlug",
        fnd::Value(fnd::Dictionary::create({ { "type", "NSObject" } })) } })), fnd::plist::Format::Binary);
    // A null reason stands for text that comes from the parser: the loop then asks only that it is
    // not empty.
    struct Case {
        const char* label;
        fnd::Ref<fnd::Data> bytes;
        const char* reason;  // the technical detail beside the user's words
    } cases[] = {
        { "no property list", fnd::Data::create(std::vector<uint8_t> { 'n', 'o', 'p', 'e' }), nullptr },
        { "no root plug", rootless, "The file holds no slideshow that can be read." },
        { "root of no model class", foreignRoot, "The file holds no slideshow that can be read." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Declared inside the loop, so an error left by an earlier case cannot satisfy the checks
        // of the next one.
        fnd::Ref<fnd::Error> error;
        EXPECT_FALSE(TCMontage::createWithData(*c.bytes, &error));
        ASSERT_TRUE(error);
        // The three cases share domain, code and the words for the user; the failure reason is
        // what tells them apart.
        EXPECT_EQ(error->domain(), "NSPropertyListSerialization");
        EXPECT_EQ(error->code(), -1);
        const fnd::Value description = error->userInfo()->objectForKey(fnd::Value(fnd::NSLocalizedDescriptionKey));
        EXPECT_NE(std::string(description.asString().utf8()).find("damaged or incomplete"), std::string::npos);
        const fnd::Value reason = error->userInfo()->objectForKey(fnd::Value(fnd::NSLocalizedFailureReasonErrorKey));
        ASSERT_TRUE(reason.isString());
        if (c.reason)
            EXPECT_EQ(reason.asString(), c.reason);
        else
            EXPECT_FALSE(reason.asString().isEmpty());  // the parser's own words
    }

    // A container whose own plug names it again ends the read: the closing
    // plug gets no container. Broken entries are dropped, the read goes on.
    auto montage = TCMontage::createFromScratch();
    auto topID = *montage->rootPlug()->container()->objectID();
    // Three nested dictionaries are edited: the form, its containers and the top container. Each
    // is copied first and later put back, innermost first, so that the write sees the changes.
    auto saved = fnd::staticRefCast<fnd::Dictionary>(topOf(*montage->data())->mutableCopy());
    auto containers = fnd::staticRefCast<fnd::Dictionary>(saved->objectForKey(kTCObjectKeyMontageContainers).asDictionary()->mutableCopy());
    auto looping = fnd::staticRefCast<fnd::Dictionary>(containers->objectForKey(topID).asDictionary()->mutableCopy());
    // Replaces the plugs of the top container with two entries: a valid plug that names the top
    // container itself, which makes a cycle, and a plain string where an imprint belongs.
    looping->setObject(fnd::Value(fnd::Array::create({ fnd::Value(fnd::Dictionary::create({ { "type", "TCPlugParallel" },
                           { "id", "1A2B" }, { "containerID", fnd::Value(topID) } })),
                           fnd::Value("not an imprint") })),
        kTCObjectKeyParallelizerPlugs);
    containers->setObject(fnd::Value(looping), topID);
    saved->setObject(fnd::Value(containers), kTCObjectKeyMontageContainers);
    // A known type in the wrong list: an audio asset among the video assets.
    saved->setObject(fnd::Value(fnd::Array::create({ fnd::Value(fnd::Dictionary::create({ { "type", "TCAssetAudio" }, { "id", "X" } })) })),
        kTCObjectKeyMontageVideoAssets);
    // Empties the log, so that the count below covers this one load.
    log.take();
    TCMontageLoadResult result;
    auto back = TCMontage::createWithData(*fnd::plist::write(fnd::Value(saved), fnd::plist::Format::Binary), nullptr, &result);
    ASSERT_TRUE(back);
    auto backTop = fnd::dynamicRefCast<TCContainerParallelizer>(back->rootPlug()->container());
    // The looping plug itself stays and loses just its container; the string entry is gone.
    ASSERT_EQ(backTop->countOfPlugs(), 1u);
    EXPECT_FALSE(backTop->plugs()[0]->container());
    // The cycle, the string entry, the audio asset among video ones; and the
    // checksum of the edited form no longer matches.
    EXPECT_EQ(log.take().size(), 4u);
    // The checksum has a flag of its own and is not counted as a dropped entry, hence three here
    // against four log lines.
    EXPECT_EQ(result.droppedEntries, 3u);
    EXPECT_TRUE(result.checksumMismatch);
    EXPECT_TRUE(result.damaged());
}

// Saves one show and reads it back from three forms: the binary one, our XML and an XML copy made
// by Python. Each loaded montage is saved again and compared, as canonical text, with the first
// save. The log is never emptied on the way, so the check near the end covers all the loads.
TEST(TCSavedForm, WholeShowRoundTripsThroughXMLAndPlistlib)
{
    TavoloLogCapture log;
    WholeShow show;
    // Keyframe times read as the offset table says.
    auto position = show.layer->animationPathForKey("position");
    EXPECT_DOUBLE_EQ(position->relativeTimeForKeyframe(*(*position->orderedKeyframes())[1]), 1);
    auto opacity = show.layer->animationPathForKey("opacity");
    auto stepOne = (*opacity->orderedKeyframes())[1]; // kind 3 at 0.5 of step 1 (start 3 s, main 4 s)
    EXPECT_DOUBLE_EQ(opacity->relativeTimeForKeyframe(*stepOne), (3 + 2) / 12.0);

    auto bytes = show.montage->data();
    ASSERT_TRUE(bytes);
    auto first = topOf(*bytes);
    // Three slide pictures and the caption file make four; in the next check, three slide songs
    // and the playlist song make four.
    EXPECT_EQ(first->objectForKey(kTCObjectKeyMontageVideoAssets).asArray()->count(), 4u); // not "/unused.jpg"
    EXPECT_EQ(first->objectForKey(kTCObjectKeyMontageAudioAssets).asArray()->count(), 4u);
    leaveSeed("show.bplist", *bytes);

    TCMontageLoadResult result;
    auto back = TCMontage::createWithData(*bytes, nullptr, &result);
    ASSERT_TRUE(back);
    EXPECT_TRUE(result.hasChecksum);
    EXPECT_FALSE(result.damaged()) << result.droppedEntries << " dropped, checksum " << result.checksumMismatch;
    auto again = back->data();
    EXPECT_EQ(canonical(fnd::Value(first)), canonical(fnd::Value(topOf(*again))));
    auto backSerializer = fnd::dynamicRefCast<TCContainerSerializer>(
        fnd::dynamicRefCast<TCContainerParallelizer>(back->rootPlug()->container())->plugForID("main")->container());
    ASSERT_TRUE(backSerializer);
    // 3 * 4 s less two overlaps of 1 s.
    EXPECT_EQ(backSerializer->duration(), 10);
    // The last step is looked up by index, since canonical() would not notice a changed order.
    auto backSlide = fnd::staticRefCast<TCContainerEffect>(backSerializer->plugAtIndex(2)->container())->slideAtIndex(0);
    EXPECT_EQ(*backSlide->asset()->path(), "mtg://Media/2.jpg");
    EXPECT_EQ(*backSlide->filterAtIndex(0)->filterID(), "sepia");
    // The link from a song back to its slide has to lead to the loaded slide.
    EXPECT_EQ(backSlide->song()->slideIfSlideSong(), backSlide.get());

    // The XML form reads back to the same model.
    auto xml = fnd::plist::write(fnd::Value(first), fnd::plist::Format::XML);
    leaveSeed("show.xml", *xml);
    auto fromXML = TCMontage::createWithData(*xml, nullptr, &result);
    ASSERT_TRUE(fromXML);
    EXPECT_FALSE(result.damaged()) << result.droppedEntries << " dropped, checksum " << result.checksumMismatch;
    EXPECT_EQ(canonical(fnd::Value(first)), canonical(fnd::Value(topOf(*fromXML->data()))));

    // A peer no one here wrote: Python's plistlib loads the saved montage and
    // writes an XML copy, which reads back to the same model.
    std::string pattern = (std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) + "/tavolo-plist-XXXXXX";
    char* folder = pattern.data();
    ASSERT_TRUE(mkdtemp(folder));
    std::string binaryPath = std::string(folder) + "/show.bplist", xmlPath = std::string(folder) + "/show.xml";
    {
        // The enclosing block closes the stream, which flushes the file before Python opens it.
        std::ofstream out(binaryPath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes->bytes()), static_cast<std::streamsize>(bytes->length()));
    }
    // The script also asserts that plistlib sees dictionaries at the top, under "rootPlug" and
    // under "containers". A failed assertion ends Python with a nonzero status, which fails the
    // test below.
    std::string script = "import plistlib,sys\n"
                         "d=plistlib.load(open(sys.argv[1],'rb'))\n"
                         "assert isinstance(d,dict) and isinstance(d['rootPlug'],dict) and isinstance(d['containers'],dict)\n"
                         "plistlib.dump(d,open(sys.argv[2],'wb'),fmt=plistlib.FMT_XML)\n";
    std::string scriptPath = std::string(folder) + "/peer.py";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before it is run.
    std::ofstream(scriptPath) << script;
    // Needs python3 on the search path. The quotes keep a temporary folder with spaces in its name
    // in one argument.
    int status = std::system(("python3 '" + scriptPath + "' '" + binaryPath + "' '" + xmlPath + "'").c_str());
    ASSERT_EQ(status, 0);
    std::ifstream in(xmlPath, std::ios::binary);
    // The extra parentheses around the first iterator keep the compiler from reading this line as
    // a function declaration.
    std::vector<uint8_t> peerBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto fromPeer = TCMontage::createWithData(*fnd::Data::create(std::move(peerBytes)), nullptr, &result);
    ASSERT_TRUE(fromPeer);
    EXPECT_FALSE(result.damaged()) << result.droppedEntries << " dropped, checksum " << result.checksumMismatch;
    EXPECT_EQ(canonical(fnd::Value(first)), canonical(fnd::Value(topOf(*fromPeer->data()))));
    // The files go first, because rmdir() removes only an empty folder.
    for (const std::string& path : { binaryPath, xmlPath, scriptPath })
        std::remove(path.c_str());
    rmdir(folder);

    // Checked before demolish() as well as after it, so a line logged by a load is not mistaken
    // for one from the teardown.
    EXPECT_TRUE(log.lines().empty()) << (log.lines().empty() ? "" : log.lines().front());
    for (auto* montage : { show.montage.get(), back.get(), fromXML.get(), fromPeer.get() })
        montage->demolish();
    EXPECT_TRUE(log.lines().empty()); // nothing was freed while still observed
}

namespace saved_form_damage {

// Gives an empty value when the bytes hold no dictionary or no checksum entry.
fnd::Value checksumOf(const fnd::Data& bytes)
{
    auto top = topOf(bytes);
    return top ? top->objectForKey(kTCMontageSavedFormChecksumKey) : fnd::Value();
}

// 3000 seeded single-bit flips of a show saved by this build: a load either
// is refused with an error, or gives the show as saved, or says that the file
// is damaged and logs it; never a changed show in silence. (The checksum of a
// re-save stands for the whole loaded content.)
TEST(TCSavedForm, ThreeThousandSingleBitFlipsNeverChangeALoadSilently)
{
    TavoloLogCapture log;
    WholeShow show;
    auto bytes = show.montage->data();
    ASSERT_TRUE(bytes);
    // The reference for all the rounds: a loaded montage counts as unchanged when its own save
    // carries this same number.
    const int64_t original = checksumOf(*bytes).integerValue();
    {
        // Shows first that an undamaged load saves to the same checksum. Without that, a different
        // number in the loop would prove nothing about the flipped bit.
        auto back = TCMontage::createWithData(*bytes);
        ASSERT_TRUE(back);
        ASSERT_EQ(checksumOf(*back->data()).integerValue(), original);  // a re-save of a clean load is the same
        back->demolish();
    }
    // A fixed seed, and a plain remainder in place of a library distribution, give the same
    // sequence of draws with any standard library.
    std::mt19937 random(54);
    size_t refused = 0, same = 0, damaged = 0;
    for (int i = 0; i < 3000; ++i) {
        // A new copy each round, so flips do not add up and exactly one bit differs from the saved
        // form.
        std::vector<uint8_t> flipped(bytes->bytes(), bytes->bytes() + bytes->length());
        // Bit 19, for example, is bit 3 of byte 2: 19 / 8 = 2, 19 % 8 = 3, and the mask is 8.
        const size_t bit = size_t(random()) % (flipped.size() * 8);
        flipped[bit / 8] ^= uint8_t(1u << (bit % 8));
        // Drops the lines of earlier rounds; otherwise an old line could pass for the report of
        // this load.
        log.take();
        fnd::Ref<fnd::Error> error;
        TCMontageLoadResult result;
        auto loaded = TCMontage::createWithData(*fnd::Data::create(std::move(flipped)), &error, &result);
        // A refusal is a fine outcome as long as it comes with an error. There is no montage to
        // demolish, so the round ends here.
        if (!loaded) {
            EXPECT_TRUE(error) << "bit " << bit;
            ++refused;
            continue;
        }
        // What counts is the content that was loaded, not the report. A load that gives the
        // original content goes under "same" even if it reported damage; only a changed show has
        // to be both flagged and logged.
        if (checksumOf(*loaded->data()).integerValue() != original) {
            EXPECT_TRUE(result.damaged()) << "bit " << bit << " changed the show silently";
            EXPECT_FALSE(log.lines().empty()) << "bit " << bit << " changed the show without a log line";
            ++damaged;
        } else {
            ++same;
        }
        loaded->demolish();
    }
    EXPECT_EQ(refused + same + damaged, 3000u);
    // Makes sure the branch for changed shows really ran; with no such round its two checks would
    // pass untested.
    EXPECT_GT(damaged, 0u);
    // The split is only recorded in the test report. It may shift when the saved form changes, so
    // no exact numbers are demanded.
    RecordProperty("refused", int(refused));
    RecordProperty("loadedAsSaved", int(same));
    RecordProperty("loadedAndReportedDamaged", int(damaged));
    show.montage->demolish();
}

// Files without the checksum (older saves, other writers) load as before,
// and an unknown key is a broken entry, dropped with one line and counted.
TEST(TCSavedForm, FilesWithoutTheChecksumAndUnknownKeys)
{
    TavoloLogCapture log;
    WholeShow show;
    auto top = fnd::staticRefCast<fnd::Dictionary>(topOf(*show.montage->data())->mutableCopy());
    // With the entry gone there is nothing to compare, so the load must report neither a checksum
    // nor damage, and must log nothing.
    top->removeObjectForKey(fnd::Value(kTCMontageSavedFormChecksumKey));
    log.take();
    TCMontageLoadResult result;
    auto plain = TCMontage::createWithData(*fnd::plist::write(fnd::Value(top), fnd::plist::Format::Binary), nullptr, &result);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(result.hasChecksum);
    EXPECT_FALSE(result.damaged());
    EXPECT_TRUE(log.take().empty());

    // The real root plug entry stays beside the misspelled one, so the show still loads. The
    // checksum is still absent, which leaves the unknown key as the one thing to report.
    top->setObject(fnd::Value("?"), fnd::Value("rootPlog"));  // a key string with one letter changed
    auto unknown = TCMontage::createWithData(*fnd::plist::write(fnd::Value(top), fnd::plist::Format::Binary), nullptr, &result);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(result.droppedEntries, 1u);
    const auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    // The log line has to name the key, so that a reader of the log can find the entry.
    EXPECT_NE(lines[0].find("rootPlog"), std::string::npos);
    for (auto* montage : { plain.get(), unknown.get(), show.montage.get() })
        montage->demolish();
}

// An unknown key is found in every imprint that is read, whatever its depth,
// once per entry and by its own name; a dictionary kept whole (attributes)
// is not audited, and a value asked twice counts once.
TEST(TCSavedForm, UnknownKeysAreFoundInEveryImprintReadAndOnlyThere)
{
    TavoloLogCapture log;
    WholeShow show;
    // Mutable containers let the nested dictionaries be edited in place; the copying and putting
    // back of the other tests is not needed here.
    auto top = fnd::plist::read(*show.montage->data(), fnd::plist::Mutability::MutableContainers).asDictionary();
    ASSERT_TRUE(top);
    // The edits below would otherwise cause a checksum mismatch and a fourth log line.
    top->removeObjectForKey(fnd::Value(kTCMontageSavedFormChecksumKey));
    fnd::Ref<fnd::Dictionary> effect;
    // Keeps the last effect container met. Iteration order does not matter, because each of the
    // three has a slide with the same filters and paths.
    for (const auto& entry : *top->objectForKey(kTCObjectKeyMontageContainers).asDictionary())
        if (entry.value.asDictionary()->objectForKey("type").asString() == "TCContainerEffect")
            effect = entry.value.asDictionary();
    ASSERT_TRUE(effect);
    // This and the next lookups step down from the slide to its first filter and that filter's
    // first keyframe. They refer to dictionaries inside top, so a key set on them is part of what
    // gets written.
    auto slide = effect->objectForKey(kTCObjectKeyEffectSlides).asArray()->objectAtIndex(0).asDictionary();
    auto filter = slide->objectForKey(kTCObjectKeySlideFilters).asArray()->objectAtIndex(0).asDictionary();
    auto keyframe = filter->objectForKey(kTCObjectKeyFilterAnimationPaths).asArray()->objectAtIndex(0).asDictionary()
                        ->objectForKey(kTCObjectKeyAnimationPathKeyframes).asArray()->objectAtIndex(0).asDictionary();
    ASSERT_TRUE(slide && filter && keyframe);
    // Three unknown keys at two depths: one in the slide, two in the same keyframe. That shows
    // that keys are counted one by one and not per imprint.
    slide->setObject(fnd::Value(1), fnd::Value("slideUnknown"));
    keyframe->setObject(fnd::Value(2), fnd::Value("keyframeUnknown"));
    keyframe->setObject(fnd::Value(3), fnd::Value(""));
    // The fourth planted key must not be reported: effect attributes are free-form, so no key in
    // them is unknown. The count below therefore stays at three.
    effect->objectForKey(kTCObjectKeyEffectEffectAttributes).asDictionary()->setObject(fnd::Value(4), fnd::Value("anyAttribute"));
    log.take();
    TCMontageLoadResult result;
    auto loaded = TCMontage::createWithData(*fnd::plist::write(fnd::Value(top), fnd::plist::Format::Binary), nullptr, &result);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(result.droppedEntries, 3u);
    const auto lines = log.take();
    ASSERT_EQ(lines.size(), 3u);
    // The quotes are part of the search text, so a line matches only if it names the whole key.
    // Exactly one line per key rules out both a missed and a doubled report.
    for (const char* key : { "\"slideUnknown\"", "\"keyframeUnknown\"", "key \"\":" })
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(key) != std::string::npos; }), 1)
            << key;
    for (auto* montage : { loaded.get(), show.montage.get() })
        montage->demolish();
}

} // namespace saved_form_damage
