/*
 * Turns raw service replies into typed values, or into nothing when delivery, error state, result
 * count or kinds are wrong. The functions keep no state; TEExportService passes each reply through
 * one of them before it answers its caller.
 */
#include "TavoloExporter/Source/Exporter/service/TEServiceReplies.hpp"

#include "cg/ColorSpace.hpp"
#include "fnd/Log.hpp"
#include "media/AtomContainer.hpp"

namespace te {

std::optional<SettingsAnalysis> analysisFromReply(const ipc::Reply& reply)
{
    // The options may be nil, which yields null dictionaries; any other kind that is not a
    // dictionary refuses the whole reply.
    if (!reply.delivered || reply.error || reply.out.size() != 3 || !reply.out[0].isNumber()
        || !(reply.out[1].isNil() || reply.out[1].asDictionary()) || !(reply.out[2].isNil() || reply.out[2].asDictionary()))
        return std::nullopt;
    const double rate = reply.out[0].doubleValue();
    // Written as a negated range so that NaN is refused too. The upper bound is included because a
    // 16.16 rate just under 65536 rounds to 65536 as a float.
    if (!(rate >= 0 && rate <= 65536))
        return std::nullopt;
    return SettingsAnalysis { rate, reply.out[1].asDictionary(), reply.out[2].asDictionary() };
}

std::optional<fnd::Ref<fnd::Data>> settingsFromReply(const ipc::Reply& reply, std::string_view step)
{
    if (!reply.delivered || reply.error)
        return std::nullopt;
    // An engaged optional holding null: the service answered but built no settings, which differs
    // from a failed call.
    if (reply.result.isNil())
        return fnd::Ref<fnd::Data>();
    auto data = reply.result.asData();
    // The parsed container is only a test and is dropped; the caller gets the bytes as received.
    if (!data || !media::AtomContainer::createWithBytes(std::span(data->bytes(), data->length()))) {
        fnd::log("TEExporter: the export service's %s reply is no settings; ignored\n", step);
        return std::nullopt;
    }
    return data;
}

std::optional<ColourProbe> probeFromReply(const ipc::Reply& reply)
{
    if (!reply.delivered || reply.error || !reply.result.isBool() || reply.out.size() != 3)
        return std::nullopt;
    ColourProbe probe;
    probe.written = reply.result.boolValue();
    // Nothing was written, so the colour results are not looked at and keep their defaults.
    if (!probe.written)
        return probe;
    // A nil profile is accepted and leaves the colour space null, while the colour information
    // below is required.
    if (!reply.out[0].isNil()) {
        const auto icc = reply.out[0].asData();
        probe.colorSpace = icc ? cg::ColorSpace::createWithICCData(*icc) : nullptr;
        if (!probe.colorSpace || probe.colorSpace->numberOfComponents() != 3) {
            fnd::log("TEExporter: the export service's colour profile is no RGB profile that reads; ignored\n");
            return std::nullopt;
        }
    }
    const auto info = reply.out[1].asData();
    const auto parsed = info ? NCLCColorInfoImageDescriptionExtension::fromBytes(std::span(info->bytes(), info->length()))
                             : std::nullopt;
    if (!parsed) {
        fnd::log("TEExporter: the export service's colour information is not 10 bytes of 'nclc'; ignored\n");
        return std::nullopt;
    }
    probe.colorInfo = *parsed;
    return probe;
}

bool doneFromReply(const ipc::Reply& reply)
{
    return reply.delivered && !reply.error;
}

} // namespace te
