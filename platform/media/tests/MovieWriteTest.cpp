// Writable file movies: frames added as JPEG by the encode workers and put
// in place by updateMovieFile, read back by the ffmpeg tool (pictures, top
// row on top); segments of three such movies inserted into one video track
// and exported; write errors reported by the next call; refused images;
// a movie file rewritten with its gamma and metadata item.

#include "ToolFixtures.hpp"

#include "media/ExportSession.hpp"
#include "media/ExportSettings.hpp"
#include "media/MovieAttributes.hpp"

#include "fnd/Dictionary.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using mediatest::runCommand;
using mediatest::shellQuoted;

// Writes small JPEG movies from generated pictures and judges most results with the ffmpeg and
// ffprobe tools, so the library's reader does not vouch for its own writer. picture(n) is both the
// source of a frame and the reference it is compared with. segment() hands such pictures over
// bottom row first, as flipped() makes them, and calls updateMovieFile before a test reads the
// file. rgbFrames then decodes the file and psnrAgainstRgba measures the loss.
constexpr int kW = 160, kH = 120;

// A picture that changes with `n`: horizontal and vertical ramps, a bar.
std::vector<uint8_t> picture(int n)
{
    std::vector<uint8_t> rgba(size_t(kW) * kH * 4);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t* p = &rgba[(size_t(y) * kW + x) * 4];
            // Dividing by kW - 1 makes the ramp reach both ends: 0 at x = 0 and 255 at x = 159.
            // Swapped rows or columns therefore show as large errors.
            p[0] = uint8_t(x * 255 / (kW - 1));
            p[1] = uint8_t(y * 255 / (kH - 1));
            // The bar is 80 pixels wide and moves left by 24 for each step of n. For n = 0 columns
            // 0 to 79 are bright; for n = 1 it is 0 to 55 and, wrapped round, 136 to 159. The
            // pattern repeats after 20 pictures, so neighbouring frames always differ.
            p[2] = uint8_t((x / 8 + n * 3) % 20 < 10 ? 200 : 40);
            p[3] = 255;
        }
    return rgba;
}

// The same picture's rows in the other order (as OpenGL reads them back).
std::vector<uint8_t> flipped(const std::vector<uint8_t>& rgba)
{
    std::vector<uint8_t> out(rgba.size());
    const size_t row = size_t(kW) * 4;
    // Output row 0 comes from row 119. The bytes within a row keep their order, so this turns the
    // picture upside down without mirroring it.
    for (int y = 0; y < kH; ++y)
        std::memcpy(out.data() + size_t(y) * row, rgba.data() + size_t(kH - 1 - y) * row, row);
    return out;
}

// Compares packed three-byte pixels with four-byte ones and leaves alpha out. The caller must make
// sure that `rgb` holds a whole frame of kW * kH * 3 bytes.
double psnrAgainstRgba(const uint8_t* rgb, const std::vector<uint8_t>& rgba)
{
    double sum = 0;
    for (size_t i = 0; i < size_t(kW) * kH; ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = double(rgb[i * 3 + c]) - rgba[i * 4 + c];
            sum += d * d;
        }
    const double mse = sum / (double(kW) * kH * 3);
    // Equal pictures have no error to divide by and count as 99 dB. The limit of 35 dB used by the
    // tests allows a mean squared error of about 20.6, or roughly 4.5 steps per channel.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

class MovieWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep runs at the same time, and tests in one run, out
        // of each other's folders.
        folder_ = fs::temp_directory_path() / ("moviewrite-" + std::to_string(::getpid()) + "-"
            + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string file(const std::string& name) const { return (folder_ / name).string(); }

    // A writable movie of `frames` frames from `first` on, 100 units of 3000 each, rows bottom up.
    // `bgra`: the frames are handed over in B, G, R, A order.
    fnd::Ref<media::Movie> segment(const std::string& path, int first, int frames, bool bgra = false)
    {
        fnd::Ref<fnd::Error> error;
        auto movie = media::Movie::createWritableFile(fnd::String(path), &error);
        EXPECT_TRUE(movie) << (error ? error->description().utf8() : "");
        // EXPECT_TRUE does not leave the function, so the null is returned by hand; callers assert
        // on the result.
        if (!movie)
            return nullptr;
        // At 3000 units a second, the 100 units given to each frame make a thirtieth of a second.
        movie->setAttribute(fnd::Value(3000), media::QTMovieTimeScaleAttribute);
        auto attributes = fnd::Dictionary::createMutable();
        attributes->setObject(fnd::Value("jpeg"), fnd::Value(media::QTAddImageCodecType));
        attributes->setObject(fnd::Value(1023), fnd::Value(media::QTAddImageCodecQuality));
        for (int n = first; n < first + frames; ++n) {
            auto rows = flipped(picture(n));
            if (bgra)
                for (size_t i = 0; i < rows.size(); i += 4)
                    std::swap(rows[i], rows[i + 2]);
            // The image only points into `rows`, which ends with this turn of the loop, so nothing
            // may read through the pointer once addImage has returned. The first flag says that
            // the bottom row comes first, the second that blue comes before red.
            media::FrameImage image { rows.data(), kW, kH, size_t(kW) * 4, true, bgra };
            EXPECT_TRUE(movie->addImage(image, media::makeMovieTime(100, 3000), attributes.get(), &error))
                << (error ? error->description().utf8() : "");
        }
        // The movie is returned even if this fails, but the failed expectation still marks the
        // test.
        EXPECT_TRUE(movie->updateMovieFile(&error)) << (error ? error->description().utf8() : "");
        return movie;
    }

    static std::vector<uint8_t> rgbFrames(const std::string& path)
    {
        std::string out;
        // Raw video has no headers: the frames follow one another at kW * kH * 3 bytes each, so
        // frame n starts at n times that size. -nostdin keeps ffmpeg from reading the test's own
        // input.
        EXPECT_TRUE(runCommand("ffmpeg -nostdin -v error -i " + shellQuoted(path) + " -f rawvideo -pix_fmt rgb24 -", &out));
        return std::vector<uint8_t>(out.begin(), out.end());
    }

    static std::string probeEntry(const std::string& path, const std::string& entry)
    {
        std::string out;
        // -count_frames makes ffprobe decode the stream, which nb_read_frames needs. The output
        // options drop the section wrapper and the key, so only the value is printed.
        runCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=" + entry
                + " -of default=nw=1:nk=1 " + shellQuoted(path),
            &out);
        // The tool ends its output with a line break, which would make "31\n" differ from "31".
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }

    fs::path folder_;
};

