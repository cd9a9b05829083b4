// Property lists checked against an independent implementation: Python's
// plistlib. Python writes files that we read back equal, and reads the files
// we write, comparing them with its own copy of the same value (the script
// exits non-zero on a mismatch). Skipped when python3 is not installed.

#include "fnd/PropertyList.hpp"

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <sys/wait.h>

using namespace fnd;

namespace {

// The same value in Python and below.
constexpr const char* kPeerScript = R"PY(
import datetime, plistlib, struct, sys

def single(x):
    return struct.unpack(">f", struct.pack(">f", x))[0]

def sample():
    shared = {"k": "v", "n": 2}
    return {
        "ints": [0, 1, -1, 255, 256, 65535, 65536, 2**31 - 1, 2**31, 2**32, 2**63 - 1, -2**63, 2**64 - 1],
        "reals": [0.5, -1.25, 0.1, 1e300, 5e-324, single(0.1), single(1 / 3)],
        "shared": [shared, [shared], shared],
        "bools": [True, False],
        "dates": [datetime.datetime(2001, 1, 1), datetime.datetime(2024, 2, 29, 12, 34, 56),
                  datetime.datetime(1969, 7, 20, 20, 17, 40)],
        "data": bytes(range(256)),
        "empty data": b"",
        "strings": ["", "ascii", "\u00e9\U0001F600", "\u65e5\u672c\u8a9e", "a&<b>\n"],
        "nested": {"a": {"b": [{"c": []}, {}]}},
        "\u00fcn\u00efcode key": "value",
    }

mode, fmt, path = sys.argv[1:4]
form = plistlib.FMT_BINARY if fmt == "binary" else plistlib.FMT_XML
if mode == "write":
    with open(path, "wb") as fp:
        plistlib.dump(sample(), fp, fmt=form, sort_keys=False)
else:
    with open(path, "rb") as fp:
        got = plistlib.load(fp)
    if got != sample():
        print("mismatch:", got, file=sys.stderr)
        sys.exit(1)
)PY";

// Must match the script's sample() value for value; a change to one side alone fails both tests.
// Key order may differ, as dictionaries compare by content.
Value peerSample()
{
    // Takes Unix seconds, with the script's dates read as UTC: 978307200 is 2001-01-01 and
    // -14182940 is 1969-07-20 20:17:40, which covers a date before 1970.
    auto date = [](double since1970) { return Value(Date::dateWithTimeIntervalSince1970(since1970)); };
    std::vector<uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    Value shared = Value(Dictionary::create({ { Value("k"), Value("v") }, { Value("n"), Value(2) } }));
    // The integers sit on both sides of each storage width: 255 and 256, 65535 and 65536, 2^31 - 1
    // and 2^31. They end with the signed 64-bit extremes and the largest unsigned value, which a
    // test below expects to find last in the list.
    return Value(Dictionary::create({
        { Value("ints"), Value(Array::create({
              Value(0), Value(1), Value(-1), Value(255), Value(256), Value(65535), Value(65536),
              Value(int32_t(2147483647)), Value(int64_t(1) << 31), Value(int64_t(1) << 32),
              Value(std::numeric_limits<int64_t>::max()), Value(std::numeric_limits<int64_t>::min()),
              Value(std::numeric_limits<uint64_t>::max()) })) },
        // Single-precision reals: the peer must read 4-byte reals, and the
        // XML text of a single must name the double it widens to.
        { Value("reals"), Value(Array::create({ Value(0.5f), Value(-1.25), Value(0.1), Value(1e300), Value(5e-324),
              Value(0.1f), Value(1.0f / 3.0f) })) },
        // One dictionary at three places: one object in the binary form.
        { Value("shared"), Value(Array::create({ shared, Value(Array::create({ shared })), shared })) },
        { Value("bools"), Value(Array::create({ Value(true), Value(false) })) },
        { Value("dates"), Value(Array::create({ date(978307200.0), date(1709210096.0), date(-14182940.0) })) },
        { Value("data"), Value(Data::create(std::move(bytes))) },
        { Value("empty data"), Value(Data::create()) },
        { Value("strings"), Value(Array::create({ Value(""), Value("ascii"), Value("é😀"), Value("日本語"), Value("a&<b>\n") })) },
        { Value("nested"), Value(Dictionary::create({ { Value("a"), Value(Dictionary::create({ { Value("b"),
                  Value(Array::create({ Value(Dictionary::create({ { Value("c"), Value(Array::create()) } })),
                      Value(Dictionary::create()) })) } })) } })) },
        { Value("ünïcode key"), Value("value") },
    }));
}

