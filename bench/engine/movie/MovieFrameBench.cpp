// A movie frame at a time, on a 1280 x 720 MJPEG movie of 48 frames with a
// PCM track: each iteration asks for another frame (cycling through the
// movie, so every one seeks). Rows:
// - FactoryFill: the movie factory fills a tier-3 page of the frame's size
//   (opens the movie, seeks, decodes, converts, copies into the page);
// - OpenMovie: the stand-in's frame on a movie kept open;
// - FFmpegDirect: the peer, the same open, seek, decode and conversion to
//   ARGB written straight over FFmpeg.
// Compare FactoryFill and FFmpegDirect as a ratio.

#include "MovieFixtures.hpp"

#include "corwick/cache/XTCache.hpp"
#include "corwick/cache/XTCache32BitWarehouse.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "media/Movie.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/factories/DGMovieFactory.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/requests/DGMovieImageRequest.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 48;
constexpr int kFramesPerSecond = 24;

const std::string& benchMovie()
{
    static const std::string path = [] {
        mediatest::MovieFixture fixture;
        fixture.width = 1280;
        fixture.height = 720;
        fixture.framesPerSecond = kFramesPerSecond;
        for (int i = 0; i < kFrames; ++i)
            fixture.frames.push_back({ uint8_t(i * 5), uint8_t(255 - i * 5), uint8_t(i * 3) });
        const std::string folder = mediatest::makeMovieFixtureFolder();
        const std::string file = folder + "/bench.mov";
        if (folder.empty() || !mediatest::writeMovieFixture(file, fixture))
            std::abort();
        return file;
    }();
    return path;
}

// The time of the middle of frame i.
media::MovieTime benchTime(int64_t i)
{
    return media::makeMovieTime((i % kFrames) * 2 + 1, kFramesPerSecond * 2);
}

void FactoryFill(benchmark::State& state)
{
    auto cache = XTCache::createWithName(fnd::String("Movie Bench"));
    auto warehouse = XTCache32BitWarehouse::createWithName(fnd::String("Movie Bench"));
    warehouse->setCapacityInBytes(1u << 28);
    cache->addCacheWarehouse(warehouse);
    auto factory = DGMovieFactory::create();
    cache->addCacheFactory(factory);
    auto space = DGColorSpace::newsRGBColorSpace();
    const fnd::String path(benchMovie());
    int64_t i = 0;
    for (auto _ : state) {
        // A key of its own per frame time: every fill is a miss.
        auto key = DGImageKey::createWithExtent(DGMakeRect(0, 0, 1280, 720), DGMakeSize(1280, 720), i % kFrames,
            kDGFormatARGB8, space.get());
        auto request = DGMovieImageRequest::createWithKey(key, path, benchTime(i));
        auto ref = cache->newCachePageRefForUpdate(request.get());
        bool ok;
        {
            XTCachePageGuard held(*ref->page());
            ok = factory->cacheCacheStoreOnFulfillRequestIntoPageRef(cache.get(), nullptr, request.get(), ref.get());
        }
        if (!ok)
            state.SkipWithError("fill failed");
        ref = nullptr;
        cache->removeCachedObjectForKey(request->key());
        ++i;
    }
    cache->shutdown();
    warehouse->shutdown();
}

void OpenMovie(benchmark::State& state)
{
    auto movie = media::Movie::createWithFile(fnd::String(benchMovie()));
    movie->disableNonVisualTracks();
    int64_t i = 0;
    for (auto _ : state) {
        auto frame = movie->frameImageAtTime(benchTime(i++));
        if (!frame)
            state.SkipWithError("no frame");
        benchmark::DoNotOptimize(frame.get());
    }
}

// The peer: everything the factory's movie work does, straight over FFmpeg.
bool ffmpegFrame(const std::string& path, const media::MovieTime& time, std::vector<uint8_t>& argb)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return false;
    bool ok = false;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    const int track = avformat_find_stream_info(format, nullptr) >= 0
        ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
        : -1;
    if (track >= 0) {
        AVStream* stream = format->streams[track];
        const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
        codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec, stream->codecpar);
        codec->thread_count = 1;
        if (avcodec_open2(codec, decoder, nullptr) >= 0) {
            const int64_t target = av_rescale_q(time.timeValue, AVRational { 1, time.timeScale }, stream->time_base);
            av_seek_frame(format, track, target, AVSEEK_FLAG_BACKWARD);
            bool done = false;
            while (!done && av_read_frame(format, packet) >= 0) {
                if (packet->stream_index == track && avcodec_send_packet(codec, packet) >= 0)
                    while (!done && avcodec_receive_frame(codec, frame) >= 0)
                        done = frame->best_effort_timestamp + frame->pkt_duration > target; // the frame shown then
                av_packet_unref(packet);
            }
            if (done) {
                SwsContext* scaler = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format),
                    frame->width, frame->height, AV_PIX_FMT_ARGB, SWS_POINT, nullptr, nullptr, nullptr);
                argb.resize(size_t(frame->width) * frame->height * 4);
                uint8_t* rows[4] = { argb.data() };
                int strides[4] = { frame->width * 4 };
                ok = scaler && sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, rows, strides) > 0;
                sws_freeContext(scaler);
            }
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return ok;
}

void FFmpegDirect(benchmark::State& state)
{
    const std::string& path = benchMovie();
    std::vector<uint8_t> argb;
    int64_t i = 0;
    for (auto _ : state) {
        if (!ffmpegFrame(path, benchTime(i++), argb))
            state.SkipWithError("no frame");
        benchmark::DoNotOptimize(argb.data());
    }
}

} // namespace

BENCHMARK(FactoryFill)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenMovie)->Unit(benchmark::kMillisecond);
BENCHMARK(FFmpegDirect)->Unit(benchmark::kMillisecond);