TEST_F(MovieWrite, FramesBecomeAJpegMovieWithTheTopRowOnTop)
{
    // Frames in B, G, R, A order make the same movie.
    const std::string reordered = file("segment-bgra.mov");
    ASSERT_TRUE(segment(reordered, 0, 31, true));
    const auto reorderedFrames = rgbFrames(reordered);

    const std::string path = file("segment.mov");
    auto movie = segment(path, 0, 31);
    ASSERT_TRUE(movie);
    EXPECT_EQ(probeEntry(path, "codec_name"), "mjpeg");
    EXPECT_EQ(probeEntry(path, "nb_read_frames"), "31");
    EXPECT_EQ(movie->duration(), media::makeMovieTime(3100, 3000));
    const auto frames = rgbFrames(path);
    const size_t size = size_t(kW) * kH * 3;
    // Both sizes are asserted first because the loop below points into the two buffers without
    // checking.
    ASSERT_EQ(frames.size(), size * 31);
    ASSERT_EQ(reorderedFrames.size(), frames.size());
    for (int n = 0; n < 31; ++n) {
        // The reference is the upright picture although the rows were handed over bottom up, so a
        // movie that ignored the flag would fail here.
        EXPECT_GE(psnrAgainstRgba(frames.data() + size_t(n) * size, picture(n)), 35.0) << n;
        EXPECT_GE(psnrAgainstRgba(reorderedFrames.data() + size_t(n) * size, picture(n)), 35.0) << n << " (B, G, R, A)";
    }
    // Counts files left under a temporary name; the comparison adds 1 for a match and 0 otherwise.
    size_t partial = 0;
    for (const auto& entry : fs::directory_iterator(folder_))
        partial += entry.path().filename().string().find(".partial-") != std::string::npos;
    EXPECT_EQ(partial, 0u);
    // The movie reads its frames from the file now.
    EXPECT_TRUE(movie->frameImageAtTime(media::makeMovieTime(1550, 3000), nullptr));
}

