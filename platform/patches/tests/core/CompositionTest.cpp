// Composition files: round trip, missing classes, hostile files, safe paths.

#include "platform/patches/tests/core/TestPatches.hpp"

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/URL.hpp"
#include "qc/Composition.hpp"
#include "qc/PatchManager.hpp"
#include "qc/Structure.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// Exercises composition files from both ends: a patch tree is turned into a record and bytes, read
// back through fromFile or fromData, and rebuilt with createPatch, or else refused on the way in.
// The helpers here make patches by name, after registering the test classes, and place files in
// one scratch folder. A shared fixture tree feeds the round trip, the missing-class test and the
// path test, so a change to its keys or values shows up in all of them. Library roots are
// process-wide state, which the path test sets and then clears.
fnd::Ref<qc::Patch> makeNamed(std::string_view name)
{
    qctest::registerTestPatches();
    return qc::PatchManager::shared().createPatchWithName(name);
}

// Only the "compositions" folder itself is made, under HOME or, when that is unset, under /tmp. A
// name with its own folder, such as "effects/fade.qtz", needs that folder made by the caller
// before a file can be written there. Files stay behind after the run, so a test must not count on
// a name being absent if another test writes it.
std::string tempPath(const std::string& name)
{
    const char* home = std::getenv("HOME");
    auto dir = std::filesystem::path(home ? home : "/tmp") / "compositions";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// A nested macro with connections, publications, a colour, a structure, a
// "plug" imprint, an order and a time base.
fnd::Ref<qc::Patch> buildFixture()
{
    auto root = makeNamed("QCPatch");
    auto layer = makeNamed("QCPatch");
    auto a = makeNamed("TestPass"), b = makeNamed("TestPass");
    auto imprint = fnd::dynamicRefCast<qctest::ImprintPatch>(makeNamed("TestImprint"));
    layer->addSubpatch(a, "a");
    layer->addSubpatch(b, "b");
    layer->addSubpatch(imprint, "imprint");
    layer->createConnection(a->portForKey("out"), b->portForKey("in"), "ab");
    // Publishing makes the inner port reachable under a key of the layer itself. The root's
    // connection below looks up the layer's "out", so these two calls have to come before it.
    layer->createProxyPort(a->portForKey("in"), "in");
    layer->createProxyPort(b->portForKey("out"), "out");
    layer->setTimebase(qc::Timebase::TimeInput);
    layer->setOrder(4, *imprint);
    // Set on the inner port but read back through the layer's published "in" after loading, so the
    // round trip checks the publication along with the value. 0.75, like the colour components
    // below, is exact in binary and can be compared with plain equality.
    a->portForKey("in")->setDoubleValue(0.75);
    imprint->portForKey("inputColor")->setColorValue(0.5f, 0.25f, 1.0f, 0.5f);
    // The accented letter makes the round trip cover text outside ASCII.
    imprint->portForKey("inputText")->setStringValue("héllo");
    imprint->portForKey("inputStructure")->setStructureValue(qc::Structure::fromPropertyList(
        fnd::Value(fnd::Dictionary::create({ { "runs", fnd::Value(fnd::Array::create({ 1, 2, 3 })) } }))));
    imprint->plug = fnd::Value(fnd::Dictionary::create({ { "duration", 4.0 }, { "name", "slide" } }));
    root->addSubpatch(layer, "layer");
    auto consumer = makeNamed("TestConsumer");
    root->addSubpatch(consumer, "consumer");
    root->createConnection(layer->portForKey("out"), consumer->portForKey("value"), "toConsumer");
    return root;
}

TEST(Composition, NestedMacroRoundTripsThroughAFile)
{
    auto root = buildFixture();
    std::string path = tempPath("roundtrip.qtz");
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(qc::Composition::fromPatch(*root)->writeToFile(path, &error)) << (error ? error->localizedDescription().str() : "");
    auto composition = qc::Composition::fromFile(path, &error);
    ASSERT_TRUE(composition) << (error ? error->localizedDescription().str() : "");
    // Starts as the opposite of the expected answer, so the check below passes only if createPatch
    // really writes to it.
    bool complete = false;
    auto loaded = composition->createPatch({}, &complete);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(complete);
    auto* layer = loaded->nodeForKey("layer");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->timebase(), qc::Timebase::TimeInput);
    ASSERT_NE(layer->portForKey("in"), nullptr);
    EXPECT_EQ(layer->portForKey("in")->doubleValue(), 0.75);
    EXPECT_NE(layer->connectionForKey("ab"), nullptr);
    auto* imprint = dynamic_cast<qctest::ImprintPatch*>(layer->nodeForKey("imprint"));
    ASSERT_NE(imprint, nullptr);
    EXPECT_EQ(imprint->portForKey("inputColor")->colorValue(), (qc::Color { 0.5f, 0.25f, 1.0f, 0.5f }));
    EXPECT_EQ(imprint->portForKey("inputText")->stringValue(), "héllo");
    auto s = imprint->portForKey("inputStructure")->structureValue();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->memberForKey("runs").as<qc::Structure>()->count(), 3u);
    EXPECT_TRUE(imprint->plug.isEqual(fnd::Value(fnd::Dictionary::create({ { "duration", 4.0 }, { "name", "slide" } }))));
    // Both ports belong to the loaded tree, so comparing pointers shows that the connection was
    // rebuilt to the very port the layer publishes, not to a copy of it.
    EXPECT_EQ(loaded->nodeForKey("consumer")->portForKey("value")->connectedPort(), layer->portForKey("out"));
    // Writing the loaded tree again gives the same file.
    auto again = qc::Composition::fromPatch(*loaded);
    // Compares the encoded data, not just the records, so the writer has to give the same output
    // for equal trees. Anything that varies from one run to the next, such as an unstable key
    // order, would fail here.
    EXPECT_TRUE(again->data()->isEqual(*qc::Composition::fromPatch(*root)->data()));
}

