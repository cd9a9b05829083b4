// Base64 encoder and decoder. The encoder sizes its output exactly and writes
// whole three-byte groups; its output is the byte-by-byte rule's (a line feed
// whenever the column reaches 76, which happens only at the end of a group,
// and one after a last shorter line).

#include "helvick/encodings/Base64.hpp"

#include <array>
#include <vector>

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kBase64LineLength = 76;

// Decoder classes of each byte: 0-63 a symbol, then these.
constexpr uint8_t kBase64Pad = 64; // "="
constexpr uint8_t kBase64Space = 65; // the C library's space class: skipped, keeps the "=" count
constexpr uint8_t kBase64Other = 66; // skipped, clears the "=" count

constexpr std::array<uint8_t, 256> makeBase64DecodeTable()
{
    std::array<uint8_t, 256> t {};
    for (auto& v : t)
        v = kBase64Other;
    for (uint8_t i = 0; i < 64; ++i)
        t[uint8_t(kBase64Alphabet[i])] = i;
    t['='] = kBase64Pad;
    for (char c : { ' ', '\t', '\n', '\v', '\f', '\r' })
        t[uint8_t(c)] = kBase64Space;
    return t;
}

constexpr std::array<uint8_t, 256> kBase64DecodeTable = makeBase64DecodeTable();

} // namespace

fnd::Ref<fnd::Data> Base64CreateDataByEncodingBytes(const void* bytes, size_t length, bool newlines)
{
    const auto* in = static_cast<const uint8_t*>(bytes);
    const size_t characters = (length + 2) / 3 * 4;
    const size_t lines = newlines ? (characters + kBase64LineLength - 1) / kBase64LineLength : 0;
    std::vector<uint8_t> out(characters + lines);
    uint8_t* o = out.data();
    size_t column = 0;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        o[0] = uint8_t(kBase64Alphabet[v >> 18]);
        o[1] = uint8_t(kBase64Alphabet[(v >> 12) & 63]);
        o[2] = uint8_t(kBase64Alphabet[(v >> 6) & 63]);
        o[3] = uint8_t(kBase64Alphabet[v & 63]);
        o += 4;
        column += 4;
        if (newlines && column == kBase64LineLength) {
            *o++ = '\n';
            column = 0;
        }
    }
    const size_t left = length - i;
    if (left == 1) {
        o[0] = uint8_t(kBase64Alphabet[in[i] >> 2]);
        o[1] = uint8_t(kBase64Alphabet[(in[i] & 3) << 4]);
        o[2] = '=';
        o[3] = '=';
        o += 4;
        column += 4;
    } else if (left == 2) {
        o[0] = uint8_t(kBase64Alphabet[in[i] >> 2]);
        o[1] = uint8_t(kBase64Alphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)]);
        o[2] = uint8_t(kBase64Alphabet[(in[i + 1] & 15) << 2]);
        o[3] = '=';
        o += 4;
        column += 4;
    }
    if (newlines && column != 0)
        *o++ = '\n';
    return fnd::Data::create(std::move(out));
}

fnd::Ref<fnd::Data> Base64CreateDataByDecodingBytes(const void* bytes, size_t length)
{
    const auto* in = static_cast<const uint8_t*>(bytes);
    std::vector<uint8_t> out;
    out.reserve(length / 4 * 3 + 3);
    uint32_t accumulator = 0;
    unsigned symbols = 0;
    unsigned pads = 0;
    for (size_t i = 0; i < length; ++i) {
        uint8_t value = kBase64DecodeTable[in[i]];
        if (value < 64) {
            pads = 0;
        } else if (value == kBase64Pad) {
            ++pads;
            value = 0;
        } else {
            if (value == kBase64Other)
                pads = 0;
            continue;
        }
        accumulator = (accumulator << 6) | value;
        if (++symbols == 4) {
            out.push_back(uint8_t(accumulator >> 16));
            if (pads < 2)
                out.push_back(uint8_t(accumulator >> 8));
            if (pads == 0)
                out.push_back(uint8_t(accumulator));
            symbols = 0;
            accumulator = 0;
        }
    }
    return fnd::Data::create(std::move(out));
}

fnd::Ref<fnd::Data> Base64CreateDataByEncodingDataWithNewlines(const fnd::Data& data, bool newlines)
{
    return Base64CreateDataByEncodingBytes(data.bytes(), data.length(), newlines);
}

fnd::Ref<fnd::Data> Base64CreateDataByEncodingData(const fnd::Data& data)
{
    return Base64CreateDataByEncodingBytes(data.bytes(), data.length(), false);
}

fnd::Ref<fnd::Data> Base64CreateDataByDecodingData(const fnd::Data& data)
{
    return Base64CreateDataByDecodingBytes(data.bytes(), data.length());
}

namespace NSDataBase64 {

fnd::Ref<fnd::Data> dataByEncodingAsBase64(const fnd::Data& data)
{
    return Base64CreateDataByEncodingData(data);
}

fnd::Ref<fnd::Data> dataByEncodingAsBase64WithNewlines(const fnd::Data& data, bool newlines)
{
    return Base64CreateDataByEncodingDataWithNewlines(data, newlines);
}

fnd::Ref<fnd::Data> dataByDecodingFromBase64(const fnd::Data& data)
{
    return Base64CreateDataByDecodingData(data);
}

} // namespace NSDataBase64