TEST_F(MovieWrite, ThreeSegmentsMakeOneVideoTrackOfThreeEdits)
{
    std::vector<fnd::Ref<media::Movie>> segments;
    for (int i = 0; i < 3; ++i) {
        // Segment i holds pictures i * 10 to i * 10 + 9, so the joined movie must show pictures 0
        // to 29 in order.
        segments.push_back(segment(file("segment" + std::to_string(i) + ".mov"), i * 10, 10));
        ASSERT_TRUE(segments.back());
    }
    auto show = media::Movie::createEditable(3000);
    int64_t at = 0;
    for (const auto& s : segments) {
        // This movie is let go at the end of each turn, so the show has to keep for itself
        // whatever it needs from the inserted track.
        auto reopened = media::Movie::createWithFile(s->path());
        ASSERT_TRUE(reopened);
        auto track = reopened->trackObjects().at(0);
        fnd::Ref<fnd::Error> error;
        ASSERT_TRUE(show->insertSegmentOfTrack(*track, track->range(), media::makeMovieTime(at, 3000), &error));
        // Ten frames of 100 units: the segments start at 0, 1000 and 2000 and leave no gap.
        at += 1000;
    }
    ASSERT_EQ(show->trackObjects().size(), 1u) << "one video track";
    EXPECT_EQ(show->duration(), media::makeMovieTime(3000, 3000));
    // Its frames come from the three files in turn.
    const std::string out = file("show.mp4");
    auto attributes = fnd::Dictionary::createMutable();
    // The export flag and the type together ask for an encoded file. The later call with null
    // attributes writes the timeline instead.
    attributes->setObject(fnd::Value(true), fnd::Value(media::QTMovieExport));
    attributes->setObject(fnd::Value(int64_t(media::kExportTypeMPEG4)), fnd::Value(media::QTMovieExportType));
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(show->writeToFile(fnd::String(out), attributes.get(), &error)) << (error ? error->description().utf8() : "");
    EXPECT_EQ(probeEntry(out, "nb_read_frames"), "30");
    const auto frames = rgbFrames(out);
    const size_t size = size_t(kW) * kH * 3;
    ASSERT_EQ(frames.size(), size * 30);
    // Numbering the pictures straight through also checks the order of the edits, since a swapped
    // segment would be compared with the wrong pictures.
    for (int n = 0; n < 30; ++n)
        EXPECT_GE(psnrAgainstRgba(frames.data() + size_t(n) * size, picture(n)), 35.0) << n;
    // The timeline file keeps the three media.
    ASSERT_TRUE(show->writeToFile(fnd::String(file("show.timeline")), nullptr, &error));
    auto back = media::Movie::createWithFile(fnd::String(file("show.timeline")), &error);
    ASSERT_TRUE(back) << (error ? error->description().utf8() : "");
    ASSERT_TRUE(back->writeToFile(fnd::String(file("again.mp4")), attributes.get(), &error));
    // Compares decoded pixels, not file bytes: the export from the reread timeline must match the
    // first one exactly.
    EXPECT_EQ(rgbFrames(file("again.mp4")), frames);
}

TEST_F(MovieWrite, RefusedImagesAndWriteErrorsAtTheNextCall)
{
    std::vector<uint8_t> rgba = picture(0);
    ASSERT_TRUE(segment(file("one.mov"), 0, 1));
    auto opened = media::Movie::createWithFile(fnd::String(file("one.mov")));
    fnd::Ref<fnd::Error> error;
    media::FrameImage image { rgba.data(), kW, kH, size_t(kW) * 4, false };
    EXPECT_FALSE(opened->addImage(image, media::makeMovieTime(1, 10), nullptr, &error)) << "a movie from a file takes none";
    auto movie = media::Movie::createWritableFile(fnd::String(file("x.mov")), &error);
    ASSERT_TRUE(movie);
    // One fault in each entry: no pixels, no width, a width of 16385, and a stride one byte short
    // of a row. The wide row needs 65540 bytes and the buffer has 76800, so its size alone is the
    // reason to refuse it.
    const media::FrameImage bad[] = { { nullptr, kW, kH, size_t(kW) * 4 }, { rgba.data(), 0, kH, size_t(kW) * 4 },
        { rgba.data(), 16385, 1, 16385 * 4 }, { rgba.data(), kW, kH, size_t(kW) * 4 - 1 } };
    for (const auto& b : bad)
        EXPECT_FALSE(movie->addImage(b, media::makeMovieTime(1, 10), nullptr, &error));
    EXPECT_FALSE(movie->addImage(image, media::makeMovieTime(0, 10), nullptr, &error)) << "no length";
    auto h264 = fnd::Dictionary::createMutable();
    h264->setObject(fnd::Value("avc1"), fnd::Value(media::QTAddImageCodecType));
    // The image and its length are good here, so the codec type is what gets refused.
    EXPECT_FALSE(movie->addImage(image, media::makeMovieTime(1, 10), h264.get(), &error));
    EXPECT_FALSE(media::Movie::createWritableFile(fnd::String(file("no/folder/x.mov")), &error));
    // The folder goes away: the first frame fails, and so does every later call.
    auto lost = media::Movie::createWritableFile(fnd::String(file("sub/y.mov")), &error);
    EXPECT_FALSE(lost) << "no such folder";
    fs::create_directories(folder_ / "sub");
    // The same path works once its folder exists, so the refusal above came from the folder.
    lost = media::Movie::createWritableFile(fnd::String(file("sub/y.mov")), &error);
    ASSERT_TRUE(lost);
    // Removed only after the movie was created, so that the failure arises while writing and not
    // while opening.
    fs::remove_all(folder_ / "sub");
    EXPECT_FALSE(lost->addImage(image, media::makeMovieTime(1, 10), nullptr, &error));
    EXPECT_FALSE(lost->addImage(image, media::makeMovieTime(1, 10), nullptr, &error));
    EXPECT_FALSE(lost->updateMovieFile(&error));
    ASSERT_TRUE(error);
}

