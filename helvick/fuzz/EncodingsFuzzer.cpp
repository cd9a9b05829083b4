// libFuzzer target: outside text through the decoders and parsers. Base64
// decode of the encoding must give the bytes back; nothing may crash.

#include "helvick/collections/IndexPath.hpp"
#include "helvick/encodings/Base64.hpp"
#include "helvick/encodings/NSStringBaseXX.hpp"
#include "helvick/strings/NSStringConveniences.hpp"
#include "helvick/strings/NSStringConversion.hpp"
#include "helvick/strings/NSStringUtilities.hpp"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length)
{
    // The raw input is first read as Base64 text. Four characters carry three bytes, so the output
    // can never rightly be longer than the input.
    auto decoded = Base64CreateDataByDecodingBytes(bytes, length);
    if (decoded->length() > length)
        std::abort();
    for (bool newlines : { false, true }) {
        // Both settings must survive the round trip, so the decoder has to skip the line breaks
        // that the encoder put in.
        auto encoded = Base64CreateDataByEncodingBytes(bytes, length, newlines);
        auto back = Base64CreateDataByDecodingData(*encoded);
        // The length test keeps memcmp from being called for empty data, whose pointers may be
        // null.
        if (back->length() != length || (length && std::memcmp(back->bytes(), bytes, length) != 0))
            std::abort();
    }
    // The parsers need a string, so input that yields none ends here as an ordinary run; their
    // results are dropped because only a crash counts.
    auto text = fnd::String::fromBytes(bytes, length, fnd::StringEncoding::UTF8);
    if (!text)
        return 0;
    (void)NSStringBaseXX::unsignedLongFromBase62(*text);
    (void)NSStringBaseXX::unsignedLongFromBase16(*text);
    (void)NSStringConversion::numberOfBytes(*text);
    (void)NSStringConveniences::getNamedValue(*text, "size", -1);
    (void)NSStringUtilities::rangesOfStringsSurroundedBy(*text, "%%");
    (void)NSIndexPathAdditions::indexPathWithString(*text);
    return 0;
}
