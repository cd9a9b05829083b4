// Composite request bodies, multipart bodies and the abortable synchronous
// load, against the local Python server.

#include "NetTestPeer.hpp"

#include "testing/Eventually.hpp"

#include "net/MultipartBody.hpp"
#include "net/URLError.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <thread>

using namespace nettest;

namespace {

// EVP_Digest sets `length` to the number of bytes it wrote, 16 for MD5, so the result has 32
// characters. Each byte gives its high four bits first: 0x4f becomes "4f". The digits are
// lowercase, and they have to match the server's "md5=" text exactly.
std::string md5Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    // The stream is a temporary, so it is closed and flushed at the end of this statement. Callers
    // can hand the path to a load straight away. Binary mode keeps the bytes as they are.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Reads the whole file and then cuts out the range, so it checks the streaming code without
// sharing its method. A missing file reads as empty, and a length past the end is cut to what is
// there.
std::string readFile(const std::string& path, uint64_t offset = 0, uint64_t length = UINT64_MAX)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // substr throws when the offset lies beyond the end, hence the test before it. For ten bytes,
    // offset 10 or more gives "", while offset 4 with length 7 gives the last six.
    return offset >= all.size() ? std::string() : all.substr(offset, length);
}

// The bytes a list of parts sends, read the way a load reads them.
std::string flatten(const std::vector<net::BodyPart>& parts)
{
    std::string out;
    for (const auto& part : parts) {
        // A file part without a length runs to the end of its file, which UINT64_MAX stands for in
        // readFile. Memory parts are appended by length, so embedded zero bytes survive.
        if (part.isFile())
            out += readFile(part.path.str(), part.offset, part.length.value_or(UINT64_MAX));
        else
            out.append(reinterpret_cast<const char*>(part.data->bytes()), part.data->length());
    }
    return out;
}

// Fixture for tests that need the server. One process serves the whole suite, while each test gets
// its own fixture object and so its own folder. When the server cannot start, the pointer stays
// null and SetUp skips each test instead of failing it.
class BodyParts : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server_ = new Process;
        if (!startPythonServer(*server_)) {
            // A null pointer is the only sign of a failed start that SetUp looks at, so the
            // unstarted process must not stay here.
            delete server_;
            server_ = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        // A skip raised in SetUp keeps the test body from running, so the bodies may use server_
        // through url() without a check.
        if (!server_)
            GTEST_SKIP() << "python3 test server could not start";
    }
    static std::string url(const std::string& path) { return local(server_->port(), path); }

    // POSTs the parts to /echo; the server's answer, or the error's code as "error=<n>".
    static std::string post(std::vector<net::BodyPart> parts)
    {
        auto request = requestFor(url("/echo"));
        request->setHTTPMethod("POST");
        request->setHTTPBodyParts(std::move(parts));
        fnd::Ref<fnd::Error> error;
        auto data = net::URLConnection::sendSynchronousRequest(*request, nullptr, &error);
        // Null data means the load failed. The text returned then holds neither "length=" nor
        // "md5=", so a caller searching for those fails and prints the error code.
        if (!data)
            return "error=" + std::to_string(error ? error->code() : 0);
        return std::string(reinterpret_cast<const char*>(data->bytes()), data->length());
    }

    // Created and removed with the fixture object, so files from one test are not seen by the
    // next.
    TempFolder folder_;
    static Process* server_;
};

Process* BodyParts::server_ = nullptr;

