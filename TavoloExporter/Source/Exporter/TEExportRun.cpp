// The export run: options and settings, the colour probe, the space check,
// the soundtrack, the frame loop streaming each frame to the encoder of the
// final write beside the destination (or, for settings of another frame
// rate than the frames, into segment movies assembled and written after
// it), and the clean-up that every path reaches.

#include "TavoloExporter/Source/Exporter/TEExporter.hpp"

#include "TavoloExporter/Source/Exporter/TEAssetCheck.hpp"
#include "TavoloExporter/Source/Exporter/TEExportRunSupport.hpp"
#include "TavoloExporter/Source/Exporter/TEFrameFiler.hpp"
#include "TavoloExporter/Source/Exporter/TEExportSoundtrackMovie.hpp"
#include "TavoloExporter/Source/Exporter/TEExporterBundle.hpp"
#include "TavoloExporter/Source/Exporter/service/TEExportService.hpp"
#include "TavoloExporter/Source/Exporter/steps/TEExportSettings.hpp"
#include "appkit/BitmapImageRep.hpp"
#include "fnd/Array.hpp"
#include "appkit/Image.hpp"
#include "cg/ColorSpace.hpp"
#include "fnd/Data.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"
#include "media/ExportSession.hpp"
#include "media/ExportSettings.hpp"
#include "media/Movie.hpp"
#include "media/MovieAttributes.hpp"
#include "media/MovieStream.hpp"

#include <cerrno>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <sys/stat.h>

namespace {

constexpr int kDefaultCodecQuality = 768;
constexpr double kLastFrameOffset = 0.00001;
constexpr int kThumbnailHeight = 120;
// The largest side a run renders (the pixel buffer refuses what the driver cannot).
constexpr double kMaximumRunSide = 16384;

fnd::Ref<fnd::Error> exporterError(int64_t code, const std::string& reason)
{
    return fnd::Error::create(fnd::String(kTEExporterErrorDomain), code,
        fnd::Dictionary::create({ { fnd::Value(fnd::NSLocalizedDescriptionKey), fnd::Value(reason) } }));
}

// The option under `key` when it has the wanted kind; `bad` set for another kind.
fnd::Ref<fnd::Dictionary> dictionaryOption(const fnd::Dictionary* options, std::string_view key, bool& bad)
{
    const fnd::Value value = options ? options->objectForKey(fnd::Value(key)) : fnd::Value();
    if (!value.hasValue())
        return nullptr;
    auto dictionary = value.asDictionary();
    if (!dictionary)
        bad = true;
    return dictionary;
}

// A progress thumbnail 120 pixels high of the bottom-up frame (R, G, B, A, or
// B, G, R, A when `bgra`), nearest samples.
fnd::Ref<appkit::Image> thumbnail(const uint8_t* frame, int width, int height, bool bgra)
{
    const int thumbWidth = std::max(0, int(std::floor(double(width) * kThumbnailHeight / height)));
    if (thumbWidth == 0)
        return nullptr;
    auto rep = appkit::BitmapImageRep::initWithBitmapDataPlanes(
        nullptr, thumbWidth, kThumbnailHeight, 8, 4, true, false, "NSCalibratedRGBColorSpace", thumbWidth * 4, 32);
    if (!rep)
        return nullptr;
    uint8_t* out = rep->bitmapData();
    for (int y = 0; y < kThumbnailHeight; ++y) {
        const int sy = std::min(height - 1, y * height / kThumbnailHeight);
        const uint8_t* row = frame + size_t(sy) * size_t(width) * 4;
        for (int x = 0; x < thumbWidth; ++x) {
            const int sx = std::min(width - 1, x * width / thumbWidth);
            uint8_t* to = out + (size_t(y) * size_t(thumbWidth) + size_t(x)) * 4;
            std::memcpy(to, row + size_t(sx) * 4, 4);
            if (bgra)
                std::swap(to[0], to[2]);
        }
    }
    auto image = appkit::Image::initWithSize(fnd::Size { double(thumbWidth), double(kThumbnailHeight) });
    image->addRepresentation(rep);
    // Rows are bottom-up, as read back.
    image->setFlipped(true);
    return image;
}

} // namespace

// The QuickTime-style progress of the final write: percent × 0.5 + 0.5, and
// a NO once the stop flag is set.
struct TEExporter::WriteProgress final : media::ProgressDelegate {
    explicit WriteProgress(TEExporter& exporter) : exporter(exporter) { }
    bool shouldContinue(media::Movie&, media::MovieOperationPhase, float percent) override
    {
        exporter.sendProgress(float(percent * 0.5 + 0.5), nullptr);
        return !exporter.mShouldBail.load(std::memory_order_acquire);
    }
    TEExporter& exporter;
};

class TEExporter::Run {
public:
    Run(TEExporter& exporter, const fnd::String& path, fnd::Size size, double start, double duration,
        const fnd::Dictionary* options, fnd::Ref<fnd::Error>* error)
        : ex_(exporter), path_(path), size_(size), start_(start), duration_(duration), options_(options), error_(error)
    {
    }