TEST(Composition, UnknownClassLoadsAsMissingAndWritesBackUnchanged)
{
    auto root = buildFixture();
    // The record is edited from the outside in: each level that changes (record, state, nodes,
    // connections) gets its own mutable copy. The copies are then put back from the inside out,
    // because a changed copy has no effect until its parent holds it.
    auto record = fnd::dynamicRefCast<fnd::Dictionary>(qc::Composition::fromPatch(*root)->rootRecord().mutableCopy());
    auto state = fnd::dynamicRefCast<fnd::Dictionary>(record->objectForKey("state").asDictionary()->mutableCopy());
    auto nodes = fnd::dynamicRefCast<fnd::Array>(state->objectForKey("nodes").asArray()->mutableCopy());
    // The "secret" entry is one no patch class here knows. It must come back untouched, which
    // shows that a missing patch keeps its whole state and not just the parts a loader
    // understands.
    auto strange = fnd::Dictionary::create({ { "key", "strange" }, { "class", "TRQCNotRegistered" },
        { "state", fnd::Value(fnd::Dictionary::create({ { "secret", 42 }, { "inputs", fnd::Value(fnd::Dictionary::create({ { "x", 1 } })) } })) } });
    nodes->addObject(fnd::Value(strange));
    state->setObject(fnd::Value(nodes), "nodes");
    auto connections = fnd::dynamicRefCast<fnd::Array>(state->objectForKey("connections").asArray()->mutableCopy());
    // The target port "inputValue" appears nowhere in the strange node's state, whose only input
    // is "x". The connection must still survive loading and writing.
    auto dangling = fnd::Dictionary::create({ { "key", "toStrange" },
        { "from", fnd::Value(fnd::Array::create({ "layer", "out" })) },
        { "to", fnd::Value(fnd::Array::create({ "strange", "inputValue" })) } });
    connections->addObject(fnd::Value(dangling));
    state->setObject(fnd::Value(connections), "connections");
    record->setObject(fnd::Value(state), "state");
    auto file = fnd::Dictionary::create({ { "format", "tavolo-composition" }, { "formatVersion", 1 },
        { "rootPatch", fnd::Value(record) } });
    // Written as XML here and as binary in the refusal test, so fromData is fed both property-list
    // forms.
    auto bytes = fnd::plist::write(fnd::Value(file), fnd::plist::Format::XML);
    auto composition = qc::Composition::fromData(bytes->bytes(), bytes->length());
    ASSERT_TRUE(composition);
    // Starts true, so the false expected below must come from createPatch meeting the unknown
    // class.
    bool complete = true;
    auto loaded = composition->createPatch({}, &complete);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(complete);
    auto* missing = dynamic_cast<qc::MissingPatch*>(loaded->nodeForKey("strange"));
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->missingClassName(), "TRQCNotRegistered");
    // One comparison over the whole edited record covers the unknown class name, its state, the
    // dangling connection and the untouched fixture nodes together.
    EXPECT_TRUE(qc::Composition::fromPatch(*loaded)->rootRecord().isEqual(*record));
}