// Sends each list of parts and compares the length and MD5 the server reports with those of the
// expected string, which avoids sending large bodies back.
TEST_F(BodyParts, PartsAreSentInOrderWithFileRangesStreamed)
{
    const std::string file = folder_ / "data.bin";
    std::string content;
    // The repeating alphabet makes a slightly shifted range visible: offset 1000 must start with
    // 'm', since 1000 % 26 is 12.
    for (int i = 0; i < 300000; ++i)
        content += char('a' + i % 26);
    writeFile(file, content);
    struct Case {
        const char* name;
        std::vector<net::BodyPart> parts;
        std::string expected;
    };
    // The ranges cover a whole file between memory parts, 70000 bytes from offset 1000, and the
    // last ten bytes from 299990. Empty parts must add nothing and must not end the body early:
    // that list sends the single byte "x".
    const std::vector<Case> cases = {
        { "memory, whole file, memory",
            { net::BodyPart::bytes("head|"), net::BodyPart::fileRange(fnd::String(file)), net::BodyPart::bytes("|tail") },
            "head|" + content + "|tail" },
        { "a range in the middle", { net::BodyPart::fileRange(fnd::String(file), 1000, 70000) }, content.substr(1000, 70000) },
        { "from an offset to the end", { net::BodyPart::fileRange(fnd::String(file), 299990) }, content.substr(299990) },
        { "empty parts", { net::BodyPart::bytes(""), net::BodyPart::fileRange(fnd::String(file), 5, 0), net::BodyPart::bytes("x") }, "x" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string answer = post(c.parts);
        // The newline closes the number. Without it, an expected "length=1" would also match
        // "length=10".
        EXPECT_NE(answer.find("length=" + std::to_string(c.expected.size()) + "\n"), std::string::npos) << answer;
        EXPECT_NE(answer.find("md5=" + md5Hex(c.expected)), std::string::npos) << answer;
    }
}

// A part that cannot be read in full has to fail the load up front, since a request already under
// way could not deliver the length it promised.
TEST_F(BodyParts, AFileThatCannotSupplyItsPartFailsBeforeAnythingIsSent)
{
    const std::string file = folder_ / "short.bin";
    writeFile(file, "0123456789");
    // short.bin has ten bytes. Offset 4 with length 7 would need 11, and offset 11 lies beyond the
    // end. In the first list a good memory part comes before the missing file, so checking the
    // first part alone would not be enough.
    const std::vector<std::vector<net::BodyPart>> cases = {
        { net::BodyPart::bytes("x"), net::BodyPart::fileRange(fnd::String(folder_ / "missing")) },
        { net::BodyPart::fileRange(fnd::String(file), 4, 7) },  // ends past the file
        { net::BodyPart::fileRange(fnd::String(file), 11) },    // starts past it
        { net::BodyPart::fileRange(fnd::String(folder_.path())) }, // a folder
        { net::BodyPart::fileRange(fnd::String()) },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        Recorder recorder;
        auto request = requestFor(url("/echo"));
        request->setHTTPMethod("POST");
        request->setHTTPBodyParts(cases[i]);
        auto connection = net::URLConnection::create(*request, &recorder);
        // The callbacks arrive only while this thread's run loop runs, so nothing can be checked
        // before this wait.
        ASSERT_TRUE(runUntil([&] { return recorder.done; }));
        ASSERT_TRUE(recorder.error);
        EXPECT_EQ(recorder.error->code(), net::NSURLErrorFileDoesNotExist);
        // The recorder starts at 0 and changes this only in didSendBodyData, so 0 here means no
        // body progress was reported.
        EXPECT_EQ(recorder.lastSent, 0);
        EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "response"), 0);
    }
}

// A request holds one form of body at a time: data, a file or parts. Setting one clears the form
// checked after it, and a clone takes the parts along. The request is never sent, so "/x" need not
// exist.
TEST_F(BodyParts, TheBodyFormsReplaceEachOther)
{
    auto request = requestFor(url("/echo"));
    request->setHTTPBodyParts({ net::BodyPart::bytes("parts") });
    request->setHTTPBody(fnd::Data::create("data", 4));
    EXPECT_TRUE(request->HTTPBodyParts().empty());
    request->setHTTPBodyParts({ net::BodyPart::bytes("parts") });
    EXPECT_FALSE(request->HTTPBody());
    EXPECT_EQ(request->clone()->HTTPBodyParts().size(), 1u);
    request->setHTTPBodyFile("/x");
    EXPECT_TRUE(request->HTTPBodyParts().empty());
}

