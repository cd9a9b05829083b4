// The shared cksum CRC: the sliced form equals the byte-at-a-time table.

#include "common/checksum/CksumCrc.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

TEST(CksumCrc, SlicedFormEqualsTheTable)
{
    std::mt19937_64 random(0x38);
    std::vector<uint8_t> bytes(3 * 1024 * 1024 + 7);
    for (auto& b : bytes)
        b = uint8_t(random());
    for (size_t length = 0; length <= 300; ++length) {
        // Every alignment of the start too, for the short lengths.
        const size_t offset = length % 16;
        ASSERT_EQ(lumcommon::cksumCrc(bytes.data() + offset, length),
            lumcommon::cksumCrcReference(bytes.data() + offset, length))
            << length;
    }
    EXPECT_EQ(lumcommon::cksumCrc(bytes.data(), bytes.size()), lumcommon::cksumCrcReference(bytes.data(), bytes.size()));
    // Streaming in uneven pieces gives the same.
    uint32_t crc = 0;
    size_t done = 0;
    for (size_t piece = 1; done < bytes.size(); piece = piece * 3 + 1) {
        const size_t n = std::min(piece, bytes.size() - done);
        crc = lumcommon::cksumUpdate(crc, bytes.data() + done, n);
        done += n;
    }
    EXPECT_EQ(lumcommon::cksumFinish(crc, bytes.size()), lumcommon::cksumCrcReference(bytes.data(), bytes.size()));
    EXPECT_EQ(lumcommon::cksumCrc("123456789", 9), 930766865u);
}
