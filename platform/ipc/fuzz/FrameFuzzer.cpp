// Bytes as received frames: into a test service's dispatcher (requests
// against a protocol with every kind of argument) and into the client's
// frame reader and value decoding.
#include "Dispatcher.hpp"

#include "ipc/Protocol.hpp"
#include "ipc/Service.hpp"
#include "ipc/Wire.hpp"

#include "fnd/Array.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace {

using namespace std::chrono_literals;

class Root final : public ipc::Handler {
public:
    fnd::Value invoke(std::string_view, std::span<const fnd::Value> in, std::vector<fnd::Value>&) override
    {
        // Echoing the first argument sends decoded input back out through the reply path; a call
        // without arguments yields an empty value.
        return in.empty() ? fnd::Value() : in[0];
    }
};

const ipc::Protocol& protocol()
{
    // Built on the first call and shared by all later inputs. The signatures mix objects, C
    // strings, numbers, structs and out parameters to reach different argument decoders.
    static const ipc::Protocol p("Fuzz",
        {
            { "echo:", "@12@0:4O@8", 1s },
            { "analyzeAudioAtPath:songDescription:beatArray:", "s20@0:4n@8o^@12o^@16", 1s, "S**" },
            { "colorSpaceAndColorInfoForSize:movieOptions:andTrackOptions::::", "c36@0:4{CGSize=ff}8nO@16nO@20oO^@24oO^@28oO^@32", 1s },
            { "setColorInfo:andGamma:ofMovieAtPath:", "v20@0:4nOr^{NCLCColorInfoImageDescriptionExtension=ISSS}8f12nO@16", 1s },
            { "imageFromMovieForKey:atTime:", "O@20@0:4O@8d12", 1s },
        });
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Handler and dispatcher are new for each input, so no connection state carries over and a
    // failing input can be replayed alone.
    Root root;
    size_t replies = 0;
    ipc::Dispatcher dispatcher(protocol(), root, [&](const std::vector<uint8_t>&) {
        ++replies;
        return true;
    });
    std::string reason;
    dispatcher.feed(data, size, &reason);

    // The same bytes now take the client's path, independently of what the dispatcher made of
    // them.
    ipc::FrameReader reader;
    reader.append(data, size);
    fnd::Ref<fnd::Dictionary> message;
    std::string error;
    // Stops at the first status other than a complete frame, whether the data ran out or was
    // rejected.
    while (reader.next(message, &error) == ipc::FrameReader::Status::Frame) {
        ipc::fromWire(message->objectForKey(fnd::Value("r")), &error);
        // The peer controls the type of this entry, so it is walked only if it really is an array.
        if (const auto outs = message->objectForKey(fnd::Value("o")).asArray())
            for (const fnd::Value& v : outs->values())
                ipc::fromWire(v, &error);
    }
    return 0;
}
