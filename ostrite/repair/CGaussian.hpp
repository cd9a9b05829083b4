#pragma once
// CGaussian: a Gaussian blur approximated by one to four box blurs per axis,
// computed with running sums in 16-bit fixed point on the tile engine, and a
// map of local spread (Variance). Paths: 16-bit to 16-bit, 8-bit to 16-bit and
// 8-bit to 8-bit (optionally dithered). A class used as a namespace.
// Geometry: the source is 2 × Σr larger than the destination on each axis (Σr
// the sum of that axis's box radii); destination (x, y) is the blur centred on
// source (x + Σrx, y + Σry). A smaller source is refused (kStatusBadInput)
// before any pixel is written.
// Status values are those of RepairTypes.hpp.
// Ownership: the caller owns the record and the navigators; raw pointer
// parameters (the record, the mean, the environment) are borrowed, never
// taken. The kernel's scratch grids come from the record's memEnv and die with
// the kernel.
// Threads: calls block on the caller's thread; tiles run on the engine's
// tasks, each with its own scratch slot.

#include "ostrite/repair/CKernel.hpp"
#include "ostrite/repair/RepairPixels.hpp"

#include <cstdint>
#include <memory>
#include <utility>

class CGaussian {
public:
    class CParms {
    public:
        explicit CParms(CMemEnv* env = nullptr) noexcept : memEnv(env) {}
        /// memEnv valid, radii in 0..4096 (NaN fails), passes 1..4.
        bool Valid() const noexcept;
        std::pair<uint32_t, uint32_t> IdealTSize() const noexcept;

        CMemEnv* memEnv = nullptr;
        float radiusX = 32.0f;
        float radiusY = 32.0f;
        uint32_t passes = 3;    ///< box passes per axis, 1..4
        uint32_t scale = 32768; ///< full-scale level of 16-bit samples
        bool dither = false;    ///< ordered dither before the 8-bit output's final shift
    };

    /// The box radii for radius and passes (into list, or a list of its own
    /// when null; four entries); returns their sum. Other pass counts give 0.
    static uint32_t GaussBoxes(float radius, unsigned passes, unsigned short* list);

    static uint32_t GaussianBlur(const CParms& parms, const CNav16& src, const CNav16& dst);
    static uint32_t GaussianBlur(const CParms& parms, const CNav8& src, const CNav16& dst);
    static uint32_t GaussianBlur(const CParms& parms, const CNav8& src, const CNav8& dst);

    /// Twice the local standard deviation (for samples on the 0..32768 scale),
    /// scaled by scale / 32768; mean receives the blurred source when given.
    static uint32_t Variance(const CParms& parms, const CNav16& src, const CNav16& dst, const CNav16* mean);
    static uint32_t Variance(const CParms& parms, const CNav8& src, const CNav16& dst, const CNav16* mean);
    static uint32_t Variance(const CParms& parms, const CNav8& src, const CNav8& dst, const CNav16* mean);

    /// The ordered-dither matrix: every value 0..255 once.
    static const uint8_t magic16[16][16];

    class CKernelGaussian : public CKernel {
    public:
        static constexpr uint32_t kSlots = 256;

        explicit CKernelGaussian(const CParms* parms) noexcept;
        ~CKernelGaussian() override = default;
        std::pair<uint32_t, uint32_t> IdealTSize() const override;
        uint32_t AllocData(uint32_t taskCount) override;
        uint32_t Process_(const CGrNavigator& src, const CGrNavigator& dst, uint32_t taskIndex,
                          const CGrNavigator* mask) override;

    private:
        const CParms* parms;  ///< kept alive by the caller
        std::unique_ptr<CGrNavigator> scratch[kSlots];  ///< 16-bit rows of the horizontal passes
        std::unique_ptr<CGrNavigator> work[kSlots];     ///< 32-bit prefix and column sums
    };
};