class PropertyListPeer : public ::testing::TestWithParam<plist::Format> {
protected:
    // Runs before each test body. Skipping here keeps the body from running, so a machine without
    // Python reports a skip and not a failure.
    void SetUp() override
    {
        // The import is tried as well, so a python3 that lacks the module also skips.
        if (std::system("python3 -c 'import plistlib' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "python3 with plistlib is not installed";
        const char* tmp = std::getenv("TMPDIR");
        folder_ = std::string(tmp ? tmp : "/tmp");
        script_ = folder_ + "/plist_peer.py";
        // The stream is a temporary, closed at the end of this statement, so the whole script is
        // on disk before a test starts Python on it.
        std::ofstream(script_) << kPeerScript;
    }

    // The script compares this text with "binary" and treats anything else as XML. It is also part
    // of the file names, which keeps the two parameters from overwriting each other's files.
    std::string formatName() const { return GetParam() == plist::Format::Binary ? "binary" : "xml"; }

    // Answers the script's exit code: 0 for success, 1 for a mismatch it found itself. A shell
    // that did not exit normally gives -1, so that can never be taken for success.
    int runPeer(const std::string& mode, const std::string& file) const
    {
        // The single quotes keep a temporary folder with spaces in its name in one argument.
        std::string command = "python3 '" + script_ + "' " + mode + " " + formatName() + " '" + file + "'";
        int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string folder_;
    std::string script_;
};

} // namespace

namespace fnd::plist {
// Readable parameter names in test listings.
void PrintTo(Format format, std::ostream* out) { *out << (format == Format::Binary ? "Binary" : "XML"); }
} // namespace fnd::plist

// Python has only doubles, so its file stores single(0.1) as one while our sample holds a float.
// The comparison passes only if equality goes by numeric value and not by width.
TEST_P(PropertyListPeer, ReadsWhatThePeerWrites)
{
    std::string file = folder_ + "/from-peer-" + formatName() + ".plist";
    ASSERT_EQ(runPeer("write", file), 0);
    Ref<Error> error;
    plist::Format found {};
    Value v = plist::readFile(String(file), plist::Mutability::Immutable, &found, &error);
    ASSERT_FALSE(v.isNil()) << (error ? error->localizedDescription().str() : "");
    // The format is detected from the bytes; the reader is not told which one to expect.
    EXPECT_EQ(found, GetParam());
    EXPECT_TRUE(v.isEqual(peerSample())) << v.description().str();
    // Widths the peer chose: 2^64 - 1 needs the unsigned form.
    EXPECT_TRUE(v.asDictionary()->objectForKey(Value("ints")).asArray()->lastObject().isUnsigned());
}

// The comparison happens in Python: the script loads the file, compares it with its own sample and
// reports through its exit code, while the differing value goes to its error output.
TEST_P(PropertyListPeer, PeerReadsWhatWeWrite)
{
    std::string file = folder_ + "/to-peer-" + formatName() + ".plist";
    Ref<Error> error;
    ASSERT_TRUE(plist::writeFile(String(file), peerSample(), GetParam(), true, &error))
        << (error ? error->localizedDescription().str() : "");
    EXPECT_EQ(runPeer("check", file), 0);
}

// Runs each test once per format. The function supplies the suffix of the test name, which must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formats, PropertyListPeer, ::testing::Values(plist::Format::Binary, plist::Format::XML),
    [](const auto& info) { return info.param == plist::Format::Binary ? "Binary" : "XML"; });
