// Keyed archives and UIDs checked against an independent implementation:
// Python's plistlib. Python reads the archives we write as plain property
// lists (walking the graph through the UIDs and comparing it with its own
// copy of the value), writes archives in the same layout that we decode, and
// exchanges UIDs in binary lists both ways. Skipped when python3 is missing.
// Also reads the hand-made attributed-string fixture in tests/archive/data.

#include "ArchiveTestSupport.hpp"
#include "fnd/AttributedString.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"
#include "fnd/PropertyList.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

using namespace fnd;
using archivetest::describe;

namespace {

// The same value in Python and in keyedPeerSample() below.
constexpr const char* kKeyedPeerScript = R"PY(
import plistlib, struct, sys
from plistlib import UID

def single(x):
    return struct.unpack(">f", struct.pack(">f", x))[0]

def sample():
    nested = ["a", 1, ["b", 2.5, False]]
    return {
        "name": "Lumen", "count": 3, "ratio": 0.25, "big": 2**40, "negative": -7, "flag": True,
        "empty": "", "unicode": "\u00e9\U0001F600", "opacity": single(0.3),
        "nested": nested, "again": nested,
    }

UIDS = [0, 1, 255, 256, 65535, 65536, 2**32 - 1, 2**32, 2**63]

def same(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b

def unarchive(top):
    if top.get("$archiver") != "NSKeyedArchiver" or top.get("$version") != 100000:
        raise ValueError("not a keyed archive")
    objects = top["$objects"]
    if objects[0] != "$null":
        raise ValueError("$objects[0] is not $null")
    def walk(uid):
        if not isinstance(uid, UID):
            raise ValueError("not a UID: %r" % (uid,))
        if uid.data == 0:
            return None
        entry = objects[uid.data]
        if isinstance(entry, dict):
            cls = objects[entry["$class"].data]
            name = cls["$classname"]
            if cls["$classes"][0] != name or cls["$classes"][-1] != "NSObject":
                raise ValueError("bad $classes %r" % (cls["$classes"],))
            if name in ("NSDictionary", "NSMutableDictionary"):
                return {walk(k): walk(v) for k, v in zip(entry["NS.keys"], entry["NS.objects"])}
            if name in ("NSArray", "NSMutableArray"):
                return [walk(x) for x in entry["NS.objects"]]
            raise ValueError("unexpected class " + name)
        return entry
    return walk(top["$top"]["root"])

def archive(value):
    objects = ["$null"]
    classes = {}
    seen = {}
    def class_uid(name, superclasses):
        if name not in classes:
            objects.append({"$classname": name, "$classes": [name] + superclasses + ["NSObject"]})
            classes[name] = UID(len(objects) - 1)
        return classes[name]
    def add(v):
        if v is None:
            return UID(0)
        if isinstance(v, (list, dict)):
            if id(v) in seen:
                return seen[id(v)]
            index = len(objects)
            objects.append(None)
            seen[id(v)] = UID(index)
            if isinstance(v, list):
                entry = {"NS.objects": [add(x) for x in v], "$class": class_uid("NSArray", [])}
            else:
                keys = [add(k) for k in v]
                entry = {"NS.keys": keys, "NS.objects": [add(x) for x in v.values()],
                         "$class": class_uid("NSMutableDictionary", ["NSDictionary"])}
            objects[index] = entry
            return UID(index)
        objects.append(v)
        return UID(len(objects) - 1)
    root = add(value)
    return {"$version": 100000, "$archiver": "NSKeyedArchiver", "$top": {"root": root}, "$objects": objects}

mode, path = sys.argv[1:3]
if mode == "write-archive":
    with open(path, "wb") as fp:
        plistlib.dump(archive(sample()), fp, fmt=plistlib.FMT_BINARY, sort_keys=False)
elif mode == "check-archive":
    with open(path, "rb") as fp:
        got = unarchive(plistlib.load(fp))
    if not same(got, sample()):
        print("mismatch:", got, file=sys.stderr)
        sys.exit(1)
elif mode == "write-uids":
    with open(path, "wb") as fp:
        plistlib.dump({"uids": [UID(n) for n in UIDS], "ref": UID(7)}, fp, fmt=plistlib.FMT_BINARY, sort_keys=False)
elif mode == "check-uids":
    with open(path, "rb") as fp:
        got = plistlib.load(fp)
    if got != {"uids": [UID(n) for n in UIDS], "ref": UID(7)} or not all(isinstance(u, UID) for u in got["uids"]):
        print("mismatch:", got, file=sys.stderr)
        sys.exit(1)
)PY";

// The values sit on both sides of the one-, two- and four-byte limits (255 and 256, 65535 and
// 65536, 2^32 - 1 and 2^32), and 2^63 needs the top bit of eight bytes. UIDS in the script holds
// the same numbers in the same order. UIDsBothWays compares by position, so change both lists
// together.
const uint64_t kKeyedPeerUIDs[]
    = { 0, 1, 255, 256, 65535, 65536, 4294967295u, uint64_t(1) << 32, uint64_t(1) << 63 };

// Must agree with sample() in the script in kind as well as in value: same() there compares types
// first, so an integer 3 written as 3.0, or true written as 1, counts as a mismatch.
Value keyedPeerSample()
{
    // One array object goes under two keys below, so the archive has to refer to it twice instead
    // of holding two equal copies.
    Value nested(Array::create(
        { Value("a"), Value(1), Value(Array::create({ Value("b"), Value(2.5), Value(false) })) }));
    // 0.3f is about 0.3000000119 once widened to double, which is why the script passes its 0.3
    // through single() before comparing. 2^40 does not fit in 32 bits, and the emoji lies outside
    // the 16-bit range of Unicode.
    return Value(Dictionary::create({
        { Value("name"), Value("Lumen") },
        { Value("count"), Value(3) },
        { Value("ratio"), Value(0.25) },
        { Value("big"), Value(int64_t(1) << 40) },
        { Value("negative"), Value(-7) },
        { Value("flag"), Value(true) },
        { Value("empty"), Value("") },
        { Value("unicode"), Value("é😀") },
        { Value("opacity"), Value(0.3f) },
        { Value("nested"), nested },
        { Value("again"), nested },
    }));
}

// Builds the dictionary that the script's two UID modes write and expect. It puts UIDs both inside
// an array and directly under a key, so both kinds of container are covered.
Value keyedPeerUIDList()
{
    std::vector<Value> uids;
    for (uint64_t n : kKeyedPeerUIDs)
        uids.push_back(archivetest::uid(n));
    return Value(Dictionary::create(
        { { Value("uids"), Value(Array::create(uids)) }, { Value("ref"), archivetest::uid(7) } }));
}

// Writes the script out before each test and runs it as a separate process. The tests and Python
// exchange values only through files in one folder, and the outcome comes back as the exit status.
class KeyedArchivePeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Names plistlib.UID instead of only importing the module: a plistlib without that class
        // raises AttributeError, the command fails, and the test is skipped instead of failing
        // later inside the script.
        if (std::system("python3 -c 'import plistlib; plistlib.UID' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "python3 with plistlib is not installed";
        const char* tmp = std::getenv("TMPDIR");
        folder_ = std::string(tmp ? tmp : "/tmp");
        script_ = folder_ + "/keyed_archive_peer.py";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file. Python therefore finds the whole script when runPeer starts it.
        std::ofstream(script_) << kKeyedPeerScript;
    }

    // Answers the script's exit status: 0 for success, 1 for a mismatch and also for an uncaught
    // Python exception. The text on stderr tells those two apart.
    int runPeer(const std::string& mode, const std::string& file) const
    {
        // The quotes keep a folder name with spaces in one shell argument.
        std::string command = "python3 '" + script_ + "' " + mode + " '" + file + "'";
        int status = std::system(command.c_str());
        // A command that was ended by a signal has no exit status. It answers -1, so it can't pass
        // for 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string folder_;
    std::string script_;
};

} // namespace

// The script rebuilds the value by following UIDs from $top, and compares it with its own sample.
// That comparison goes by value, so it would not notice "nested" stored twice; the test in the
// other direction checks identity.
TEST_F(KeyedArchivePeer, PeerReadsOurArchive)
{
    Ref<Error> error;
    Ref<Data> data = KeyedArchiver::archivedDataWithRootObject(keyedPeerSample(), &error);
    ASSERT_TRUE(data) << describe(error);
    std::string file = folder_ + "/to-peer.archive";
    ASSERT_TRUE(data->writeToFile(String(file), false, &error)) << describe(error);
    EXPECT_EQ(runPeer("check-archive", file), 0);
}

// Python writes first and the file is then decoded here. The expected value is built afresh by
// keyedPeerSample(), so nothing from our own archiver takes part in this test.
TEST_F(KeyedArchivePeer, WeReadThePeersArchive)
{
    std::string file = folder_ + "/from-peer.archive";
    ASSERT_EQ(runPeer("write-archive", file), 0);
    Ref<Error> error;
    Ref<Data> data = Data::dataWithContentsOfFile(String(file), &error);
    ASSERT_TRUE(data) << describe(error);
    // The empty list is enough because the sample holds only strings, numbers, arrays and
    // dictionaries, which need no entry of their own.
    Value root = KeyedUnarchiver::unarchive(*data, {}, &error);
    ASSERT_TRUE(root) << describe(error);
    EXPECT_TRUE(root.isEqual(keyedPeerSample())) << root.description().str();
    Ref<Dictionary> dictionary = root.asDictionary();
    // The script labels its dictionaries NSMutableDictionary, and the decoded object has to keep
    // that mutability.
    EXPECT_TRUE(dictionary->isMutable());
    // The list that Python referenced twice is one object here too.
    EXPECT_EQ(dictionary->objectForKey(Value("nested")).objectPointer(),
        dictionary->objectForKey(Value("again")).objectPointer());
    // Python's True must arrive as a boolean, not as the number 1, so its kind is checked apart
    // from the equality above.
    EXPECT_TRUE(dictionary->objectForKey(Value("flag")).isBool());
}

// Here UIDs travel as plain property-list values with no archive around them, which tests the
// binary reader and writer alone.
TEST_F(KeyedArchivePeer, UIDsBothWays)
{
    std::string ours = folder_ + "/uids-ours.plist";
    Ref<Error> error;
    ASSERT_TRUE(
        plist::writeFile(String(ours), keyedPeerUIDList(), plist::Format::Binary, false, &error))
        << describe(error);
    // A failed expectation does not end the test, so the opposite direction still runs and reports
    // its own result.
    EXPECT_EQ(runPeer("check-uids", ours), 0);

    std::string theirs = folder_ + "/uids-theirs.plist";
    ASSERT_EQ(runPeer("write-uids", theirs), 0);
    Value read = plist::readFile(String(theirs), plist::Mutability::Immutable, nullptr, &error);
    ASSERT_TRUE(read) << describe(error);
    EXPECT_TRUE(read.isEqual(keyedPeerUIDList())) << read.description().str();
    Ref<Array> uids = read.asDictionary()->objectForKey(Value("uids")).asArray();
    // Has to stop the test on a difference: the loop uses the array's count to index
    // kKeyedPeerUIDs.
    ASSERT_EQ(uids->count(), std::size(kKeyedPeerUIDs));
    for (size_t i = 0; i < uids->count(); ++i) {
        // The cast gives null if the reader produced an integer or a dictionary in place of a UID
        // object, and the assertion stops before it is dereferenced.
        auto* uid = dynamic_cast<plist::UID*>(uids->objectAtIndex(i).objectPointer());
        ASSERT_TRUE(uid);
        EXPECT_EQ(uid->value(), kKeyedPeerUIDs[i]);
    }
}

// Needs no Python, so it stands outside the fixture class and runs even where the peer tests are
// skipped. The file holds a list of three strings: one mutable with three runs, one immutable with
// a single run, and one with long runs.
TEST(KeyedArchiveFixture, AttributedStringsReadBackTextAndRuns)
{
    Ref<Error> error;
    Ref<Data> data = Data::dataWithContentsOfFile(
        String(FND_ARCHIVE_TEST_DATA "/attributed-string.archive"), &error);
    ASSERT_TRUE(data) << describe(error);
    Value root = KeyedUnarchiver::unarchive(*data, {}, &error);
    ASSERT_TRUE(root) << describe(error);
    Ref<Array> list = root.asArray();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->count(), 3u);

