/*
 * Builds, exports and checks the slideshow movie in two ways. The hand-built way turns a table of
 * steps into both a plan of times and a montage, so the two agree, and exports that montage over
 * given or synthesised music. The authored way, compiled in only with the producer, makes a song,
 * has a document authored and saved, and exports that document. Both count frames through a hook
 * and open the written movie again before they report success. runSlideshowDemo drives the
 * authored way, from finding the photographs to printing the result.
 */
#include "SlideshowDemo.hpp"

#include "DemoMusic.hpp"

#if LUMETRA_DEMO_AUTHORING
#include "AuthoredShow.hpp"

#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#endif

#include "TavoloCore/Source/Audio/TCAudioPlaylist.hpp"
#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"
#include "TavoloCore/Source/Effects/TCText.hpp"
#include "TavoloExporter/Source/Exporter/TEExporter.hpp"
#include "TavoloRenderer/Source/engine/images/TRTrivialAssetManager.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRendererGlobals.hpp"

#include "appkit/Color.hpp"
#include "appkit/Font.hpp"
#include "appkit/TextAttributes.hpp"
#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "fnd/AttributedString.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "media/Movie.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace demo {

namespace {

namespace fs = std::filesystem;

// The order matters: Step::photo indexes the list built from these names, and the array's size is
// the number of photographs exportSlideshow insists on.
constexpr const char* kPhotoNames[] = { "astronaut.png", "chelsea.png", "coffee.png", "rocket.jpg", "motorcycle_left.png" };
constexpr const char* kTitle = "Lumetra \xC2\xB7 Five Photographs";

// The step of the show: its effect, its photograph (none for the title) and
// the hand-over into the next; the built-in 3D transition takes its subtype
// (7 cube, 4 flip) from its "CIFilterAttributes".
struct Step {
    const char* effect;
    // Index into the photographs; a negative value makes the step show the title text instead, and
    // its time goes to titleTime in the plan.
    int photo;
    // Null on the last step, which has nothing to hand over to; its duration then contains no
    // hand-over.
    const char* transition;
    int subtype3D;
};
constexpr Step kDemoSteps[] = {
    { "DemoTitle", -1, "CIDissolveTransition", -1 },
    { "DemoSlide", 0, "Simple3DTransition", 7 },
    { "DemoTurn", 1, "TRCIFilterTransitionCircles1", -1 },
    { "DemoSlide", 2, "Simple3DTransition", 4 },
    { "DemoTurn", 3, "CIDissolveTransition", -1 },
    { "DemoSlide", 4, nullptr, -1 },
};
constexpr Step kDissolveSteps[] = {
    { "DemoSlide", 0, "CIDissolveTransition", -1 },
    { "DemoSlide", 1, "CIDissolveTransition", -1 },
    { "DemoSlide", 2, "CIDissolveTransition", -1 },
    { "DemoSlide", 3, "CIDissolveTransition", -1 },
    { "DemoSlide", 4, nullptr, -1 },
};

// A show's steps and timing: each step is alone on screen for `alone`
// seconds before its own hand-over of `handOver`; the last one stays `tail`
// seconds longer.
struct Show {
    // Points into one of the static step tables and does not own it. Code that walks a show must
    // keep references to the table's elements, because stepSeconds recognises the last step by its
    // address.
    const Step* steps;
    size_t count;
    double alone;
    double handOver;
    double tail;
    const Step* begin() const { return steps; }
    const Step* end() const { return steps + count; }
};

Show showOf(SlideshowKind kind)
{
    // Both kinds come to 3.5 s for a step with a hand-over: 3.0 + 0.5 here, 2.5 + 1.0 for the
    // demo. The tail brings the last dissolve step to 3.5 s too, while the demo's last step lasts
    // 2.5 s.
    if (kind == SlideshowKind::Dissolves)
        return { kDissolveSteps, std::size(kDissolveSteps), 3.0, 0.5, 0.5 };
    return { kDemoSteps, std::size(kDemoSteps), 2.5, 1.0, 0.0 };
}

// The main duration of a step's plug: alone, its hand-over, the tail if last.
double stepSeconds(const Show& show, const Step& step)
{
    // The last step is found by comparing addresses, so a copied Step would silently lose the
    // tail.
    return show.alone + (step.transition ? show.handOver : 0.0) + (&step == show.end() - 1 ? show.tail : 0.0);
}

// A generated stand-in photograph: a sky gradient of the given hues, a sun,
// hills and some texture, as PNG.
bool writeGeneratedPhoto(const std::string& path, int index, size_t w, size_t h)
{
    static const double hues[5][3] = { { 0.9, 0.5, 0.3 }, { 0.3, 0.6, 0.9 }, { 0.5, 0.8, 0.4 }, { 0.8, 0.4, 0.8 },
        { 0.9, 0.8, 0.3 } };
    const double* hue = hues[index % 5];
    std::vector<uint8_t> pixels(w * h * 3);
    // The sun moves right with the index, from 0.25 of the width for the first picture to 0.73 for
    // the fifth, which helps to tell the pictures apart.
    const double sunX = 0.25 + 0.12 * index, sunY = 0.3;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            const double u = double(x) / double(w), v = double(y) / double(h);
            // Height of the hill line as a fraction of the picture, measured from the top; it
            // waves between 0.54 and 0.70.
            const double ground = 0.62 + 0.08 * std::sin(u * (5 + index) + index);
            const double sun = std::exp(-((u - sunX) * (u - sunX) + (v - sunY) * (v - sunY)) * 90);
            const double texture = 0.04 * std::sin(double(x) * 0.21 + index) * std::cos(double(y) * 0.17);
            // Above the hill line the hue brightens downwards and the sun is added; below it the
            // inverted hue darkens downwards with the texture on top. The sun can push a channel
            // past 1, so the values are clamped before they are narrowed to a byte, where they
            // would otherwise wrap.
            double rgb[3];
            for (int c = 0; c < 3; ++c)
                rgb[c] = v < ground ? hue[c] * (0.55 + 0.45 * v) + sun : (1 - hue[c]) * 0.45 * (1.2 - v) + texture;
            uint8_t* p = pixels.data() + (y * w + x) * 3;
            for (int c = 0; c < 3; ++c)
                p[c] = uint8_t(std::clamp(rgb[c], 0.0, 1.0) * 255 + 0.5);
        }
    // The rows are packed without padding, three bytes a pixel, so the row length is w * 3 and
    // must match the buffer's layout. The pixels are moved into the data object, so the vector
    // must not be used after this.
    auto image = cg::Image::create(w, h, 8, 24, w * 3, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 0,
        cg::DataProvider::createWithData(fnd::Data::create(std::move(pixels))), nullptr, false, cg::kCGRenderingIntentDefault);
    auto destination = iio::ImageDestination::createWithURL(path, iio::kUTTypePNG, 1);
    if (!destination || !image)
        return false;
    destination->addImage(image, {});
    return destination->finalize();
}

