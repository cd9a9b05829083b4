// The encoders and digests against their peers on this machine: coreutils'
// cksum and md5sum and Python's base64 module, over random files written here.

#include "helvick/encodings/Base64.hpp"
#include "helvick/encodings/Checksum.hpp"
#include "helvick/encodings/NSDataMD5.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs our checksum, digests and Base64 forms over the same bytes as cksum, md5sum and Python and
// expects identical results. The fixture writes a fresh set of files for each test and keeps their
// bytes in memory. Each test then runs a shell command inside that folder, collects its output and
// compares it by file name or as one summary line. Index i ties together lengths_[i], data_[i] and
// the file "f" + i, so both vectors must keep the same order.
std::string peersRun(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    // A pipe that cannot be opened gives empty text, which the callers' count or text comparison
    // then reports as a failure.
    if (!pipe)
        return out;
    char buffer[4096];
    size_t got;
    // Only the bytes just read are appended, since the buffer has no terminator and a read may
    // fill part of it.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, got);
    ::pclose(pipe);
    return out;
}

// Binary mode keeps the bytes unchanged. The stream closes on return, so the file is complete
// before a peer opens it.
void peersWrite(const std::filesystem::path& path, const void* bytes, size_t length)
{
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(bytes), std::streamsize(length));
}

class EncodingsPeers : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() / "helvick-peers";
        std::filesystem::create_directories(folder_);
        // A fixed seed gives the same files on each run, so a failure can be repeated.
        std::mt19937_64 random(38);
        // Lengths 0 to 300 cover each remainder of a three-byte group and run past five full
        // Base64 lines of 57 bytes each.
        for (size_t length = 0; length <= 300; ++length)
            lengths_.push_back(length);
        // The long lengths are 1048576, 3145733 and 4194306, which leave remainders of 1, 2 and 0
        // when divided by 3, so each padding case occurs at length too.
        for (size_t length : { size_t(1) << 20, size_t(3 << 20) + 5, size_t(4 << 20) + 2 })
            lengths_.push_back(length);
        for (size_t i = 0; i < lengths_.size(); ++i) {
            std::vector<uint8_t> bytes(lengths_[i]);
            for (auto& b : bytes)
                b = uint8_t(random());
            // The vector is moved from here, so the bytes are read through data from now on.
            auto data = fnd::Data::create(std::move(bytes));
            const auto name = folder_ / ("f" + std::to_string(i));
            peersWrite(name, data->bytes(), data->length());
            auto plain = Base64CreateDataByEncodingDataWithNewlines(*data, false);
            auto lines = Base64CreateDataByEncodingDataWithNewlines(*data, true);
            peersWrite(name.string() + ".b64", plain->bytes(), plain->length());
            peersWrite(name.string() + ".nl", lines->bytes(), lines->length());
            data_.push_back(data);
        }
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string fileList() const
    {
        // Each name starts with a space so that the list can follow a command directly, as in
        // "cksum f0 f1". The names are relative, so the command must change to the folder first.
        std::string list;
        for (size_t i = 0; i < lengths_.size(); ++i)
            list += " f" + std::to_string(i);
        return list;
    }

    std::filesystem::path folder_;
    std::vector<size_t> lengths_;
    std::vector<fnd::Ref<fnd::Data>> data_;
};

} // namespace

TEST_F(EncodingsPeers, ChecksumEqualsCksum)
{
    std::istringstream lines(peersRun("cd '" + folder_.string() + "' && cksum" + fileList()));
    std::map<std::string, std::pair<uint32_t, size_t>> printed;
    std::string name;
    uint64_t crc = 0, length = 0;
    // cksum prints the CRC, the byte count and the name, in that order.
    while (lines >> crc >> length >> name)
        printed[name] = { uint32_t(crc), size_t(length) };
    // Checked before the lookups, because operator[] on the map would quietly add a zero entry for
    // a name that was not printed.
    ASSERT_EQ(printed.size(), lengths_.size());
    for (size_t i = 0; i < lengths_.size(); ++i) {
        const auto& [peerCrc, peerLength] = printed["f" + std::to_string(i)];
        EXPECT_EQ(peerLength, lengths_[i]);
        EXPECT_EQ(Checksum(data_[i]->bytes(), data_[i]->length()), peerCrc) << "length " << lengths_[i];
    }
}

TEST_F(EncodingsPeers, DigestsEqualMd5sum)
{
    std::istringstream lines(peersRun("cd '" + folder_.string() + "' && md5sum" + fileList()));
    std::map<std::string, std::string> printed;
    std::string digest, name;
    while (lines >> digest >> name)
        printed[name] = digest;
    ASSERT_EQ(printed.size(), lengths_.size());
    for (size_t i = 0; i < lengths_.size(); ++i) {
        const std::string file = "f" + std::to_string(i);
        SCOPED_TRACE(lengths_[i]);
        EXPECT_EQ(NSDataMD5::md5String(*data_[i]).str(), printed[file]);
        // The file is digested as well as the bytes in memory, and both must match the same
        // printed value.
        auto fromFile = NSDataMD5::md5StringWithContentsOfFile((folder_ / file).string());
        ASSERT_TRUE(fromFile);
        EXPECT_EQ(fromFile->str(), printed[file]);
    }
}

TEST_F(EncodingsPeers, Base64EqualsPythonBothWays)
{
    // Python checks our two forms against encodebytes and b64encode and reads
    // them back with its decoders; it prints one line per file that differs.
    const std::string script = "import base64,sys\n"
                               "bad=0\n"
                               "for i in range(int(sys.argv[1])):\n"
                               "    d=open('f%d'%i,'rb').read()\n"
                               "    p=open('f%d.b64'%i,'rb').read()\n"
                               "    n=open('f%d.nl'%i,'rb').read()\n"
                               "    if p!=base64.b64encode(d) or n!=base64.encodebytes(d) or base64.b64decode(p)!=d or base64.decodebytes(n)!=d:\n"
                               "        print('differs',i); bad+=1\n"
                               "print('checked',int(sys.argv[1]),'bad',bad)\n";
    // The script opens the files by relative name, so it is run from the folder and gets the file
    // count as its argument.
    peersWrite(folder_ / "check.py", script.data(), script.size());
    const std::string out = peersRun("cd '" + folder_.string() + "' && python3 check.py " + std::to_string(lengths_.size()));
    // An exact match also catches a script that did not run or stopped early, since the summary
    // line would then be missing.
    EXPECT_EQ(out, "checked " + std::to_string(lengths_.size()) + " bad 0\n");
}
