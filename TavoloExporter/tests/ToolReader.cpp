/*
 * Runs ffprobe and ffmpeg as shell commands, collects what they print and turns it into a map of
 * entries or a run of pixels; the other helpers read, search or compare such bytes. Failures are
 * not thrown: they come back as missing keys, an empty vector or -1, so callers check sizes before
 * they index.
 */
#include "ToolReader.hpp"

#include "ToolFixtures.hpp"

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

namespace extest {

std::map<std::string, std::string> probe(const std::string& file, const std::string& stream)
{
    std::string out;
    const std::string what = stream.empty() ? "-show_format" : "-select_streams " + stream + " -show_streams";
    mediatest::runCommand("ffprobe -v error -count_frames " + what + " -of default=nw=1 " + mediatest::shellQuoted(file), &out);
    std::map<std::string, std::string> entries;
    // Lines are split at the first '=', so "a=b=c" gives key "a" and value "b=c"; a key printed
    // twice keeps its last value.
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos)
            entries[line.substr(0, eq)] = line.substr(eq + 1);
    return entries;
}

std::vector<uint8_t> rgbFrames(const std::string& file)
{
    std::string out;
    if (!mediatest::runCommand("ffmpeg -nostdin -v error -i " + mediatest::shellQuoted(file) + " -f rawvideo -pix_fmt rgb24 -", &out))
        return {};
    return std::vector<uint8_t>(out.begin(), out.end());
}

double psnr(const uint8_t* a, const uint8_t* b, size_t n)
{
    // A difference of 1 in every byte gives a mean of 1 and 10 * log10(65025), about 48.1 dB.
    // Equal runs would divide by zero, hence the fixed 99, which n = 0 gives too.
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

std::vector<uint8_t> fileBytes(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

double gammaAtom(const std::vector<uint8_t>& bytes)
{
    const std::string text(bytes.begin(), bytes.end());
    const size_t at = text.find("gama");
    // Four bytes of tag and four of value must fit.
    if (at == std::string::npos || at + 8 > text.size())
        return -1;
    // Big-endian; the inner casts stop bytes above 127 from sign-extending. 00 02 33 33 is 144179,
    // and 144179 / 65536 is about 2.2.
    const uint32_t fixed = uint32_t(uint8_t(text[at + 4])) << 24 | uint32_t(uint8_t(text[at + 5])) << 16
        | uint32_t(uint8_t(text[at + 6])) << 8 | uint8_t(text[at + 7]);
    return fixed / 65536.0;
}

} // namespace extest