    Ref<AttributedString> styled = list->objectAtIndex(0).as<AttributedString>();
    ASSERT_TRUE(styled);
    EXPECT_TRUE(styled->isMutable());
    EXPECT_EQ(styled->string(), "Hello, wörld 😀!");
    // Lengths count UTF-16 units, not characters or bytes. "Hello, " is 7, "wörld" 5, the space 1,
    // the emoji 2 (a surrogate pair) and "!" 1, together 16.
    EXPECT_EQ(styled->length(), 16u);
    Ref<Dictionary> bold
        = archivetest::dict({ { "NSFont", Value("Helvetica-Bold") }, { "size", Value(12) } });
    struct Expected {
        Range range;
        Ref<Dictionary> attributes;
    };
    // Ranges are start and length, and each run begins where the one before ends: "Hello" is 0 to
    // 4, ", wörld " is 5 to 12, and the emoji with "!" is 13 to 15. The middle run has an empty
    // dictionary, not a null one, since the loop calls isEqual on it.
    const Expected runs[] = { { Range { 0, 5 }, bold }, { Range { 5, 8 }, Dictionary::create() },
        { Range { 13, 3 }, bold } };
    ASSERT_EQ(styled->runs().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(styled->runs()[i].range, runs[i].range);
        EXPECT_TRUE(styled->runs()[i].attributes->isEqual(*runs[i].attributes));
    }
    Range effective;
    // Index 14 is the second half of the emoji's surrogate pair. The lookup still finds the last
    // run, and reports that whole run as the effective range, not just the index asked for.
    EXPECT_EQ(styled->attributeAtIndex("NSFont", 14, &effective).asString(), "Helvetica-Bold");
    EXPECT_EQ(effective, (Range { 13, 3 }));