// Needs no server, so it is a plain TEST and runs even where python3 is missing. A fixed boundary
// makes the output predictable to the byte.
TEST(MultipartBody, LaysOutPartsHeadersAndTheClosingDelimiter)
{
    TempFolder folder;
    writeFile(folder / "x.jpg", "JPEGBYTES");
    net::MultipartBody body("BOUND");
    // The value holds characters that URL encoding would change. Multipart values go out raw, so
    // it must appear unaltered below.
    body.addField("caption", "a&b=c+d");
    body.addPart({ "Content-Disposition: form-data; filename=" + net::MultipartBody::quotedName("x.jpg"),
                     "Content-Type: image/jpg" },
        net::BodyPart::fileRange(fnd::String(folder / "x.jpg")));
    EXPECT_FALSE(body.containsBoundary());
    // build() returns parts, with the file still a file part; flatten reads them into one string.
    // A blank line separates headers from content, and each content is followed by CRLF before the
    // next delimiter.
    EXPECT_EQ(flatten(body.build()),
        "--BOUND\r\nContent-Disposition: form-data; name=\"caption\"\r\n\r\na&b=c+d\r\n"
        "--BOUND\r\nContent-Disposition: form-data; filename=\"x.jpg\"\r\nContent-Type: image/jpg\r\n\r\nJPEGBYTES\r\n"
        "--BOUND--\r\n");
    EXPECT_EQ(body.contentType(), "multipart/form-data; boundary=BOUND");
    // With no parts, only the closing delimiter remains, with no opening one before it.
    net::MultipartBody empty("B");
    EXPECT_EQ(flatten(empty.build()), "--B--\r\n");
}

// A raw quote would end the quoted name early, and a raw CR LF would start a new header line. They
// become %22, %0D and %0A, while the rest of the name, including its colon and space, is kept.
TEST(MultipartBody, NamesCannotBreakOutOfTheirQuotes)
{
    EXPECT_EQ(net::MultipartBody::quotedName("plain"), "\"plain\"");
    EXPECT_EQ(net::MultipartBody::quotedName("a\"b\r\nContent-Type: x"), "\"a%22b%0D%0AContent-Type: x\"");
}

