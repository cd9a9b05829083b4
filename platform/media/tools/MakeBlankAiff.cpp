// make-blank-aiff PATH: writes 0.1 s of stereo silence (44.1 kHz, 16-bit
// big-endian PCM) as an AIFF file, the "Blank" clip of the soundtracks.
// Exit status 0 when written, 1 on a bad command line or a failed write.

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

void putBig16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void putBig32(std::vector<uint8_t>& out, uint32_t v)
{
    putBig16(out, uint16_t(v >> 16));
    putBig16(out, uint16_t(v));
}

void putTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-blank-aiff PATH\n");
        return 1;
    }
    constexpr uint32_t kFrames = 4410; // 0.1 s at 44.1 kHz
    constexpr uint16_t kChannels = 2;
    constexpr uint16_t kBits = 16;
    constexpr uint32_t kSoundBytes = kFrames * kChannels * (kBits / 8);
    std::vector<uint8_t> out;
    putTag(out, "FORM");
    putBig32(out, 4 + (8 + 18) + (8 + 8 + kSoundBytes));
    putTag(out, "AIFF");
    putTag(out, "COMM");
    putBig32(out, 18);
    putBig16(out, kChannels);
    putBig32(out, kFrames);
    putBig16(out, kBits);
    // 44100 as an 80-bit extended: exponent 16383 + 15, mantissa 0xAC44 << 48.
    const uint8_t rate[10] = { 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0 };
    out.insert(out.end(), rate, rate + 10);
    putTag(out, "SSND");
    putBig32(out, 8 + kSoundBytes);
    putBig32(out, 0); // offset
    putBig32(out, 0); // block size
    out.resize(out.size() + kSoundBytes, 0);
    FILE* file = std::fopen(argv[1], "wb");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        std::fprintf(stderr, "make-blank-aiff: could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