    Ref<AttributedString> plain = list->objectAtIndex(1).as<AttributedString>();
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->isMutable());
    EXPECT_EQ(plain->string(), "plain");
    // A string with the same attributes throughout has one run, and it covers the full length of
    // 5.
    ASSERT_EQ(plain->runs().size(), 1u);
    EXPECT_EQ(plain->runs()[0].range, (Range { 0, 5 }));
    EXPECT_EQ(plain->runs()[0].attributes->objectForKey(Value("weight")).doubleValue(), 2.5);

    Ref<AttributedString> longRuns = list->objectAtIndex(2).as<AttributedString>();
    ASSERT_TRUE(longRuns);
    ASSERT_EQ(longRuns->runs().size(), 2u);
    // A length of 130 does not fit in a signed byte, so a reader that kept run lengths in one
    // would get this wrong. The second run must start at exactly 130.
    EXPECT_EQ(longRuns->runs()[0].range, (Range { 0, 130 }));
    EXPECT_EQ(longRuns->runs()[1].range, (Range { 130, 70 }));
    EXPECT_EQ(longRuns->runs()[1].attributes->objectForKey(Value("k")).intValue(), 2);

    // Written again and read back, they are equal.
    Ref<Data> again = KeyedArchiver::archivedDataWithRootObject(root, &error);
    ASSERT_TRUE(again) << describe(error);
    EXPECT_TRUE(KeyedUnarchiver::unarchive(*again).isEqual(root));
}

