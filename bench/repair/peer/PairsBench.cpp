// The repair medians beside OpenCV for scripts/bench-peers, each side a case
// of its own (bench/peers/PeerCase.hpp: cold first call, warm repeats, peak
// memory) at 1 and 8 threads, on 6000 × 4000 photograph-like samples
// (RepairBenchSupport.hpp):
// - median_rgba8_r1: four interleaved 8-bit channels, radius 1, filtered
//   interleaved by the library; the peer cv::medianBlur with ksize 3 on
//   CV_8UC4;
// - median_16bit_r1: one 16-bit channel, radius 1; the peer cv::medianBlur
//   with ksize 3 on CV_16UC1.
// Ours reads a source larger than the destination by the radius on every
// side; OpenCV reads a source of the destination's size and extends its
// borders itself. Both write into a destination made once (the peer's
// output Mat is reused from call to call, as ours is).
// Threads: ours CMedian::SetProcessorCount, OpenCV cv::setNumThreads.

#include "ostrite/repair/median/CMedianParms.hpp"

#include "../RepairBenchSupport.hpp"
#include "PeerCase.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <vector>

namespace {

using namespace repairbench;

constexpr int kR = 1;
constexpr int kSW = kW + 2 * kR, kSH = kH + 2 * kR;

struct OursRGBA {
    std::vector<uint8_t> src, dst;
    CMemEnv env;
    CMedian::CParms parms;
};

peers::Side oursRGBA()
{
    auto s = std::make_shared<OursRGBA>();
    return { [](int n) { CMedian::SetProcessorCount(uint32_t(n)); },
        [s] {
            s->src.resize(size_t(kSW) * kSH * 4);
            s->dst.resize(size_t(kW) * kH * 4);
            fillPhotograph<uint8_t>(s->src.data(), size_t(kSW) * 4, kSW, kSH, 4, 2);
            s->parms.memEnv = &s->env;
            s->parms.radius = float(kR);
            return true;
        },
        [s] {
            CGrNavigator in(s->src.data(), int32_t(kSW) * 4, 4, uint32_t(kSW), uint32_t(kSH));
            CGrNavigator out(s->dst.data(), int32_t(kW) * 4, 4, uint32_t(kW), uint32_t(kH));
            return CMedian::MedianInterleaved(s->parms, in, out, 8, 4) == 0;
        } };
}

struct Ours16 {
    std::vector<uint16_t> src, dst;
    CMemEnv env;
    CMedian::CParms parms;
};

peers::Side ours16()
{
    auto s = std::make_shared<Ours16>();
    return { [](int n) { CMedian::SetProcessorCount(uint32_t(n)); },
        [s] {
            s->src.resize(size_t(kSW) * kSH);
            s->dst.resize(size_t(kW) * kH);
            fillPhotograph<uint16_t>(reinterpret_cast<uint8_t*>(s->src.data()), size_t(kSW) * 2, kSW, kSH, 1, 1);
            s->parms.memEnv = &s->env;
            s->parms.radius = float(kR);
            return true;
        },
        [s] {
            CGrNavigatorT<uint16_t, 1ul> in(s->src.data(), int32_t(kSW) * 2, 2, kSW, kSH);
            CGrNavigatorT<uint16_t, 1ul> out(s->dst.data(), int32_t(kW) * 2, 2, kW, kH);
            return CMedian::Median(s->parms, in, out, nullptr) == 0;
        } };
}

struct Peer {
    cv::Mat in, out;
};

peers::Side peerMedian(int type, int channels)
{
    auto s = std::make_shared<Peer>();
    return { [](int n) { cv::setNumThreads(n); },
        [s, type, channels] {
            s->in.create(kH, kW, type);
            if (type == CV_16UC1)
                fillPhotograph<uint16_t>(s->in.data, s->in.step, kW, kH, channels, 1);
            else
                fillPhotograph<uint8_t>(s->in.data, s->in.step, kW, kH, channels, 2);
            return true;
        },
        [s] {
            cv::medianBlur(s->in, s->out, 2 * kR + 1);
            return !s->out.empty();
        } };
}

const peers::Registration gPairs[] = {
    { "median_rgba8_r1", "ours", 3, [] { return oursRGBA(); } },
    { "median_rgba8_r1", "peer", 3, [] { return peerMedian(CV_8UC4, 4); } },
    { "median_16bit_r1", "ours", 3, [] { return ours16(); } },
    { "median_16bit_r1", "peer", 3, [] { return peerMedian(CV_16UC1, 1); } },
};

} // namespace