fnd::Ref<fnd::AttributedString> titleText()
{
    auto attributes = fnd::Dictionary::create(
        { { fnd::Value(fnd::String(appkit::NSFontAttributeName)), fnd::Value(appkit::Font::systemFontOfSize(64)) },
            { fnd::Value(fnd::String(appkit::NSForegroundColorAttributeName)), fnd::Value(appkit::Color::whiteColor()) } });
    return fnd::AttributedString::create(fnd::String(kTitle), attributes);
}

// The montage: a serial container of the steps under the root's
// parallelizer, the music on the serial container.
fnd::Ref<TCMontage> makeMontage(const Show& show, const std::vector<std::string>& photos, const std::string& music, double duration)
{
    auto montage = TCMontage::createFromScratch();
    // The whole structure is put together between this lock and the unlock at the end; new edits
    // to the montage belong inside the pair.
    montage->lock();
    montage->rootPlug()->setMainDuration(duration);
    auto top = fnd::dynamicRefCast<TCContainerParallelizer>(montage->rootPlug()->container());
    auto serial = montage->createSerializerContainer();
    auto slides = top->setPlugForContainer(serial, fnd::String("slides"));
    // The root plug and the slides' plug get the same length, the plan's duration. It has to match
    // what the steps add up to: in the demo five plugs of 3.5 s and one of 2.5 s make 20 s, less
    // five overlaps of 1 s, which leaves 15 s.
    slides->setMainDuration(duration);
    slides->setSize({ 2, 2 });
    for (const Step& step : show) {
        auto effect = montage->createEffectContainer();
        effect->setEffectID(fnd::String(step.effect));
        // at() throws for an index beyond the list; exportSlideshow checks the number of
        // photographs before it comes here.
        if (step.photo >= 0)
            effect->addSlideForAsset(montage->videoAssetForFileAtPath(fnd::String(photos.at(size_t(step.photo)))));
        else
            effect->insertTextForAttributedString(titleText(), 0);
        auto plug = serial->addPlugForContainer(effect);
        // This length includes the step's own hand-over, during which the next step is already
        // running.
        plug->setMainDuration(stepSeconds(show, step));
        if (step.transition) {
            plug->setTransitionDuration(show.handOver);
            plug->setTransitionID(fnd::String(step.transition));
        }
        if (step.subtype3D >= 0)
            plug->setTransitionAttribute(
                fnd::Value(fnd::Dictionary::create({ { fnd::Value(fnd::String("subtype")), fnd::Value(int64_t(step.subtype3D)) } })),
                fnd::String("CIFilterAttributes"));
    }
    // The playlist hangs on the serial container, so one piece of music runs under all the steps
    // instead of restarting with each.
    auto playlist = serial->audioPlaylistCreateIfNeeded();
    playlist->addSongForAsset(montage->audioAssetForFileAtPath(fnd::String(music)));
    playlist->setFadeInDuration(1.0);
    playlist->setFadeOutDuration(2.0);
    montage->unlock();
    return montage;
}

} // namespace

