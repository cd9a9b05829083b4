// Face data encoding, LBP counts and the chi-square distance.
#include "FaceData.hpp"
#include <algorithm>
#include <cstring>

namespace facekit::detail {
namespace {

constexpr uint8_t kFaceMagic[4] = { 'O', 'K', 'F', 'D' };

// Uniform patterns (at most two 0/1 transitions around the circle) get bins
// 0-57 in increasing code order; every other code bin 58.
std::array<uint8_t, 256> makeUniformTable()
{
    std::array<uint8_t, 256> table {};
    uint8_t next = 0;
    for (int code = 0; code < 256; ++code) {
        int transitions = 0;
        for (int bit = 0; bit < 8; ++bit)
            transitions += ((code >> bit) & 1) != ((code >> ((bit + 1) % 8)) & 1);
        // Code order decides the bin: codes 0 to 4 take bins 0 to 4, code 5 has four transitions
        // and goes to bin 58, code 6 takes bin 5. There are 58 uniform codes, so the last of them,
        // 255, gets bin 57.
        table[size_t(code)] = transitions <= 2 ? next++ : uint8_t(kFaceBins - 1);
    }
    return table;
}

void putU16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void putU32(uint8_t* p, uint32_t v) { putU16(p, uint16_t(v)); putU16(p + 2, uint16_t(v >> 16)); }
uint16_t getU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t getU32(const uint8_t* p) { return uint32_t(getU16(p)) | (uint32_t(getU16(p + 2)) << 16); }

} // namespace

// The length field is the constant kFacePayload whatever counts holds, so pass exactly 3776
// counts; decodeFaceData refuses any total other than 3792 bytes.
std::vector<uint8_t> encodeFaceData(const std::vector<uint8_t>& counts)
{
    std::vector<uint8_t> out(kFaceHeader + counts.size(), 0);
    std::memcpy(out.data(), kFaceMagic, 4);
    putU16(&out[4], 1);
    out[6] = kFaceGrid;
    out[7] = kFaceGrid;
    putU16(&out[8], kFaceBins);
    putU16(&out[10], kFaceCellCodes);
    putU32(&out[12], uint32_t(kFacePayload));
    std::copy(counts.begin(), counts.end(), out.begin() + kFaceHeader);
    return out;
}

std::optional<std::vector<uint8_t>> decodeFaceData(const uint8_t* bytes, size_t size)
{
    // The size test must stay ahead of the header reads: it stops a short buffer before memcmp and
    // the getters touch it.
    if (!bytes || size != kFaceDataSize || std::memcmp(bytes, kFaceMagic, 4) != 0 || getU16(bytes + 4) != 1
        || bytes[6] != kFaceGrid || bytes[7] != kFaceGrid || getU16(bytes + 8) != kFaceBins
        || getU16(bytes + 10) != kFaceCellCodes || getU32(bytes + 12) != kFacePayload)
        return std::nullopt;
    std::vector<uint8_t> counts(bytes + kFaceHeader, bytes + size);
    for (size_t cell = 0; cell < size_t(kFaceGrid) * kFaceGrid; ++cell) {
        unsigned sum = 0;
        for (int bin = 0; bin < kFaceBins; ++bin)
            sum += counts[cell * kFaceBins + size_t(bin)];
        if (sum != kFaceCellCodes)
            return std::nullopt;
    }
    return counts;
}

std::vector<uint8_t> lbpCounts(const uint8_t* crop)
{
    static const std::array<uint8_t, 256> uniform = makeUniformTable();
    constexpr int stride = kFaceCropSide + 2;
    // One byte a bin is enough, since a cell takes 100 codes even if they all fall in one bin.
    std::vector<uint8_t> counts(kFacePayload, 0);
    static constexpr int dx[8] = { -1, 0, 1, 1, 1, 0, -1, -1 };
    static constexpr int dy[8] = { -1, -1, -1, 0, 1, 1, 1, 0 };
    for (int y = 0; y < kFaceCropSide; ++y) {
        for (int x = 0; x < kFaceCropSide; ++x) {
            // The crop has a one-pixel border, so with a stride of 82 even the outermost centres
            // have all eight neighbours inside it.
            const uint8_t* centre = crop + (y + 1) * stride + (x + 1);
            int code = 0;
            for (int n = 0; n < 8; ++n)
                code |= (centre[dy[n] * stride + dx[n]] >= *centre) << n;
            // Pixel x 25, y 13 falls in cell 1 × 8 + 2 = 10, whose 59 bins start at index 590.
            size_t cell = size_t(y / kFaceCellSide) * kFaceGrid + size_t(x / kFaceCellSide);
            ++counts[cell * kFaceBins + uniform[size_t(code)]];
        }
    }
    return counts;
}

double chiSquareDistance(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) noexcept
{
    // A set of the wrong size gets 128, the distance of two sets that share no bin: each of the 64
    // cells then adds 2.
    if (a.size() != kFacePayload || b.size() != kFacePayload)
        return 2.0 * kFaceGrid * kFaceGrid;
    double sum = 0;
    for (size_t i = 0; i < kFacePayload; ++i) {
        double p = a[i] / double(kFaceCellCodes), q = b[i] / double(kFaceCellCodes);
        // A bin empty in both sets would divide 0 by 0 and turn the whole sum into NaN.
        if (p + q > 0)
            sum += (p - q) * (p - q) / (p + q);
    }
    return sum;
}

} // namespace facekit::detail