// Covers what differs between formats: binary keeps a UID as a UID, XML turns it into a
// dictionary, and OpenStep has no form for it.
TEST(PropertyListUID, BinaryAndXMLForms)
{
    // 5 fits in one byte and 300 needs two, so the binary list mixes two widths.
    Value list(Array::create({ archivetest::uid(5), archivetest::uid(300) }));
    Ref<Data> binary = plist::write(list, plist::Format::Binary);
    ASSERT_TRUE(binary);
    EXPECT_TRUE(plist::read(*binary).isEqual(list));
    EXPECT_TRUE(plist::isValid(list, plist::Format::Binary));
    EXPECT_TRUE(plist::isValid(list, plist::Format::XML));
    EXPECT_FALSE(plist::isValid(list, plist::Format::OpenStep));
    // A UID names nothing on its own: never the whole list.
    EXPECT_FALSE(plist::isValid(archivetest::uid(1), plist::Format::Binary));
    // The writer has to agree with isValid and answer null for a value that isValid turns down.
    EXPECT_FALSE(plist::write(archivetest::uid(1), plist::Format::Binary));
    // XML writes {"CF$UID": n}, which reads back as that dictionary.
    Ref<Data> xml = plist::write(list, plist::Format::XML);
    ASSERT_TRUE(xml);
    std::string text(reinterpret_cast<const char*>(xml->bytes()), xml->length());
    // The expected text includes the indentation: the array is at the outer level, its
    // dictionaries one tab in, and their keys two tabs in. A change to the XML writer's layout
    // breaks this line even if the data is right.
    EXPECT_NE(text.find("<key>CF$UID</key>\n\t\t<integer>300</integer>"), std::string::npos)
        << text;
    // The second element is read as a dictionary here. Reading XML does not turn it back into a
    // UID, so the result is not compared with the list that was written.
    Value fromXML = plist::read(*xml);
    EXPECT_EQ(fromXML.asArray()
                  ->objectAtIndex(1)
                  .asDictionary()
                  ->objectForKey(Value("CF$UID"))
                  .intValue(),
        300);
    // UIDs equal by value.
    EXPECT_TRUE(archivetest::uid(9).isEqual(archivetest::uid(9)));
    EXPECT_FALSE(archivetest::uid(9).isEqual(archivetest::uid(8)));
    // Equal objects must have equal hashes to work as dictionary keys. Unequal ones may share a
    // hash, so that is not tested.
    EXPECT_EQ(archivetest::uid(9).hash(), archivetest::uid(9).hash());
}