TEST(Composition, MalformedAndHostileFilesAreRefused)
{

    auto wrap = [](const fnd::Value& root) {
        return fnd::Value(fnd::Dictionary::create({ { "format", "tavolo-composition" }, { "formatVersion", 1 },
            { "rootPatch", root } }));
    };
    // Gives a root that is valid except for the state passed in, so a refusal can be put down to
    // that state and not to the wrapping.
    auto withState = [&](fnd::Ref<fnd::Dictionary> state) {
        return wrap(fnd::Value(fnd::Dictionary::create({ { "class", "QCPatch" }, { "state", fnd::Value(state) } })));
    };
    // Patches nested 150 deep (450 property-list levels, as deep as the
    // writer goes), and plain values nested 200 deep.
    fnd::Value deep = fnd::Value(fnd::Dictionary::create({ { "key", "n" }, { "class", "QCPatch" } }));
    // Each turn adds three levels: the patch dictionary, its "state" dictionary and the "nodes"
    // array. 150 turns therefore give the 450 levels.
    for (int i = 0; i < 150; ++i) {
        auto nodes = fnd::Array::create({ deep });
        deep = fnd::Value(fnd::Dictionary::create({ { "key", "n" }, { "class", "QCPatch" },
            { "state", fnd::Value(fnd::Dictionary::create({ { "nodes", fnd::Value(nodes) } })) } }));
    }
    fnd::Value deepValue = fnd::Value(1);
    for (int i = 0; i < 200; ++i)
        deepValue = fnd::Value(fnd::Array::create({ deepValue }));
    // Many nodes (above the limit).
    std::vector<fnd::Value> many;
    // The bound is inclusive, so the list holds one node more than the limit. Keys run n0, n1, n2
    // and so on without repeats, so a duplicate key cannot be what gets the file refused.
    for (size_t i = 0; i <= qc::kMaximumCompositionNodes; ++i)
        many.push_back(fnd::Value(fnd::Dictionary::create({ { "key", fnd::Value("n" + std::to_string(i)) }, { "class", "X" } })));
    struct Case {
        const char* label;
        fnd::Value file;
    } cases[] = {
        { "not a dictionary", fnd::Value(fnd::Array::create({ 1 })) },
        { "wrong format name", fnd::Value(fnd::Dictionary::create({ { "format", "other" }, { "formatVersion", 1 } })) },
        { "wrong version", fnd::Value(fnd::Dictionary::create({ { "format", "tavolo-composition" }, { "formatVersion", 9 } })) },
        { "root without class", wrap(fnd::Value(fnd::Dictionary::create({ { "state", 1 } }))) },
        { "nodes not an array", withState(fnd::Dictionary::create({ { "nodes", "x" } })) },
        { "connection malformed", withState(fnd::Dictionary::create({ { "connections",
            fnd::Value(fnd::Array::create({ fnd::Value(fnd::Dictionary::create({ { "key", "k" }, { "from", 3 } })) })) } })) },
        { "input of the wrong type", withState(fnd::Dictionary::create({ { "nodes", fnd::Value(fnd::Array::create(
            { fnd::Value(fnd::Dictionary::create({ { "key", "a" }, { "class", "TestPass" },
                { "state", fnd::Value(fnd::Dictionary::create({ { "inputs", fnd::Value(fnd::Dictionary::create({ { "in", "text" } })) } })) } })) })) } })) },
        { "colour of the wrong form", withState(fnd::Dictionary::create({ { "nodes", fnd::Value(fnd::Array::create(
            { fnd::Value(fnd::Dictionary::create({ { "key", "a" }, { "class", "TestImprint" },
                { "state", fnd::Value(fnd::Dictionary::create({ { "inputs", fnd::Value(fnd::Dictionary::create({ { "inputColor", fnd::Value(fnd::Array::create({ 1, 2 })) } })) } })) } })) })) } })) },
        { "duplicate node keys", withState(fnd::Dictionary::create({ { "nodes", fnd::Value(fnd::Array::create(
            { fnd::Value(fnd::Dictionary::create({ { "key", "a" }, { "class", "TestPass" } })),
                fnd::Value(fnd::Dictionary::create({ { "key", "a" }, { "class", "TestPass" } })) })) } })) },
        { "patches 150 deep", wrap(deep) },
        { "value 200 deep", withState(fnd::Dictionary::create({ { "inputs", fnd::Value(fnd::Dictionary::create({ { "x", deepValue } })) } })) },
        { "too many nodes", withState(fnd::Dictionary::create({ { "nodes", fnd::Value(fnd::Array::create(many)) } })) },
    };
    // The wrong-type and wrong-colour cases name TestPass and TestImprint, which must be
    // registered classes for their inputs to have known types.
    qctest::registerTestPatches();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto bytes = fnd::plist::write(c.file, fnd::plist::Format::Binary);
        // A failed write stops the test here, so it cannot be mistaken for the reader refusing the
        // file.
        ASSERT_TRUE(bytes);
        // Fresh for each case, so an error left by an earlier one cannot satisfy the check.
        fnd::Ref<fnd::Error> error;
        EXPECT_FALSE(qc::Composition::fromData(bytes->bytes(), bytes->length(), &error));
        EXPECT_TRUE(error);
    }
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(qc::Composition::fromData("garbage", 7, &error));
    EXPECT_FALSE(qc::Composition::fromFile(tempPath("missing.qtz"), &error));
    EXPECT_TRUE(error);
    // Larger than 16 MiB: refused before reading.
    std::string big = tempPath("big.qtz");
    {
        // Seeking to the limit and putting one byte gives a file of limit + 1 bytes, 16,777,217
        // for 16 MiB, without writing the bytes before it. The inner block closes the stream, so
        // the byte is flushed before fromFile looks at the file.
        std::ofstream out(big, std::ios::binary);
        out.seekp(std::streamoff(qc::kMaximumCompositionBytes));
        out.put('x');
    }
    EXPECT_FALSE(qc::Composition::fromFile(big, &error));

}