SlideshowPlan slideshowPlan(SlideshowKind kind)
{
    // Each step starts where the previous one's hand-over starts; it is alone
    // on screen from the end of the previous hand-over to the start of its own.
    const Show show = showOf(kind);
    SlideshowPlan plan;
    // For the demo, the title runs from 0 to 3.5 s and hands over from 2.5 s, so it is alone until
    // then and its middle is 1.25 s. The next step runs from 2.5 to 6.0 s, is alone from 3.5 to
    // 5.0 s, and its middle is 4.25 s.
    double start = 0, previousHandOver = 0;
    for (const Step& step : show) {
        const double handOver = step.transition ? show.handOver : 0.0;
        const double end = start + stepSeconds(show, step);
        const double alone = (start + previousHandOver + end - handOver) / 2;
        if (step.photo < 0)
            plan.titleTime = alone;
        else
            plan.photoTimes.push_back(alone);
        // The middle of the hand-over lies half its length before the step's end: 3.5 - 0.5 = 3.0
        // s for the demo's first.
        if (step.transition)
            plan.transitions.emplace_back(end - handOver / 2, step.transition);
        // Overwritten on each pass, so the last step's end remains as the show's length: 15 s for
        // the demo, 15.5 s for the dissolves.
        plan.duration = end;
        start = end - handOver;
        previousHandOver = handOver;
    }
    return plan;
}

std::vector<std::string> slideshowPhotos(const std::string& photosFolder, const std::string& scratchFolder, bool* generated)
{
    std::vector<std::string> found;
    std::error_code ec;
    // Empty files count as absent, so a download that left a zero-length file leads to generated
    // pictures.
    for (const char* name : kPhotoNames)
        if (fs::is_regular_file(fs::path(photosFolder) / name, ec) && fs::file_size(fs::path(photosFolder) / name, ec) > 0)
            found.push_back((fs::path(photosFolder) / name).string());
    // Set before either return, so it is also true when the generating itself then fails. The
    // pointer may be null.
    if (generated)
        *generated = found.size() != std::size(kPhotoNames);
    if (found.size() == std::size(kPhotoNames))
        return found;
    // Found and generated pictures are never mixed: with four of the five present, those four are
    // dropped and five are generated.
    found.clear();
    fs::create_directories(scratchFolder, ec);
    for (int i = 0; i < int(std::size(kPhotoNames)); ++i) {
        const std::string path = (fs::path(scratchFolder) / ("generated-" + std::to_string(i + 1) + ".png")).string();
        // One failed picture empties the whole result, which callers take as failure. The size of
        // 768 by 512 gives the 3:2 proportions of a landscape photograph.
        if (!writeGeneratedPhoto(path, i, 768, 512))
            return {};
        found.push_back(path);
    }
    return found;
}