    bool execute()
    {
        if (!checkArguments())
            return false;
        // The delegate (a document among them) is held to the end of the run.
        delegate_ = ex_.assetManagementDelegate();
        if (!checkAssets())
            return false;
        if (prepareFolder() && connectService() && readOptions() && prepareSettings() && chooseRoad()) {
            probeColour();
            if (applyMovieAttributesAndCheckSpace() && renderFrames()) {
                if (stream_) {
                    finishStream();
                } else if (auto movie = assemble(); movie && !bailed()) {
                    write(*movie);
                }
            }
        }
        cleanup();
        const bool ok = !stored() && !bailed();
        // A movie with holes is written, and says so.
        if (ok && !unreadable_.empty())
            *error_ = unreadableAssetsError();
        return ok;
    }

private:
    bool bailed() const { return ex_.mShouldBail.load(std::memory_order_acquire); }
    bool stored() const { return *error_ != nullptr; }
    void store(fnd::Ref<fnd::Error> error)
    {
        if (!*error_ && error)
            *error_ = std::move(error);
    }
    bool fail(int64_t code, const std::string& reason)
    {
        fnd::log("TEExporter: %s\n", reason);
        store(exporterError(code, reason));
        return false;
    }

    bool checkArguments()
    {
        const auto side = [](double v) { return std::isfinite(v) && v >= 1 && v <= kMaximumRunSide; };
        if (path_.isEmpty() || !fnd::path::isAbsolutePath(path_))
            return fail(kTEExporterErrorBadArgument, "the destination is not an absolute path");
        if (!side(size_.width) || !side(size_.height))
            return fail(kTEExporterErrorBadArgument, "the export size is not a picture size the renderer takes");
        if (!std::isfinite(start_) || start_ < 0 || !std::isfinite(duration_) || duration_ < 0
            || duration_ > te::kMaximumDuration)
            return fail(kTEExporterErrorBadArgument, "the start time or duration is not a time of the show");
        bool bad = false;
        movieOptions_ = dictionaryOption(options_, kTEQTMovieOptions, bad);
        trackOptions_ = dictionaryOption(options_, kTEQTTrackOptions, bad);
        writeOptions_ = dictionaryOption(options_, kTEQTWriteToFileOptions, bad);
        const auto valueOf = [&](std::string_view key) {
            return options_ ? options_->objectForKey(fnd::Value(key)) : fnd::Value();
        };
        const fnd::Value rate = valueOf(kTEQTOutputFrameRate);
        const fnd::Value preset = valueOf(kTEQTExportPreset);
        const fnd::Value configure = valueOf(kTEQTConfigureExportSettings);
        if (rate.hasValue() && (!rate.isNumber() || !(rate.doubleValue() > 0) || rate.doubleValue() > te::kMaximumFrameRate))
            bad = true;
        if ((preset.hasValue() && !preset.isString()) || (configure.hasValue() && !configure.isBool() && !configure.isNumber()))
            bad = true;
        if (writeOptions_) {
            const fnd::Value settings = writeOptions_->objectForKey(fnd::Value(media::QTMovieExportSettings));
            const fnd::Value type = writeOptions_->objectForKey(fnd::Value(media::QTMovieExportType));
            if ((settings.hasValue() && !settings.asData()) || (type.hasValue() && !type.isNumber()))
                bad = true;
        }
        if (bad)
            return fail(kTEExporterErrorBadArgument, "an export option has the wrong kind of value");
        return true;
    }

    // Every photograph, movie and song of the show that cannot be read is
    // logged; with the strict option the run ends here, before any file is made.
    bool checkAssets()
    {
        unreadable_ = TEUnreadableAssets(*ex_.mMontage, delegate_.get());
        for (const auto& path : unreadable_)
            fnd::log("TEExporter: the show's media file \"%s\" cannot be read; it is left out of the movie\n", path);
        const fnd::Value strict = options_ ? options_->objectForKey(fnd::Value(kTEStrictAssetsOption)) : fnd::Value();
        if (unreadable_.empty() || !strict.boolValue())
            return true;
        fnd::log("TEExporter: the export stops: %zu of the show's media files cannot be read\n", unreadable_.size());
        store(unreadableAssetsError());
        return false;
    }

    fnd::Ref<fnd::Error> unreadableAssetsError() const
    {
        auto paths = fnd::Array::createMutable();
        std::string list;
        for (const auto& path : unreadable_) {
            paths->addObject(fnd::Value(path));
            list += (list.empty() ? "" : ", ") + path.str();
        }
        const std::string reason = std::to_string(unreadable_.size())
            + (unreadable_.size() == 1 ? " media file of the show cannot be read: " : " media files of the show cannot be read: ") + list;
        return fnd::Error::create(fnd::String(kTEExporterErrorDomain), kTEExporterErrorUnreadableAssets,
            fnd::Dictionary::create({ { fnd::Value(fnd::NSLocalizedDescriptionKey), fnd::Value(reason) },
                { fnd::Value(kTEUnreadableAssetsKey), fnd::Value(paths) } }));
    }