TEST(MultipartBody, ABoundaryFoundInAValueOrAFileIsReplaced)
{
    TempFolder folder;
    // In the file, across the search's 256 KiB chunks.
    std::string content(256 * 1024 - 3, 'z');
    // The marker starts three bytes before the 262144-byte chunk edge: "BOU" ends the first chunk
    // and "NDARY" begins the second. A search that looked at each chunk alone would miss it.
    content += "BOUNDARY";
    content += std::string(1000, 'z');
    writeFile(folder / "f.bin", content);
    struct Case {
        const char* name;
        std::function<void(net::MultipartBody&)> fill;
        bool contains;
    };
    // The range case reads only the first 1000 bytes of the same file, so the search must respect
    // the part's range and not scan the whole file. In the last case a space breaks the marker, so
    // it does not count.
    const std::vector<Case> cases = {
        { "value", [](net::MultipartBody& b) { b.addField("k", "xxBOUNDARYxx"); }, true },
        { "header", [](net::MultipartBody& b) { b.addField("BOUNDARY", "v"); }, true },
        { "file across chunks", [&](net::MultipartBody& b) { b.addPart({}, net::BodyPart::fileRange(fnd::String(folder / "f.bin"))); }, true },
        { "file range before it", [&](net::MultipartBody& b) { b.addPart({}, net::BodyPart::fileRange(fnd::String(folder / "f.bin"), 0, 1000)); }, false },
        { "none", [](net::MultipartBody& b) { b.addField("k", "BOUNDAR Y"); }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh body for each case, because build() may change the boundary.
        net::MultipartBody body("BOUNDARY");
        c.fill(body);
        EXPECT_EQ(body.containsBoundary(), c.contains);
        // build() is what replaces a clashing boundary, so the order matters: containsBoundary()
        // is checked against the original before it, and boundary() is compared after it.
        std::string bytes = flatten(body.build());
        EXPECT_EQ(body.boundary() != "BOUNDARY", c.contains);
        EXPECT_FALSE(body.containsBoundary());
        // The closing delimiter is the boundary plus six bytes: two dashes before it, two after
        // it, and CRLF. Checking the tail shows that the built bytes use the same boundary that
        // boundary() now reports.
        EXPECT_EQ(bytes.substr(bytes.size() - body.boundary().size() - 6), "--" + body.boundary() + "--\r\n");
    }
}

TEST_F(BodyParts, MultipartBodyPostsWhatItBuilds)
{
    writeFile(folder_ / "x.jpg", std::string(100000, 'j'));
    net::MultipartBody body("GdSdDiEgRfGfUtGaHaCbFp");
    body.addField("a", "1");
    body.addPart({ "Content-Type: image/jpg" }, net::BodyPart::fileRange(fnd::String(folder_ / "x.jpg")));
    auto request = requestFor(url("/echo"));
    request->setHTTPMethod("POST");
    // Gives the request both the body and the matching Content-Type; the two checks below look at
    // one each.
    body.applyTo(*request);
    fnd::Ref<fnd::Error> error;
    auto data = net::URLConnection::sendSynchronousRequest(*request, nullptr, &error);
    ASSERT_TRUE(data) << error->description().utf8();
    std::string answer(reinterpret_cast<const char*>(data->bytes()), data->length());
    EXPECT_NE(answer.find("content-type=multipart/form-data; boundary=GdSdDiEgRfGfUtGaHaCbFp"), std::string::npos) << answer;
    // Builds a second time. Neither "1" nor the run of 'j' holds the boundary, so it stays the
    // same and the bytes equal those sent.
    EXPECT_NE(answer.find("md5=" + md5Hex(flatten(body.build()))), std::string::npos) << answer;
}

TEST_F(BodyParts, AnAbortEndsASynchronousUploadToASlowReader)
{
    // 50 MiB to a server that reads 640 KiB a second: only the abort can end it in time.
    const std::string file = folder_ / "big.bin";
    {
        // The inner scope closes the stream, so all 50 MiB are in the file before the upload opens
        // it.
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 20, 'u');
        for (int i = 0; i < 50; ++i)
            out.write(block.data(), std::streamsize(block.size()));
    }
    const std::string mark = folder_ / "started";
    // The server is given this path in the query, and the file's appearance is the signal that the
    // upload has begun.
    auto request = requestFor(url("/slowread?mark=" + mark));
    request->setHTTPMethod("POST");
    request->setHTTPBodyParts({ net::BodyPart::bytes("head"), net::BodyPart::fileRange(fnd::String(file)) });
    std::atomic<bool> abort { false };
    // The load blocks this thread, so another one has to set the flag. If the mark never appears,
    // the flag is still set after 30 seconds, which lets the load end and the join return.
    std::thread setter([&] {
        // Set once the server has the first bytes: the abort lands mid-upload.
        lumtest::eventually([&] { return std::filesystem::exists(mark); }, std::chrono::seconds(30));
        abort.store(true);
    });
    fnd::Ref<net::URLResponse> response;
    fnd::Ref<fnd::Error> error;
    auto data = net::URLConnection::sendSynchronousRequest(*request, &response, &error, &abort);
    setter.join();
    // Tells an abort in mid-upload from one that came only because the 30-second wait ran out.
    EXPECT_TRUE(std::filesystem::exists(mark));
    EXPECT_FALSE(data);
    EXPECT_FALSE(response);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), net::NSURLErrorCancelled);

    // A flag already set sends nothing; a null flag never abandons.
    std::filesystem::remove(mark);
    error = nullptr;
    EXPECT_FALSE(net::URLConnection::sendSynchronousRequest(*request, nullptr, &error, &abort));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), net::NSURLErrorCancelled);
    EXPECT_FALSE(std::filesystem::exists(mark));
    auto small = requestFor(url("/hello"));
    EXPECT_TRUE(net::URLConnection::sendSynchronousRequest(*small, nullptr, nullptr, nullptr));
}

} // namespace

namespace {

// With the Cancel policy, the challenge ends the load with an error and no data. With the default
// policy, the same request succeeds and hands over the server's 401.
TEST_F(BodyParts, ASynchronousLoadCanCancelEveryChallenge)
{
    auto request = requestFor(url("/basic"));
    fnd::Ref<fnd::Error> error;
    fnd::Ref<net::URLResponse> response;
    EXPECT_FALSE(net::URLConnection::sendSynchronousRequest(*request, &response, &error, nullptr,
        net::SynchronousChallengePolicy::Cancel));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), net::NSURLErrorUserCancelledAuthentication);
    // The default goes on without a credential: the 401 is the result.
    error = nullptr;
    EXPECT_TRUE(net::URLConnection::sendSynchronousRequest(*request, &response, &error, nullptr));
    // The synchronous call returns the base response type; the status code exists only on the HTTP
    // one.
    auto http = fnd::dynamicRefCast<net::HTTPURLResponse>(response);
    ASSERT_TRUE(http);
    EXPECT_EQ(http->statusCode(), 401);
}

} // namespace