SlideshowResult exportSlideshow(const std::vector<std::string>& photos, const std::string& scratchFolder,
    const std::string& path, fnd::Size size, const std::function<void(TEExporter&)>& prepare, const std::string& song,
    SlideshowKind kind)
{
    SlideshowResult result;
    result.path = path;
    // The clock starts before the music is synthesised and the montage built, so wallSeconds
    // covers these as well as the export, but not the reading back of the movie.
    const auto began = std::chrono::steady_clock::now();
    const SlideshowPlan plan = slideshowPlan(kind);
    std::error_code ec;
    fs::create_directories(scratchFolder, ec);
    fs::create_directories(fs::path(path).parent_path(), ec);
    const std::string music = song.empty() ? (fs::path(scratchFolder) / "slideshow-music.wav").string() : song;
    if (photos.size() != std::size(kPhotoNames)) {
        result.error = "five photographs are needed";
        return result;
    }
    if (!song.empty() && !fs::is_regular_file(song, ec)) {
        result.error = "the song " + song + " is not a file";
        return result;
    }
    // One second longer than the show, so that the sound does not run out before the pictures. The
    // file's own fade-out over its last 1.5 s is therefore only a third done when the show ends,
    // and the playlist's fade has to finish the job.
    if (song.empty() && !writeDemoMusic(music, plan.duration + 1)) {
        result.error = "the music could not be written to " + music;
        return result;
    }
    auto montage = makeMontage(showOf(kind), photos, music, plan.duration);
    // The delegate set below is a shared object that this function does not own, so its shared_ptr
    // gets a deleter that does nothing; the default one would delete the shared manager.
    auto exporter = TEExporter::initWithMontage(montage);
    // The renderer's own answers from the files (sizes, durations).
    exporter->setAssetManagementDelegate(
        std::shared_ptr<MediaManagementProtocol>(&TRTrivialAssetManager::shared(), [](MediaManagementProtocol*) { }));
    // Atomic so that the hook may run on a thread other than this one. The hook captures it by
    // reference, so it must outlive the export.
    std::atomic<uint64_t> frames { 0 };
    exporter->setFrameHook([&frames](uint64_t, double) { frames.fetch_add(1, std::memory_order_relaxed); });
    if (prepare)
        prepare(*exporter);
    // The montage's own fade-out at the end of the show (and ducking).
    const bool automatic = gAutomaticFadeOutAndDucking.exchange(true);
    fnd::Ref<fnd::Error> error;
    const bool ok = exporter->exportMontageToFileAtPath(fnd::String(path), size, 0, plan.duration, nullptr, &error);
    // The earlier value is put back before the outcome is looked at, so a failed export does not
    // leave the process-wide switch changed.
    gAutomaticFadeOutAndDucking.store(automatic);
    montage->demolish();
    result.frames = frames.load();
    result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (!ok) {
        result.error = error ? error->localizedDescription().str() : std::string("the export did not complete");
        return result;
    }
    // Opening the result again catches a file that was written but cannot be read, and gives the
    // duration the movie really has instead of the planned one.
    auto written = media::Movie::createWithFile(fnd::String(path), &error);
    if (!written) {
        result.error = "the movie does not read back: " + (error ? error->localizedDescription().str() : std::string());
        return result;
    }
    result.seconds = written->duration().seconds();
    result.ok = true;
    return result;
}

