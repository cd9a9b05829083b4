// Fuzzes the checks of the export service's replies: the input, read as a
// property list, stands for the reply of each method (result and out
// values); a reply that passes must hold what the run relies on (settings
// that parse, 10 bytes of 'nclc', an RGB profile), and nothing may crash.

#include "TavoloExporter/Source/Exporter/service/TEServiceReplies.hpp"

#include "cg/ColorSpace.hpp"
#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/PropertyList.hpp"
#include "media/AtomContainer.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto bytes = fnd::Data::create(data, size);
    const fnd::Value value = fnd::plist::read(*bytes);
    ipc::Reply reply;
    reply.delivered = true;
    if (const auto array = value.asArray(); array && array->count() > 0) {
        reply.result = array->objectAtIndex(0);
        for (size_t i = 1; i < array->count() && i < 6; ++i)
            reply.out.push_back(array->objectAtIndex(i));
    } else {
        reply.result = value;
        // The raw bytes as each out value too, so sizes and profiles are tried directly.
        reply.out = { fnd::Value(bytes), fnd::Value(bytes), fnd::Value(bytes) };
    }

    if (const auto analysis = te::analysisFromReply(reply))
        if (!(analysis->frameRate >= 0))
            std::abort();
    if (const auto settings = te::settingsFromReply(reply, "fuzz"); settings && *settings)
        if (!media::AtomContainer::createWithBytes(std::span((*settings)->bytes(), (*settings)->length())))
            std::abort();
    if (const auto probe = te::probeFromReply(reply); probe && probe->written) {
        if (probe->colorInfo.colorParamType != media::fourCC("nclc"))
            std::abort();
        if (probe->colorSpace && probe->colorSpace->numberOfComponents() != 3)
            std::abort();
    }
    (void)te::doneFromReply(reply);
    return 0;
}