TEST_F(MovieWrite, AMovieFileIsRewrittenWithItsGammaAndMetadata)
{
    const std::string path = file("segment.mov");
    ASSERT_TRUE(segment(path, 0, 5));
    auto movie = media::Movie::createWithFile(fnd::String(path));
    auto media = movie->trackObjects().at(0)->media();
    ASSERT_TRUE(media);
    // The gamma as a fixed-point number with 16 fraction bits: 2.2 * 65536 is 144179 once the
    // fraction is cut.
    const auto gama = media::bigEndian32(uint32_t(2.2 * 65536));
    EXPECT_EQ(media->setImageDescriptionProperty(0, media::fourCC("gama"), gama), 0);
    EXPECT_EQ(media->imageDescriptionProperty(0, media::fourCC("gama")), gama);
    // The four bytes that suit gama are refused for nclc, by a returned code and not through an
    // error object.
    EXPECT_EQ(media->setImageDescriptionProperty(0, media::fourCC("nclc"), gama), media::kMediaParamErr);
    movie->addMetadataItem("mdta", fnd::String("org.example.software"), fnd::String("Exporter 2.0"));
    fnd::Ref<fnd::Error> error;
    // The file being rewritten is the one this movie was opened from, so its frames have to
    // survive the replacement; the frame count below checks that.
    ASSERT_TRUE(movie->updateMovieFile(&error)) << (error ? error->description().utf8() : "");
    // The raw bytes are searched, so the two entries are found without help from the library's
    // reader.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(bytes.find("gama"), std::string::npos);
    EXPECT_NE(bytes.find("Exporter 2.0"), std::string::npos);
    EXPECT_EQ(probeEntry(path, "nb_read_frames"), "5") << "the frames are copied";
    EXPECT_FALSE(media::Movie::createEditable(600)->updateMovieFile(&error)) << "a movie in memory has no file";
}

TEST_F(MovieWrite, TheColourProbeAnswersNclcAndSRGB)
{
    // One blank RGBA frame of 0.1 s in a movie in memory, written to memory
    // through the export attributes, read back.
    auto probe = media::Movie::createEditable(600);
    // The vector starts out as zeros, so the frame is black and its alpha is zero as well.
    std::vector<uint8_t> blank(size_t(kW) * kH * 4);
    media::FrameImage image { blank.data(), kW, kH, size_t(kW) * 4, false };
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(probe->addImage(image, media::makeMovieTime(60, 600), nullptr, &error))
        << (error ? error->description().utf8() : "");
    // One probe is written twice, so writing it to memory must leave it fit to be written again as
    // another type.
    for (uint32_t type : { media::kExportTypeMPEG4, media::kExportTypeMovie }) {
        auto attributes = fnd::Dictionary::createMutable();
        attributes->setObject(fnd::Value(true), fnd::Value(media::QTMovieExport));
        attributes->setObject(fnd::Value(int64_t(type)), fnd::Value(media::QTMovieExportType));
        auto bytes = probe->writeToData(attributes.get(), &error);
        ASSERT_TRUE(bytes) << (error ? error->description().utf8() : "");
        auto back = media::Movie::createWithData(*bytes, &error);
        ASSERT_TRUE(back) << (error ? error->description().utf8() : "");
        auto media = back->trackObjects().back()->media();
        ASSERT_TRUE(media);
        const auto nclc = media->imageDescriptionProperty(0, media::fourCC("nclc"));
        ASSERT_TRUE(nclc);
        // The tag is followed by three 16-bit big-endian numbers, each of them 1, which makes ten
        // bytes in all.
        EXPECT_EQ(*nclc, (std::vector<uint8_t> { 'n', 'c', 'l', 'c', 0, 1, 0, 1, 0, 1 }));
        auto space = media->colorSpace();
        ASSERT_TRUE(space);
        EXPECT_EQ(space, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB));
    }
    EXPECT_FALSE(media::Movie::createWithData(*fnd::Data::create("nothing", 7), &error));
    // The same image and length were accepted before the export, so the refusal comes from the
    // movie having been written.
    EXPECT_FALSE(probe->addImage(image, media::makeMovieTime(60, 600), nullptr, &error)) << "its frames are written";
}

} // namespace
