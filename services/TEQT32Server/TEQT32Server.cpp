/*
 * Serves the movie-export steps by selector: each branch unpacks its arguments by position, calls
 * an exporter function and packs the outcome into the return value and the out slots. Steps that
 * edit a movie open it, change the object and write it back to the same path, so a step that fails
 * earlier leaves the file as it was. Failures leave as exceptions through fail, except in the
 * colour probe, which returns false. The object's one field is the path of the reference preset,
 * used when that probe finds no colour space.
 */
#include "TEQT32Server.hpp"

#include "PresetFile.hpp"

#include "TavoloExporter/Source/Exporter/steps/TEExportSettings.hpp"
#include "TavoloExporter/Source/Exporter/steps/TEExportSoundtrack.hpp"

#include "cg/ColorSpace.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/Data.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"
#include "media/ExportSession.hpp"
#include "media/Movie.hpp"

#include <climits>
#include <unistd.h>

namespace services {

namespace {

// The colour probe has no frame-rate argument, so this rate stands in when the reference preset is
// adapted for its second try.
constexpr double kReferenceFrameRate = 30.0;

// A handler's failure: an NSGenericException with the reason, which the
// dispatcher answers as a refused reply "<selector> failed: <reason>".
[[noreturn]] void fail(const std::string& reason)
{
    fnd::raise(fnd::NSGenericException, fnd::String(reason));
}

fnd::Size sizeOf(const fnd::Value& value)
{
    // A value that is not boxed gives a zero size and no failure, so the step called with it has
    // to cope with 0 by 0.
    const auto box = value.as<fnd::BoxedValue>();
    return box ? box->sizeValue() : fnd::Size {};
}

// The movie at `path`, or the logged error the reply carries.
fnd::Ref<media::Movie> openMovie(const fnd::Value& path, std::string_view step)
{
    fnd::Ref<fnd::Error> error;
    auto movie = media::Movie::createWithFile(path.asString(), &error);
    if (!movie) {
        // The path goes into the log only. The reason sent back to the caller leaves it out.
        fnd::log("TEQT32Server: %s: \"%@\" does not open as a movie\n", step, path.asString());
        fail("the file does not open as a movie");
    }
    return movie;
}

void save(media::Movie& movie, const fnd::Value& path, std::string_view step)
{
    // Shared by the metadata and colour steps, which update the file in place. Without this call
    // their changes would stay in the movie object and be lost.
    fnd::Ref<fnd::Error> error;
    if (!movie.updateMovieFile(&error)) {
        fnd::log("TEQT32Server: %s: \"%@\" could not be written back\n", step, path.asString());
        fail("the movie could not be written back");
    }
}

// Settings from a preset file for a size and frame rate: the preset is read
// bounded (PresetFile.hpp) and adapted as given settings are; a preset that
// is refused or is no settings is logged and answered with an error.
fnd::Ref<fnd::Data> settingsFromPreset(const fnd::String& path, fnd::Size size, float framesPerSecond,
    const fnd::Dictionary* writeToFileOptions, const fnd::Dictionary* trackOptions)
{
    const PresetFile preset = readPresetFile(path);
    if (!preset.bytes) {
        // The error text already names the preset, so it serves both the log and the reply as it
        // stands.
        fnd::logText("TEQT32Server: settings: " + preset.error);
        fail(preset.error);
    }
    auto settings = ConfigureExportSettings(preset.bytes.get(), size, framesPerSecond, writeToFileOptions, trackOptions);
    if (!settings) {
        fnd::log("Export settings: the preset \"%@\" cannot be read as settings\n", path);
        fail("the preset \"" + std::string(path.utf8()) + "\" cannot be read as settings");
    }
    return settings;
}

} // namespace

TEQT32Server::TEQT32Server(fnd::String presetPath) : presetPath_(std::move(presetPath)) { }

fnd::String TEQT32Server::bundledPresetPath()
{
    char self[PATH_MAX];
    // readlink does not end its text with a zero, so one byte of the buffer is held back for the
    // one written below.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    // On failure the path is empty. That is noticed only later, when the colour probe needs the
    // preset and cannot open it.
    if (n <= 0)
        return {};
    self[n] = 0;
    // Swaps the program's own name for the preset's: /opt/app/TEQT32Server gives
    // /opt/app/PresetMPEG4_H264.
    return fnd::path::appendingPathComponent(fnd::path::deletingLastPathComponent(fnd::String(self)),
        fnd::String("PresetMPEG4_H264"));
}

// Arguments and out slots are indexed without a check in here, so the caller must have sized both
// for the selector. The strings have to match the protocol letter for letter, because one that
// matches no branch falls through to the nil at the end.
fnd::Value TEQT32Server::invoke(std::string_view selector, std::span<const fnd::Value> in, std::vector<fnd::Value>& out)
{
    if (selector == "addMetaDataToMovieAtPath:version:") {
        auto movie = openMovie(in[0], "metadata");
        AddMetaDataToMovie(*movie, in[1].asString());
        save(*movie, in[0], "metadata");
        return {};
    }
    if (selector == "analyzeExportSettings:andExtractFrameRate:movieOptions:andTrackOptions:") {
        auto movie = fnd::Dictionary::createMutable();
        auto track = fnd::Dictionary::createMutable();
        double rate = 0;
        if (!AnalyzeExportSettings(in[0].asData().get(), &rate, movie.get(), track.get()))
            fail("the settings do not parse");
        out[0] = fnd::Value(rate);
        // An empty dictionary is answered as nil, so a client can tell "no options found" by the
        // missing value alone.
        out[1] = movie->count() ? fnd::Value(movie) : fnd::Value();
        out[2] = track->count() ? fnd::Value(track) : fnd::Value();
        return {};
    }
    if (selector == "exportSettingsForPath:size:fps:writeToFileOptions:andTrackOptions:") {
        // A path names a preset; none builds the settings of the exporter
        // component that the write-to-file options name.
        const fnd::String path = in[0].isString() ? in[0].asString() : fnd::String();
        auto settings = path.isEmpty() ? BuildExportSettings(path, sizeOf(in[1]), in[2].floatValue(), in[3].asDictionary().get(),
                                             in[4].asDictionary().get())
                                       : settingsFromPreset(path, sizeOf(in[1]), in[2].floatValue(), in[3].asDictionary().get(),
                                             in[4].asDictionary().get());
        // Nil here is an answer and not a failure: it means that no preset was given and no
        // settings could be built from the options. A bad preset has already thrown.
        return settings ? fnd::Value(settings) : fnd::Value();
    }
    if (selector == "configureSettings:size:fps:writeToFileOptions:andTrackOptions:") {
        auto settings = ConfigureExportSettings(in[0].asData().get(), sizeOf(in[1]), in[2].floatValue(),
            in[3].asDictionary().get(), in[4].asDictionary().get());
        return settings ? fnd::Value(settings) : fnd::Value();
    }
    if (selector == "applyFadingAndDuckingToMovieAtPath:duration:fadeOutDuration:fadingInfos:duckingInfos:") {
        auto movie = openMovie(in[0], "fades");
        ApplyFadingAndDuckingToMovie(*movie, in[1].doubleValue(), in[2].doubleValue(), in[3].asDictionary().get(),
            in[4].asDictionary().get());
        fnd::Ref<fnd::Error> error;
        // Writes to the path that was just opened, but not through save, so a failure here gives
        // its own reason and adds no log line.
        if (!movie->writeToFile(in[0].asString(), nullptr, &error))
            fail("the soundtrack could not be written back");
        return {};
    }
    if (selector == "colorSpaceAndColorInfoForSize:movieOptions:andTrackOptions::::") {
        const fnd::Size size = sizeOf(in[0]);
        const auto options = in[1].asDictionary();
        const auto track = in[2].asDictionary();
        fnd::Ref<cg::ColorSpace> space;
        NCLCColorInfoImageDescriptionExtension info;
        fnd::Ref<fnd::Error> error;
        // This call has three outcomes: failure, with the error passed out in the third slot;
        // success with a colour space; and success without one, which leads to the retry below.
        if (!CopyColorSpaceAndColorInfoForSizeAndOptions(size, options.get(), track.get(), &space, &info, &error)) {
            out[2] = error ? fnd::Value(error) : fnd::Value();
            return fnd::Value(false);
        }
        if (!space) {
            fnd::Ref<fnd::Data> settings;
            try {
                // A refused preset throws, and the probe promises false instead, so the exception
                // must not leave this branch. The error slot stays untouched in that case.
                settings = settingsFromPreset(presetPath_, size, float(kReferenceFrameRate), nullptr, track.get());
            } catch (const fnd::Exception&) {
                return fnd::Value(false); // logged
            }
            // The retry works on a copy, so the caller's options keep their own entries. The
            // settings are set after the merge and therefore replace any the options brought
            // along.
            auto retry = fnd::Dictionary::createMutable();
            if (options)
                retry->addEntriesFromDictionary(*options);
            retry->setObject(fnd::Value(settings), fnd::Value(media::QTMovieExportSettings));
            if (!CopyColorSpaceAndColorInfoForSizeAndOptions(size, retry.get(), track.get(), &space, &info, &error)) {
                out[2] = error ? fnd::Value(error) : fnd::Value();
                return fnd::Value(false);
            }
        }
        // The retry may also succeed without a colour space. The probe then still answers true,
        // with nil in the first slot and the colour info in the second.
        out[0] = space ? fnd::Value(space->copyICCData()) : fnd::Value();
        const auto bytes = info.bytes();
        out[1] = fnd::Value(fnd::Data::create(bytes.data(), bytes.size()));
        return fnd::Value(true);
    }
    if (selector == "setColorInfo:andGamma:ofMovieAtPath:") {
        const auto box = in[0].as<fnd::BoxedValue>();
        // Stays empty when the argument is no boxed value or its bytes do not parse. The step then
        // gets a null colour record together with the gamma.
        std::optional<NCLCColorInfoImageDescriptionExtension> info;
        if (box)
            info = NCLCColorInfoImageDescriptionExtension::fromBytes(box->bytes());
        auto movie = openMovie(in[2], "colour");
        SetMovieColorInfo(*movie, info ? &*info : nullptr, in[1].floatValue());
        save(*movie, in[2], "colour");
        return {};
    }
    return {};
}

} // namespace services
