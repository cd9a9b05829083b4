#pragma once
// ZBMelFrequencySpectralProcessor: the spectral processor that turns every
// frame's spectrum into magnitudes, sums them through a bank of triangular
// mel filters and keeps log10 of every band's energy per channel. Only the
// non-zero weights of each band are summed, in bin order and in double
// precision, which gives the same bits as the full matrix product.
// Ownership: owns its buffers. Threads: confined.

#include "TavoloProducer/catalogues/beats/ZBSpectralProcessor.hpp"

#include "au/BufferList.hpp"

#include <memory>

namespace tavolo::beats {

float Hz2Mel2(float hertz);
float Mel2Hz2(float mels);

class ZBMelFrequencySpectralProcessor : public ZBSpectralProcessor {
public:
    ZBMelFrequencySpectralProcessor(UInt32 frameSize, UInt32 hopSize, UInt32 channels, UInt32 maxFramesPerSlice,
        bool halfFrame, UInt32 bands, double sampleRate);
    ~ZBMelFrequencySpectralProcessor() override;

    int ProcessForwards(UInt32 frames, const AudioBufferList* input) override;
    virtual void FilterSpectrum();

    au::BufferList* GetMagnitudeList() noexcept { return tempBuffer_.get(); }
    au::BufferList* GetLogEarList() noexcept { return logEarBuffer_.get(); }
    void FixSpectrum();
    void MakeFilterWeights1();
    void MakeFilterWeights2();
    void AllocateBuffers();
    void CleanUp();
    void NullPointers();

    UInt32 bandsInUse() const noexcept { return bandsInUse_; }
    UInt32 bins() const noexcept { return bins_; }
    /// Weight of band b at bin j.
    float weight(UInt32 b, UInt32 j) const noexcept { return weights_[size_t(b) + size_t(j) * bandsInUse_]; }
    const float* weights() const noexcept { return weights_.data(); }

private:
    void FindWeightRanges();

    std::vector<float> weights_;
    UInt32 bandsInUse_ = 0;
    UInt32 bands_;
    double sampleRate_;
    UInt32 bins_;
    std::unique_ptr<au::BufferList> earBuffer_;
    std::unique_ptr<au::BufferList> logEarBuffer_;
    std::unique_ptr<au::BufferList> tempBuffer_;
    std::vector<float> minimumMagnitude_;
    std::vector<float> maximumMagnitude_;
    std::vector<UInt32> firstBin_; ///< per band, the first non-zero weight
    std::vector<UInt32> endBin_;   ///< per band, one past the last
    std::vector<size_t> bandStart_; ///< per band, where its weights begin in bandWeights_
    std::vector<double> bandWeights_; ///< each band's weights from its first to its last non-zero one
    std::vector<double> wideMagnitudes_; ///< one channel's magnitudes in double, for the sums
};

} // namespace tavolo::beats