    // The run's own 0700 folder inside the temporary-items folder of the destination's volume.
    bool prepareFolder()
    {
        fnd::String base = ex_.temporaryDirectoryForPath(path_);
        if (base.isEmpty())
            base = fnd::FileManager::defaultManager().temporaryDirectory();
        std::string pattern = base.str() + "/TEExport-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            store(fnd::Error::posix(errno, fnd::String(pattern)));
            fnd::log("TEExporter: no private folder can be made in \"%s\"\n", base);
            return false;
        }
        folder_ = fnd::String(pattern);
        return true;
    }

    // Frames stream straight to the final write's encoder when the settings
    // take them at the rate they are rendered (TE_EXPORT_STREAM=off forces
    // the segment road); else they go into segment movies first.
    bool chooseRoad()
    {
        // A run of no length writes nothing, on either road.
        if (te::segmentCount(duration_) == 0)
            return false;
        const char* road = std::getenv("TE_EXPORT_STREAM");
        streaming_ = !(road && std::string_view(road) == "off") && media::MovieStream::canStream(*writeAttributes(settings_), frameRate_);
        return streaming_ || makeSegments();
    }

    bool makeSegments()
    {
        const int count = te::segmentCount(duration_);
        const std::string stem = fnd::path::lastPathComponent(path_).str() + ".tmp";
        for (int i = 0; i < count; ++i) {
            const fnd::String file = fnd::path::appendingPathComponent(folder_, fnd::String(stem + "." + std::to_string(i)));
            fnd::Ref<fnd::Error> error;
            auto segment = media::Movie::createWritableFile(file, &error);
            if (!segment) {
                store(error);
                segments_.clear();
                return false;
            }
            segments_.push_back(std::move(segment));
            segmentPaths_.push_back(file);
        }
        return !segments_.empty();
    }

    // The export service when it runs; without it (or with TE_EXPORT_SERVICE=off)
    // its steps run in process.
    bool connectService()
    {
        service_ = TEExportService::shared();
        if (!service_ && !serviceOff())
            inProcess("the export service is not available");
        return true;
    }
    static bool serviceOff()
    {
        const char* value = std::getenv("TE_EXPORT_SERVICE");
        return value && std::string_view(value) == "off";
    }
    // One warning per run when a step of the service runs in process.
    void inProcess(const char* why)
    {
        if (!warnedInProcess_)
            fnd::log("TEExporter: %s; the export steps run in process\n", why);
        warnedInProcess_ = true;
    }
    std::shared_ptr<TEExportService> liveService()
    {
        if (service_ && !service_->isRunning()) {
            inProcess("the export service ended during the export");
            service_ = nullptr;
        }
        return service_;
    }

    bool analyze()
    {
        if (auto service = liveService()) {
            if (const auto analysis = service->analyzeExportSettings(*settings_)) {
                if (analysis->frameRate > 0)
                    frameRate_ = analysis->frameRate;
                if (analysis->movieOptions)
                    movieAttributes_->addEntriesFromDictionary(*analysis->movieOptions);
                if (analysis->trackOptions)
                    imageAttributes_->addEntriesFromDictionary(*analysis->trackOptions);
                return true;
            }
            inProcess("the export service did not analyse the settings");
        }
        return AnalyzeExportSettings(settings_.get(), &frameRate_, movieAttributes_.get(), imageAttributes_.get());
    }

    fnd::Ref<fnd::Data> buildSettings(const fnd::String& presetPath)
    {
        if (auto service = liveService()) {
            if (auto built = service->exportSettings(presetPath, size_, frameRate_, writeOptions_.get(), imageAttributes_.get()))
                return *built;
            inProcess("the export service did not build the settings");
        }
        return BuildExportSettings(presetPath, size_, float(frameRate_), writeOptions_.get(), imageAttributes_.get());
    }

    fnd::Ref<fnd::Data> configureSettings()
    {
        if (auto service = liveService()) {
            if (auto configured = service->configureSettings(*settings_, size_, frameRate_, writeOptions_.get(), imageAttributes_.get()))
                return *configured;
            inProcess("the export service did not configure the settings");
        }
        return ConfigureExportSettings(settings_.get(), size_, float(frameRate_), writeOptions_.get(), imageAttributes_.get());
    }

    const fnd::String& segmentPath(size_t i) const { return segmentPaths_[i]; }

    bool readOptions()
    {
        if (writeOptions_)
            settings_ = writeOptions_->objectForKey(fnd::Value(media::QTMovieExportSettings)).asData();
        movieAttributes_ = fnd::Dictionary::createMutable();
        if (movieOptions_)
            movieAttributes_->addEntriesFromDictionary(*movieOptions_);
        imageAttributes_ = fnd::Dictionary::createMutable({ { fnd::Value(media::QTAddImageCodecType), fnd::Value("jpeg") },
            { fnd::Value(media::QTAddImageCodecQuality), fnd::Value(int64_t(kDefaultCodecQuality)) } });
        if (trackOptions_)
            imageAttributes_->addEntriesFromDictionary(*trackOptions_);
        if (settings_ && !analyze())
            return fail(kTEExporterErrorBadSettings, "the export settings do not parse");
        const fnd::Value rate = options_ ? options_->objectForKey(fnd::Value(kTEQTOutputFrameRate)) : fnd::Value();
        if (rate.isNumber())
            frameRate_ = rate.doubleValue();
        if (!(frameRate_ > 0) || frameRate_ > te::kMaximumFrameRate)
            return fail(kTEExporterErrorBadSettings, "the frame rate of the settings is not one a movie takes");
        return true;
    }

    uint32_t writeType() const
    {
        const fnd::Value type = writeOptions_ ? writeOptions_->objectForKey(fnd::Value(media::QTMovieExportType)) : fnd::Value();
        return type.isNumber() ? uint32_t(type.integerValue()) : media::kExportTypeMPEG4;
    }

    bool prepareSettings()
    {
        const fnd::Value configure = options_ ? options_->objectForKey(fnd::Value(kTEQTConfigureExportSettings)) : fnd::Value();
        if (!settings_) {
            fnd::String presetName(media::kPresetMPEG4H264);
            const fnd::Value preset = options_ ? options_->objectForKey(fnd::Value(kTEQTExportPreset)) : fnd::Value();
            if (preset.isString())
                presetName = preset.asString();
            const auto exporter = media::MovieExporter::find(media::kMovieExportComponentType, writeType(), 0);
            const bool devicePreset = exporter && exporter->isDeviceType();
            const fnd::String presetPath = devicePreset ? fnd::String() : TEExporterResourcePath(presetName);
            if (!devicePreset && presetPath.isEmpty())
                fnd::log("TEExporter: no preset \"%s\" in the exporter's bundle\n", presetName);
            settings_ = buildSettings(presetPath);
        } else if (configure.boolValue()) {
            settings_ = configureSettings();
            if (!settings_)
                return fail(kTEExporterErrorBadSettings, "the export settings cannot be configured");
        }
        return true;
    }

    fnd::Ref<fnd::Dictionary> writeAttributes(const fnd::Ref<fnd::Data>& settings) const
    {
        auto attributes = fnd::Dictionary::createMutable({ { fnd::Value(media::QTMovieExport), fnd::Value(true) },
            { fnd::Value(media::QTMovieExportType), fnd::Value(int64_t(media::kExportTypeMPEG4)) } });
        if (settings)
            attributes->setObject(fnd::Value(settings), fnd::Value(media::QTMovieExportSettings));
        if (writeOptions_)
            attributes->addEntriesFromDictionary(*writeOptions_);
        if (settings && writeOptions_)
            attributes->setObject(fnd::Value(settings), fnd::Value(media::QTMovieExportSettings));
        return attributes;
    }

    // A probe failure is a warning: the frames are then filed unconverted.
    void probeColour()
    {
        const auto attributes = writeAttributes(settings_);
        if (auto service = liveService()) {
            // The service repeats the probe at the reference preset itself.
            if (const auto probe = service->colorSpaceAndColorInfo(size_, attributes.get(), imageAttributes_.get())) {
                if (!probe->written)
                    fnd::log("TEExporter: the colour probe failed; frames are not converted\n");
                colorSpace_ = probe->colorSpace;
                colorInfo_ = probe->colorInfo;
                return;
            }
            inProcess("the export service did not probe the colours");
        }
        fnd::Ref<fnd::Error> probeError;
        if (!CopyColorSpaceAndColorInfoForSizeAndOptions(size_, attributes.get(), imageAttributes_.get(), &colorSpace_,
                &colorInfo_, &probeError))
            fnd::log("TEExporter: the colour probe failed (%s); frames are not converted\n",
                probeError ? probeError->localizedDescription() : fnd::String());
        if (colorSpace_)
            return;
        const fnd::String preset = TEExporterResourcePath(fnd::String(media::kPresetMPEG4H264));
        auto retrySettings = BuildExportSettings(preset, size_, float(frameRate_), writeOptions_.get(), imageAttributes_.get());
        if (!retrySettings)
            return;
        auto retry = fnd::Dictionary::createMutable();
        retry->addEntriesFromDictionary(*attributes);
        retry->setObject(fnd::Value(int64_t(media::kExportTypeMPEG4)), fnd::Value(media::QTMovieExportType));
        retry->setObject(fnd::Value(retrySettings), fnd::Value(media::QTMovieExportSettings));
        if (!CopyColorSpaceAndColorInfoForSizeAndOptions(size_, retry.get(), imageAttributes_.get(), &colorSpace_, &colorInfo_, nullptr))
            fnd::log("TEExporter: the colour probe with the default preset failed too\n");
    }

    bool applyMovieAttributesAndCheckSpace()
    {
        for (auto& segment : segments_)
            movieAttributes_->forEach([&](const fnd::Value& key, const fnd::Value& value) {
                segment->setAttribute(value, key.asString().utf8());
                return true;
            });
        const fnd::Value quality = imageAttributes_->objectForKey(fnd::Value(media::QTAddImageCodecQuality));
        const uint64_t required = te::requiredBytes(size_.width, size_.height, duration_, frameRate_,
            quality.isNumber() ? quality.integerValue() : kDefaultCodecQuality);
        const auto free = ex_.freeBytes(folder_);
        if (!free)
            fnd::log("TEExporter: the free space of \"%s\" cannot be read\n", folder_);
        if (free && *free < required) {
            fnd::log("TEExporter: %llu bytes are free, the export needs about %llu\n", (unsigned long long)*free,
                (unsigned long long)required);
            notEnoughSpace_ = true;
            return false;
        }
        timeScale_ = int32_t(std::lround(frameRate_ * 100));
        for (auto& segment : segments_)
            segment->setAttribute(fnd::Value(int64_t(timeScale_)), media::QTMovieTimeScaleAttribute);
        return true;
    }

    // Renders the frame at `time` and hands it to the filer, which files it
    // into its segment while the next frame renders.
    bool fileFrame(TEFrameFiler* filer, double time, uint64_t index)
    {
        if (framesBGRA_) {
            // Pipelined: this frame's read-back starts, the one before it is filed.
            // Streamed, a frame the renderer left as it was goes to the encoder as a repeat.
            if (!ex_.startReadBackAtTime(time, filer == nullptr))
                return fail(kTEExporterErrorCannotRender, "a frame could not be rendered");
            pendingTimes_.push_back(time);
            callFrameHook(index, time);
            // A synchronous read is complete at once: it is filed now, since
            // the next cannot start while it is pending.
            return (ex_.readsBackAsynchronously() && pendingTimes_.size() < 2) || fileOldestReadBack(filer);
        }
        uint8_t* pixels = acquireFrame(filer);
        if (!pixels)
            return false;
        bool bgra = false;
        // The order is fixed for the run (the conversion is set up once) and
        // told to the filer's worker before the first frame.
        if (!ex_.frameForFilingAtTime(time, colorSpace_.get(), pixels, &bgra) || bgra != framesBGRA_)
            return fail(kTEExporterErrorCannotRender, "a frame could not be rendered");
        submitFrame(filer, pixels, time);
        callFrameHook(index, time);
        return true;
    }

    // The oldest frame whose read-back was started, into its buffer.
    bool fileOldestReadBack(TEFrameFiler* filer)
    {
        if (ex_.takeRepeatedReadBack()) {
            pendingTimes_.pop_front();
            if (!filer && stream_->submitRepeat())
                return true;
            return fail(kTEExporterErrorCannotRender, "a repeated frame could not be filed");
        }
        uint8_t* pixels = acquireFrame(filer);
        if (!pixels)
            return false;
        if (!ex_.finishReadBack(pixels))
            return fail(kTEExporterErrorCannotRender, "a frame could not be read back");
        submitFrame(filer, pixels, pendingTimes_.front());
        pendingTimes_.pop_front();
        return true;
    }

    // Every frame still in a read-back, after the last one is rendered.
    bool fileReadBacksLeft(TEFrameFiler* filer)
    {
        while (!pendingTimes_.empty())
            if (!fileOldestReadBack(filer))
                return false;
        return true;
    }

    // Read straight into a free buffer of the stream or the filer (null after a failure there).
    uint8_t* acquireFrame(TEFrameFiler* filer)
    {
        fnd::Ref<fnd::Error> streamError;
        uint8_t* pixels = filer ? filer->acquire() : stream_->acquire(&streamError);
        if (!pixels && streamError) {
            fnd::log("TEExporter: the movie could not be written (%s)\n", streamError->localizedDescription());
            store(std::move(streamError));
        }
        return pixels;
    }

    void submitFrame(TEFrameFiler* filer, uint8_t* pixels, double time)
    {
        lastFrame_ = pixels;
        const int k = te::segmentForTime(time, start_);
        if (!filer)
            stream_->submit();
        else if (k >= 0 && size_t(k) < segments_.size())
            filer->submitFilled(size_t(k));
    }

    void callFrameHook(uint64_t index, double time)
    {
        std::function<void(uint64_t, double)> hook;
        {
            std::lock_guard guard(ex_.mStateMutex);
            hook = ex_.mFrameHook;
        }
        if (hook)
            hook(index, time);
    }

    // Adds one read-back frame to segment k; runs on the filer's worker,
    // which alone touches the segments until the filer has finished.
    bool addFrameToSegment(size_t k, const uint8_t* pixels, fnd::Ref<fnd::Error>* error)
    {
        const media::FrameImage frame { pixels, frameWidth_, frameHeight_, size_t(frameWidth_) * 4, true, framesBGRA_ };
        if (segments_[k]->addImage(frame, media::makeMovieTime(100, timeScale_), imageAttributes_.get(), error))
            return true;
        fnd::log("TEExporter: a frame could not be added to its segment\n");
        if (!*error)
            *error = exporterError(kTEExporterErrorCannotRender, "a frame could not be added to its segment");
        return false;
    }

    bool renderFrames()
    {
        if (!ex_.setupExportForSize(size_, colorSpace_))
            return fail(kTEExporterErrorCannotRender, "the off-screen renderer could not be set up");
        const double step = 1.0 / frameRate_;
        const double end = start_ + duration_;
        const uint64_t spaceInterval = te::spaceCheckInterval(frameRate_) - 1;
        // The frames have the size the off-screen context was set up with.
        const int width = int(ex_.mExportSize.width), height = int(ex_.mExportSize.height);
        frameWidth_ = width;
        frameHeight_ = height;
        framesBGRA_ = !ex_.needsColorConversion();
        if (streaming_) {
            if (!openStream(step, end)) {
                store(exporterError(kTEExporterErrorCannotRender, "the movie could not be started"));
                return false;
            }
            const bool rendered = renderFramesInto(nullptr, step, end, spaceInterval, width, height);
            if (rendered && !bailed())
                return true;
            // A failure or a stop: the encoder stops and its partial file goes.
            stream_->cancel();
            stream_.reset();
            return false;
        }
        TEFrameFiler filer(size_t(width) * height * 4,
            [this](size_t k, const uint8_t* pixels, fnd::Ref<fnd::Error>* error) { return addFrameToSegment(k, pixels, error); });
        const bool rendered = renderFramesInto(&filer, step, end, spaceInterval, width, height);
        fnd::Ref<fnd::Error> filingError;
        const bool filed = filer.finish(&filingError);
        store(std::move(filingError));
        return rendered && filed && !bailed();
    }

    bool renderFramesInto(TEFrameFiler* filer, double step, double end, uint64_t spaceInterval, int width, int height)
    {
        uint64_t progressCounter = 0, spaceCounter = 0, index = 0;
        for (double t = start_; t < end - step / 2 && !bailed(); t += step, ++index) {
            if (!fileFrame(filer, t, index))
                return false;
            if (progressCounter > 4) {
                // The thumbnail of the last frame filed (the one before, while its successor reads back).
                // Streamed, the other half is the share the encoder has written.
                const double rendered = (t - start_) / duration_;
                ex_.sendProgress(float(stream_ ? 0.5 * (rendered + stream_->progress()) : rendered * 0.5),
                    lastFrame_ ? thumbnail(lastFrame_, width, height, framesBGRA_) : nullptr);
                progressCounter = 0;
            } else {
                ++progressCounter;
            }
            if (spaceCounter >= spaceInterval) {
                const auto free = ex_.freeBytes(folder_);
                if (free && *free < te::kMinimumFreeBytesWhileRendering) {
                    fnd::log("TEExporter: the disk is nearly full; the export stops\n");
                    ex_.mShouldBail.store(true, std::memory_order_release);
                    notEnoughSpace_ = true;
                    break;
                }
                spaceCounter = 0;
            } else {
                ++spaceCounter;
            }
        }
        return bailed() || (fileFrame(filer, end - kLastFrameOffset, index) && fileReadBacksLeft(filer));
    }

    // The soundtrack movie of the run (an empty movie when it has none).
    fnd::Ref<media::Movie> soundtrack()
    {
        TESoundtrackBuilder builder;
        const std::shared_ptr<MediaManagementProtocol>& delegate = delegate_;
        {
            std::lock_guard guard(ex_.mStateMutex);
            builder = ex_.mSoundtrackBuilder;
            usesDefaultSoundtrack_ = !ex_.mCustomSoundtrack;
        }
        fnd::Ref<media::Movie> movie;
        auto service = liveService();
        if (service && usesDefaultSoundtrack_) {
            bool usedService = false;
            movie = TEAudioMovieForExportThroughService(ex_.mMontage.get(), start_, duration_, delegate, *service, folder_, &usedService);
        } else if (builder) {
            movie = builder(ex_.mMontage.get(), start_, duration_, delegate);
        }
        if (!movie)
            movie = media::Movie::createEditable(timeScale_);
        movie->setAttribute(fnd::Value(int64_t(timeScale_)), media::QTMovieTimeScaleAttribute);
        return movie;
    }

    // The stream of the final write, with the soundtrack, taking the frames
    // the loop of renderFramesInto renders (counted the same way).
    bool openStream(double step, double end)
    {
        fnd::Ref<media::Movie> sound;
        {
            std::lock_guard lock(gTEQTThreadingLock);
            sound = soundtrack();
        }
        int64_t count = 1;
        for (double t = start_; t < end - step / 2; t += step)
            ++count;
        if (ex_.mContrastLevel != 1.0f)
            sound->setVisualContrast(ex_.mContrastLevel);
        const auto attributes = writeAttributes(settings_);
        if (!prepareTarget(*attributes))
            return false;
        media::MovieStream::Frames frames;
        frames.width = frameWidth_;
        frames.height = frameHeight_;
        frames.frameRate = frameRate_;
        frames.count = count;
        frames.bottomUp = true;
        frames.bgra = framesBGRA_;
        fnd::Ref<fnd::Error> error;
        stream_ = media::MovieStream::start(target_, *attributes, sound, frames, &error);
        if (!stream_) {
            store(error);
            fnd::log("TEExporter: the movie could not be started at \"%s\"\n", path_);
        }
        return stream_ != nullptr;
    }

    // After the last frame: the stream's file is completed and put in place
    // (a stop asked for until it is renamed still removes it), then tagged
    // as written ones are. The progress moves with the encoder's share.
    void finishStream()
    {
        ex_.sendProgress(float(0.5 + 0.5 * stream_->progress()), nullptr);
        std::lock_guard lock(gTEQTThreadingLock);
        fnd::Ref<fnd::Error> error;
        if (bailed()) {
            stream_->cancel();
            stream_.reset();
            return;
        }
        const bool written = stream_->finish(&error, [this](float share) {
            ex_.sendProgress(float(0.5 + 0.5 * share), nullptr);
            return !bailed();
        });
        stream_.reset();
        placeWrittenOrFail(written, error);
    }

    fnd::Ref<media::Movie> assemble()
    {
        std::lock_guard lock(gTEQTThreadingLock);
        auto movie = soundtrack();
        auto service = liveService();
        int64_t at = 0; // in the movie's scale
        for (auto& segment : segments_) {
            fnd::Ref<fnd::Error> error;
            if (!segment->updateMovieFile(&error)) {
                store(error);
                fnd::log("TEExporter: a segment movie could not be completed\n");
                return nullptr;
            }
            fnd::Ref<media::Movie> filed = segment;
            // On the service road the gamma goes into every segment file, read back from there.
            if (service && service->setColorInfo(colorInfo_, 2.2f, segmentPath(size_t(&segment - segments_.data())))) {
                filed = media::Movie::createWithFile(segmentPath(size_t(&segment - segments_.data())), &error);
                if (!filed) {
                    store(error);
                    return nullptr;
                }
                segmentsWithGamma_ = true;
            }
            const auto tracks = filed->trackObjects();
            if (tracks.empty())
                continue;
            const media::MovieTime length = filed->duration();
            if (!movie->insertSegmentOfTrack(*tracks.front(), media::makeMovieTimeRange(media::makeMovieTime(0, length.timeScale), length),
                    media::makeMovieTime(at, timeScale_), &error)) {
                store(error);
                fnd::log("TEExporter: a segment could not be assembled\n");
                return nullptr;
            }
            at += media::movieTimeRescaled(length, timeScale_).timeValue;
        }
        return movie;
    }

    void write(media::Movie& movie)
    {
        if (!segmentsWithGamma_)
            SetMovieColorInfo(movie, &colorInfo_, 2.2f);
        const auto attributes = writeAttributes(settings_);
        std::lock_guard lock(gTEQTThreadingLock);
        // Both roads give the movie its visual contrast.
        if (ex_.mContrastLevel != 1.0f)
            movie.setVisualContrast(ex_.mContrastLevel);
        if (!prepareTarget(*attributes))
            return;
        fnd::Ref<fnd::Error> error;
        WriteProgress progress(ex_);
        movie.setDelegate(&progress);
        const bool written = movie.writeToFile(target_, attributes.get(), &error);
        movie.setDelegate(nullptr);
        placeWrittenOrFail(written, error);
    }

    // The destination's folder (made when missing) and where the movie is
    // written: the service only ever gets paths in the private folder, so a
    // movie file it tags is written there first and renamed over the destination.
    bool prepareTarget(const fnd::Dictionary& attributes)
    {
        const fnd::Value type = attributes.objectForKey(fnd::Value(media::QTMovieExportType));
        movieFile_ = type.isNumber() && uint32_t(type.integerValue()) == media::kExportTypeMovie;
        const fnd::String parent = fnd::path::deletingLastPathComponent(path_);
        fnd::Ref<fnd::Error> error;
        struct stat info {};
        if (::stat(parent.c_str(), &info) != 0
            && !fnd::FileManager::defaultManager().createDirectoryAtPath(parent, true, nullptr, &error)) {
            store(error);
            return false;
        }
        stagingService_ = movieFile_ ? liveService() : nullptr;
        staged_ = stagingService_ && sameFileSystem(folder_, parent)
            ? fnd::path::appendingPathComponent(folder_, fnd::path::lastPathComponent(path_))
            : fnd::String();
        target_ = staged_.isEmpty() ? path_ : staged_;
        return true;
    }

    // The end of either write: the movie placed, or the failure stored and logged.
    void placeWrittenOrFail(bool written, const fnd::Ref<fnd::Error>& error)
    {
        if (written) {
            placeWritten();
            return;
        }
        if (!bailed())
            store(error ? error : exporterError(kTEExporterErrorCannotRender, "the movie could not be written"));
        fnd::log("TEExporter: the movie could not be written to \"%s\"\n", path_);
    }

    // A written movie file gets the authoring item (and, from the service,
    // the gamma) and is moved over the destination when it was staged.
    void placeWritten()
    {
        if (!movieFile_)
            return;
        const fnd::String version = TEExporterBundleVersion();
        bool tagged = false;
        if (!staged_.isEmpty()) {
            // The tag first: the gamma's rewrite keeps the file's tags, not the other way round.
            tagged = stagingService_->addMetaData(staged_, version) && stagingService_->setColorInfo(colorInfo_, 2.2f, staged_);
            if (!tagged)
                inProcess("the export service did not add the authoring item");
        }
        if (!tagged)
            tagged = addMetaDataInProcess(target_, version);
        if (!tagged)
            fnd::log("TEExporter: the authoring item could not be added to \"%s\"\n", path_);
        if (!staged_.isEmpty() && ::rename(staged_.c_str(), path_.c_str()) != 0) {
            store(fnd::Error::posix(errno, path_));
            fnd::log("TEExporter: the movie could not be moved to \"%s\"\n", path_);
        }
    }

    bool addMetaDataInProcess(const fnd::String& file, const fnd::String& version)
    {
        fnd::Ref<fnd::Error> error;
        auto written = media::Movie::createWithFile(file, &error);
        if (!written)
            return false;
        // The item is added by rewriting the file, which keeps the gamma only when it is set again.
        SetMovieColorInfo(*written, &colorInfo_, 2.2f);
        AddMetaDataToMovie(*written, version);
        return written->updateMovieFile(&error);
    }

    static bool sameFileSystem(const fnd::String& a, const fnd::String& b)
    {
        struct stat sa {}, sb {};
        return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
    }

    void cleanup()
    {
        // An unfinished stream removes its partial file.
        stream_.reset();
        segments_.clear();
        if (!folder_.isEmpty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_.str(), ignored);
        }
        ex_.cleanupExport();
        colorSpace_ = nullptr;
        if (notEnoughSpace_)
            store(ex_.createNotEnoughSpaceError());
        ex_.sendProgress(1.0f, nullptr);
    }

    TEExporter& ex_;
    std::shared_ptr<MediaManagementProtocol> delegate_;
    std::vector<fnd::String> unreadable_;
    const fnd::String path_;
    const fnd::Size size_;
    const double start_, duration_;
    const fnd::Dictionary* options_;
    fnd::Ref<fnd::Error>* error_;
    fnd::Ref<fnd::Dictionary> movieOptions_, trackOptions_, writeOptions_;
    fnd::String folder_;
    std::vector<fnd::Ref<media::Movie>> segments_;
    std::vector<fnd::String> segmentPaths_;
    bool streaming_ = false;
    std::unique_ptr<media::MovieStream> stream_; // the final write fed frame by frame
    bool movieFile_ = false;
    fnd::String staged_, target_;
    std::shared_ptr<TEExportService> stagingService_;
    std::shared_ptr<TEExportService> service_;
    bool warnedInProcess_ = false;
    bool segmentsWithGamma_ = false;
    bool usesDefaultSoundtrack_ = true;
    fnd::Ref<fnd::Data> settings_;
    fnd::Ref<fnd::Dictionary> movieAttributes_, imageAttributes_;
    double frameRate_ = 30.0;
    int32_t timeScale_ = 3000;
    fnd::Ref<cg::ColorSpace> colorSpace_;
    NCLCColorInfoImageDescriptionExtension colorInfo_ {};
    bool notEnoughSpace_ = false;
    int frameWidth_ = 0, frameHeight_ = 0;
    bool framesBGRA_ = false; // the read-back order of the frames, B, G, R, A or R, G, B, A
    // The last frame read back, in a filer buffer only read until the next frame is acquired.
    const uint8_t* lastFrame_ = nullptr;
    // The show times of the frames rendered whose read-back is not filed yet (at most two).
    std::deque<double> pendingTimes_;
};

bool TEExporter::exportMontageToFileAtPath(const fnd::String& path, fnd::Size size, double startTime, double duration,
    const fnd::Dictionary* options, fnd::Ref<fnd::Error>* error)
{
    fnd::Ref<fnd::Error> own;
    fnd::Ref<fnd::Error>* slot = error ? error : &own;
    *slot = nullptr;
    if (mRunning.exchange(true)) {
        *slot = exporterError(kTEExporterErrorBusy, "this exporter is already exporting");
        return false;
    }
    mShouldBail.store(false, std::memory_order_release);
    mRepeatedFrames.store(0, std::memory_order_relaxed);
    Run run(*this, path, size, startTime, duration, options, slot);
    const bool result = run.execute();
    mRunning.store(false);
    return result;
}
