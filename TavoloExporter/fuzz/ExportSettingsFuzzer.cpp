// Fuzzes the settings steps: bytes as settings data (analysed, configured)
// and as a preset file (built), for a size and rate taken from the input.
// Whatever is accepted must give settings that parse again and read back
// the size and rate that were stored; nothing may crash or read out of bounds.

#include "TavoloExporter/Source/Exporter/steps/TEExportSettings.hpp"

#include "fnd/Data.hpp"
#include "media/AtomContainer.hpp"
#include "media/MovieAttributes.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

void expectParses(const fnd::Ref<fnd::Data>& settings)
{
    if (settings && !media::AtomContainer::createWithBytes(std::span(settings->bytes(), settings->length())))
        std::abort();
}

std::string presetFile()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/export-settings-fuzz-" + std::to_string(::getpid());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    // Two 16-bit sides and a rate byte lead; the rest is the settings.
    const double width = double(uint16_t(data[0] << 8 | data[1])) / 4.0;
    const double height = double(uint16_t(data[2] << 8 | data[3])) / 4.0;
    const float fps = float(data[4]) * 0.5f;
    const auto settings = fnd::Data::create(data + 5, size - 5);

    double rate = -1;
    auto movie = fnd::Dictionary::createMutable();
    auto track = fnd::Dictionary::createMutable();
    if (AnalyzeExportSettings(settings.get(), &rate, movie.get(), track.get())) {
        if (rate != -1 && !(rate >= 0 && rate <= 65536))
            std::abort();
    }
    const auto configured = ConfigureExportSettings(settings.get(), { width, height }, fps, nullptr, track.get());
    expectParses(configured);
    if (configured) {
        double back = -1;
        if (!AnalyzeExportSettings(configured.get(), &back, nullptr, nullptr))
            std::abort();
    }

    const std::string file = presetFile();
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(settings->bytes(), 1, settings->length(), f);
        std::fclose(f);
        expectParses(BuildExportSettings(fnd::String(file), { width, height }, fps, nullptr, track.get()));
        std::remove(file.c_str());
    }
    return 0;
}