TEST(Composition, SafePathsStayInsideTheFolderAndRoots)
{
    std::string comp = tempPath("effects/fade.qtz");
    // Only the folder is made. The composition file itself is never written, so resolving works
    // from its path alone.
    std::filesystem::create_directories(std::filesystem::path(comp).parent_path());
    std::string folder = std::filesystem::path(comp).parent_path().string();
    std::string library = tempPath("library");
    std::filesystem::create_directories(library);
    qc::setLibraryRoots({ library });
    struct Case {
        const char* text;
        std::string expected; // empty: refused
    } cases[] = {
        { "images/a.png", folder + "/images/a.png" },
        { "./b.png", folder + "/b.png" },
        { "../escape.png", "" },
        { "images/../../escape.png", "" },
        { "/etc/passwd", "" },
        { "", "" },
    };
    // Dots are resolved before the result is compared with the folder. "./b.png" loses its prefix,
    // while "images/../../escape.png" enters images, returns to the folder and then climbs one
    // above it, so it gives the empty string.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(qc::resolveSafePath(c.text, comp), c.expected);
    }
    // An absolute path is accepted here because it lies under a library root; "/etc/passwd" above
    // is absolute too, but under none.
    EXPECT_EQ(qc::resolveSafePath(library + "/x.png", comp), library + "/x.png");
    // With no composition path there is no folder to resolve a relative name against, so the
    // answer is empty.
    EXPECT_EQ(qc::resolveSafePath("a.png", ""), "");
    // The root keeps the composition URL for safeURLFromString.
    auto bytes = qc::Composition::fromPatch(*buildFixture())->data();
    auto composition = qc::Composition::fromData(bytes->bytes(), bytes->length());
    auto root = composition->createPatch(fnd::Value(fnd::Dictionary::create({ { qc::kCompositionURLOption, fnd::Value(comp) } })));
    ASSERT_TRUE(root);
    // Asked of the nested layer, although the option was given for the whole tree, so a child has
    // to find the URL through its root.
    auto url = root->nodeForKey("layer")->safeURLFromString("images/a.png");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path().str(), folder + "/images/a.png");
    EXPECT_FALSE(root->nodeForKey("layer")->safeURLFromString("/etc/passwd"));
    // The roots would otherwise stay in force for tests that run later in the same process.
    qc::setLibraryRoots({});
}

} // namespace
