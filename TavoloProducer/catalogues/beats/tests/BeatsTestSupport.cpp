#include "BeatsTestSupport.hpp"

#include "ToolFixtures.hpp"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace beats_test {

bool writeClickTrack(const std::string& path, double bpm, double seconds, int rate)
{
    const double period = 60.0 / bpm;
    std::ostringstream one;
    one.precision(17);
    // Phase within the beat and within the bar of four beats.
    one << "if(lt(mod(t\\," << period << ")\\,0.01)\\,(0.5+0.5*lt(mod(t\\," << 4 * period
        << ")\\,0.01))*sin(2*PI*1000*t)*exp(-mod(t\\," << period << ")*300)\\,0)";
    std::ostringstream expr;
    expr << "aevalsrc='" << one.str() << "|" << one.str() << "':s=" << rate << ":d=" << seconds;
    // The clicks start after a lead-in of silence.
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i " + expr.str() + " -af adelay="
        + std::to_string(int(kClickLeadIn * 1000)) + "\\|" + std::to_string(int(kClickLeadIn * 1000))
        + " -c:a pcm_s16le " + mediatest::shellQuoted(path);
    return mediatest::runCommand(command);
}

bool convert(const std::string& source, const std::string& path, const std::string& arguments)
{
    return mediatest::convertWithTool(source, path, arguments);
}

std::string temporaryFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/beats-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char* made = mkdtemp(buffer.data());
    return made ? std::string(made) : std::string();
}

} // namespace beats_test