#if LUMETRA_DEMO_AUTHORING
AuthoredSlideshowResult authorAndExportSlideshow(const std::vector<std::string>& photos, const std::string& scratchFolder,
    const std::string& outputFolder, fnd::Size size, int bars)
{
    AuthoredSlideshowResult result;
    const auto began = std::chrono::steady_clock::now();
    std::error_code ec;
    fs::create_directories(scratchFolder, ec);
    fs::create_directories(outputFolder, ec);
    result.package = (fs::path(outputFolder) / "slideshow.mtge").string();
    result.movie = (fs::path(outputFolder) / "slideshow.mp4").string();
    const std::string song = (fs::path(scratchFolder) / "slideshow-song.wav").string();
    std::string why;
    // The demo's music is made only when writeSong fails, at the length of the same number of bars
    // of four beats. If both fail, the message still carries writeSong's reason.
    if (!writeSong(song, bars, &why) && !writeDemoMusic(song, bars * 4 * kSongBeat)) {
        result.error = "no song could be made: " + why;
        return result;
    }
    auto document = authorShow(photos, song, kTitle, 7, &why);
    if (!document) {
        result.error = why;
        return result;
    }
    fnd::Ref<fnd::Error> error;
    if (!saveShow(*document, result.package, &error)) {
        result.error = "the package could not be saved: " + (error ? error->localizedDescription().str() : std::string());
        // From here on the document is open, so each way out has to close it; this return does so
        // itself, the later ones come after the common close.
        document->close();
        return result;
    }
    auto& controller = TPAuthoringController::sharedController();
    // Comes before the duration is read and the exporter is made, so both see the document in its
    // export state. The call that prepares it for playback undoes this after the export, whether
    // or not that succeeded.
    controller.prepareDocumentForExport(*document, nullptr);
    result.showSeconds = document->duration();
    result.containers = document->mainLayers().empty() ? 0 : document->mainLayers().front()->effectContainers().size();
    auto exporter = TEExporter::initWithDocument(document);
    std::atomic<uint64_t> frames { 0 };
    exporter->setFrameHook([&frames](uint64_t, double) { frames.fetch_add(1, std::memory_order_relaxed); });
    const auto options = highQualityExportOptions(size, 30);
    const bool ok = exporter->exportMontageToFileAtPath(fnd::String(result.movie), size, 0, result.showSeconds, options.get(), &error);
    // Lets go of the exporter before the document it was made with returns to playback and is
    // closed.
    exporter = nullptr;
    controller.prepareDocumentForPlayback(*document, nullptr);
    document->close();
    result.frames = frames.load();
    result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // An export can return true and still leave an error. In that case the message is kept and the
    // movie is still measured, but the last check of result.error keeps ok false.
    if (!ok || error) {
        result.error = error ? error->localizedDescription().str() : std::string("the export did not complete");
        if (!ok)
            return result;
    }
    auto written = media::Movie::createWithFile(fnd::String(result.movie), &error);
    if (!written) {
        result.error = "the movie does not read back: " + (error ? error->localizedDescription().str() : std::string());
        return result;
    }
    result.movieSeconds = written->duration().seconds();
    result.ok = result.error.empty();
    return result;
}

#endif

bool runSlideshowDemo(const std::string& outputFolder, const std::string& photosFolder, const std::string& libraryHome)
{
    std::printf("Slideshow export\n");
#if !LUMETRA_DEMO_AUTHORING
    (void)outputFolder;
    (void)photosFolder;
    (void)libraryHome;
    std::printf("  skipped: the show is authored by the producer, which this build has not\n");
    return true;
#else
    std::error_code ec;
    // The description file stands for the whole library: without it the effects cannot be found,
    // so the demo is skipped. A skip returns true, and only a real failure returns false.
    if (!fs::is_regular_file(fs::path(libraryHome) / "WendlowSlideshow" / "EffectDescriptions.plist", ec)) {
        // The library is written at build time in the source tree only (its
        // writer needs the composition authoring library, which is not installed).
        std::printf("  skipped: no effect library at %s (made by a build in the source tree)\n", libraryHome.c_str());
        return true;
    }
    bool generated = false;
    const std::string scratch = (fs::path(outputFolder) / "slideshow-work").string();
    const auto photos = slideshowPhotos(photosFolder, scratch, &generated);
    if (photos.empty()) {
        std::printf("  FAILED: no photographs and none could be generated in %s\n", scratch.c_str());
        return false;
    }
    std::printf("  photographs   %zu %s\n", photos.size(),
        generated ? "generated (the fetched ones are absent)" : ("from " + photosFolder).c_str());
    const AuthoredSlideshowResult result = authorAndExportSlideshow(photos, scratch, outputFolder, { 640, 360 });
    // The work folder goes on success and failure alike. The package and the movie lie beside it
    // in outputFolder, so they stay.
    fs::remove_all(scratch, ec);
    if (!result.ok) {
        std::printf("  FAILED: %s\n", result.error.c_str());
        return false;
    }
    std::printf("  authored      style \"%s\", %zu slides on the song's beats (%.0f a minute)\n", kShowStyle,
        result.containers, kSongTempo);
    std::printf("  package       %s\n", result.package.c_str());
    std::printf("  movie         %s\n", result.movie.c_str());
    std::printf("  duration      %.2f s, %llu frames of 640 x 360 at 30 fps\n", result.movieSeconds,
        static_cast<unsigned long long>(result.frames));
    std::printf("  time          %.1f s\n", result.wallSeconds);
    return true;
#endif
}

} // namespace demo
