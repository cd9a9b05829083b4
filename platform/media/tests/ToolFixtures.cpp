// Sound and movie fixtures made by the sox and ffmpeg tools, and the tool's
// decode as reference.

#include "ToolFixtures.hpp"

#include <cstdio>
#include <cstring>
#include <sys/wait.h>

namespace mediatest {

// Builds shell command lines for sox and ffmpeg, runs them and reports success only for exit
// status 0. The writers and the decoder all go through runCommand, with file paths passed through
// shellQuoted first, because the whole line is parsed by a shell. Extra tool arguments are
// inserted unquoted, so that the shell splits them into words.
std::string shellQuoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        // A single quote cannot be escaped inside single quotes, so the string is closed, an
        // escaped quote added and the string reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

bool runCommand(const std::string& command, std::string* output)
{
    const std::string line = command + (output ? " 2>/dev/null" : " >/dev/null 2>&1");
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe)
        return false;
    char buffer[65536];
    size_t got;
    // Reads to the end even when nothing is kept, so that the pipe is empty before pclose waits
    // for the command.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        if (output)
            output->append(buffer, got);
    const int status = ::pclose(pipe);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool writeTone(const std::string& path, double seconds, int rate, int channels, double hertz, double level)
{
    std::string synth = "synth " + std::to_string(seconds);
    // Channel c gets hertz × (1 + 0.5c): 440 gives 440, 660 and 880 for three channels.
    for (int c = 0; c < channels; ++c)
        synth += " sine " + std::to_string(c == 0 ? hertz : hertz * (1.0 + 0.5 * c));
    return runCommand("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 "
        + shellQuoted(path) + " " + synth + " vol " + std::to_string(level));
}

bool convertWithTool(const std::string& source, const std::string& path, const std::string& arguments)
{
    return runCommand("ffmpeg -nostdin -v error -y -i " + shellQuoted(source) + " " + arguments + " " + shellQuoted(path));
}

bool writeToolMovie(const std::string& path, const std::string& soundPath, double seconds)
{
    return runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration="
        + std::to_string(seconds) + " -i " + shellQuoted(soundPath)
        + " -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 160k -shortest " + shellQuoted(path));
}

std::vector<float> decodeWithTool(const std::string& path, int rate, int channels)
{
    std::string bytes;
    if (!runCommand("ffmpeg -nostdin -v error -i " + shellQuoted(path) + " -map 0:a:0 -f f32le -ar " + std::to_string(rate)
                + " -ac " + std::to_string(channels) + " -",
            &bytes))
        return {};
    // The division drops trailing bytes that do not fill a float: 10 bytes give 2 samples.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

} // namespace mediatest
