#pragma once
// CMedian: the median, percentile and bilateral filters of the repair library,
// a class used as a namespace. `Median` is the one entry for 8-bit, 16-bit and
// float gray images; it builds the working parameters (CxParms, in
// CMedianParms.hpp), chooses one of eleven kernels by pixel type, radius and
// flags, and runs it through the tile engine (CKernel); square windows of
// radius 1 and 2 of the circular and 13x9 choices run the selection networks
// on wider tiles (CKernelSmall). `MedianInterleaved` takes pixels of up to
// four interleaved channels.
//
// Geometry shared by every member: the destination is W × H pixels; the source
// covers it with a border of r = CParms::FiltBorder() pixels on every side
// ((W + 2r) × (H + 2r) at least; larger sources are read from their top-left
// corner); a mask, when used, has the destination's size. Output (x, y) comes
// from the source window centred on source pixel (x + r, y + r).
// Status: kStatusOK success; kStatusMemory a buffer or work area cannot be
// had; kStatusBadInput for refused parameters or geometry, checked before any
// pixel is written (the destination is then left untouched); kStatusTasks
// when the tasks cannot start.
// Ownership: the caller owns every navigator, the memory environment and the
// parameter record; raw pointer parameters (a mask, the environment) are
// borrowed, never taken. Nothing survives a call but the destination's pixels.
// Threads: every entry runs on the caller's thread and blocks until the tile
// engine's tasks are done; concurrent calls on different buffers are safe.

#include "ostrite/repair/CGrNavigator.hpp"
#include "ostrite/repair/CKernel.hpp"
#include "ostrite/repair/CMemBlock.hpp"
#include "ostrite/repair/CMemEnv.hpp"
#include "ostrite/repair/RepairTypes.hpp"

#include <cstdint>
#include <utility>

class CMedian {
public:
    class CParms;
    class CxParms;
    class CMedKernel;
    class CKernel8C;
    class CKernel16C;
    class CKernelBilateral;
    class CKernel13x9;
    class CKernel13x9C;
    class CKernel16x128;
    class CKernel32x128;
    class CKernel16x96;
    class CKernel8x96;
    class CKernel8x48;
    class CKernel8x16;
    class CKernelSmall;

    struct Bufs13x9;
    struct Bufs32x128;
    struct Bufs16C;
    struct Bufs16x128;
    /// 256 counters, one per gray level, of the 8-bit circular kernel.
    struct Hist8C {
        uint16_t h[256];
    };
    /// Buckets of 32 ranks and a bitmap of ranks below 8,192.
    struct Hist13x9C {
        uint8_t coarse[256];
        uint32_t fine[256];
    };
    typedef Hist13x9C Hist13x9;
    /// Blocks of 64 ranks and a bitmap of ranks below 65,536.
    struct Hist16C {
        uint8_t counters[1024];
        uint32_t bitmap[2048];
    };

    typedef CGrNavigatorT<unsigned char, 1ul> Nav8;
    typedef CGrNavigatorT<unsigned short, 1ul> Nav16;
    typedef CGrNavigatorT<float, 1ul> NavF;

    /// What a call does, as chosen from its pixel type and parameters.
    enum class Choice {
        Copy,              ///< radius 0: the destination receives the source rows
        Kernel8C,
        Kernel16C,
        KernelBilateral,
        Kernel13x9,
        Kernel13x9C,
        Kernel16x128,
        Kernel32x128,
        Kernel16x96,
        Kernel8x96,
        Kernel8x48,
        Kernel8x16,
        Bilateral16,       ///< 16-bit bilateral: 8-bit guide and a strip kernel
        Through16,         ///< float converted to 16 bits and back
        Refused,           ///< the parameters are refused (kStatusBadInput)
    };

    /// Filters an 8-bit image. The mask is read only by the circular kernel.
    static uint32_t Median(const CParms& parms, const Nav8& src, const Nav8& dst, const Nav8* mask);
    /// Filters a 16-bit image (the bilateral mode through an 8-bit guide).
    static uint32_t Median(const CParms& parms, const Nav16& src, const Nav16& dst, const Nav8* mask);
    /// Filters a float image (large circular windows through 16 bits).
    static uint32_t Median(const CParms& parms, const NavF& src, const NavF& dst, const Nav8* mask);

    /// Filters interleaved channels: `channels` (1 to 4) samples a pixel of
    /// depthBits (8, 16, or 32 for float), each channel as `Median` filters a
    /// plane; no mask. Square windows of radius 1 and 2 run in place on the
    /// interleaved samples; every other window splits the channels into
    /// planes, filters each and interleaves the results. Pixel sizes that do
    /// not match channels × the sample size are kStatusBadInput.
    static uint32_t MedianInterleaved(const CParms& parms, const CGrNavigator& src, const CGrNavigator& dst,
                                      unsigned depthBits, uint32_t channels);

    /// The choice `Median` makes for an image of depthBits (8, 16, or 32 for
    /// float) with these parameters. Pure: nothing is built or run.
    static Choice ChooseKernel(const CParms& parms, unsigned depthBits) noexcept;
    /// The class name of a choice ("CKernel8x16", ...; "copy", "Bilateral16_",
    /// "through16", "refused").
    static const char* ChoiceName(Choice choice) noexcept;

    /// Caps the tasks of every kernel run (0, the default: one per processor).
    /// A process-wide option, so that tests can force 1, 2 or 8 tasks.
    static void SetProcessorCount(uint32_t n) noexcept;
    /// The cap SetProcessorCount set (0: none).
    static uint32_t ProcessorCount() noexcept;

    /// The 16-bit bilateral filter: an 8-bit guide of the source filtered by
    /// the 8-bit strip kernels in their bilateral mode, 16-bit output.
    static uint32_t Bilateral16_(const CxParms& parms, const Nav16& src, const Nav16& dst,
                                 const Nav8* mask);
    /// The float bilateral filter over one tile (square window, tent weights).
    static void Bilateral_(const CxParms& parms, const NavF& src, const NavF& dst);

    /// Sorts count values ascending in place (a three-way quicksort for
    /// integer keys). Fewer than two values are left as they are.
    static void vodsort(uint16_t* values, uint32_t count) noexcept;
    static void vodsort(uint32_t* values, uint32_t count) noexcept;

    /// Ordinal transform: every sample of a tile is replaced by its unique
    /// rank (ties in scan order), and the sorted samples go to a value table.
    /// The rank grid has the source's size and at most 8,192 cells (Bufs13x9)
    /// or 131,072 cells (Bufs32x128); the 16-bit form needs width and height
    /// of at most 256, the float forms at most 2,048.
    static void OrdinalTransform(const NavF& src, const Nav16& ranks, Bufs13x9* bufs) noexcept;
    static void OrdinalTransform(const Nav16& src, const Nav16& ranks, Bufs13x9* bufs) noexcept;
    /// Windowed form: sorted positions skip .. skip + 65,535 keep their own
    /// rank (position − skip); those below get 0, those above 65,535.
    static void OrdinalTransform(const NavF& src, const Nav16& ranks, Bufs32x128* bufs,
                                 uint32_t skip) noexcept;
    /// Inverse: each destination sample = table[rank at the same place].
    static void OrdinalTransform(const Nav16& ranks, const Nav16& dst, const uint16_t* table) noexcept;
    static void OrdinalTransform(const Nav16& ranks, const NavF& dst, const float* table) noexcept;

    // Passes of the kernels over one tile (the tile geometry above).
    static void Median8C_(const CxParms& p, const Nav8& src, const CGrNavigatorTC<unsigned char>& dst,
                          Hist8C* hist);
    static void Median8Square_(const CxParms& p, const Nav8& src, const CGrNavigatorTC<unsigned char>& dst,
                               Hist8C* hist);
    static void Median8Comp_(const CxParms& p, const Nav8& src, const Nav8& dst, const Nav8& mask,
                             Hist8C* hist);
    static void Median16CFlattenHistComp_(const CxParms& p, const Nav16& src, const Nav16& flat, Bufs16C* bufs);
    static void Median16CFlattenHistC_(const CxParms& p, const Nav16& src, const Nav16& flat, Bufs16C* bufs);
    static void Median16C_(const CxParms& p, const Nav16& src, const Nav16& dst, Hist16C* hist);
    static void Median16Comp_(const CxParms& p, const Nav16& src, const Nav16& dst, const Nav8& mask,
                              Hist16C* hist);
    static void Median16RestoreHist_(const Nav16& flat, const Nav16& dst, const uint16_t* inverse);
    static void Median13x9C_(const CxParms& p, const Nav16& src, const Nav16& dst, Hist13x9C* hist);
    static void Median13x9_(const CxParms& p, const Nav16& src, const Nav16& dst);
    static void Median13x9Comp_(const CxParms& p, const Nav16& src, const Nav16& dst, const Nav8& mask,
                                Hist13x9C* hist);
    /// −1 when the tile needs filtering, else the one value of every output.
    static int Median16x128FlattenHist_(const CxParms& p, const Nav16& src, const Nav16& index,
                                        Bufs16x128* bufs);
    static void Median16x128_(const CxParms& p, const Nav16& src, const Nav16& dst, void* hist,
                              uint32_t largest);
    static void Median8x96_(const CxParms& p, const Nav8& src, const CGrNavigatorTC<unsigned char>& dst,
                            const Nav8* mask, void* work, bool out16);
    static void Median8x48_(const CxParms& p, const Nav8& src, const CGrNavigatorTC<unsigned char>& dst,
                            const Nav8* mask, void* work, bool out16);
    static void Median8x16_(const CxParms& p, const Nav8& src, const CGrNavigatorTC<unsigned char>& dst,
                            const Nav8* mask, void* work, bool out16);

    CMedian() = delete;
};

/// The sort buffers of the 13x9 kernels (tiles of at most 8,192 samples).
struct CMedian::Bufs13x9 {
    uint16_t count1[2048];
    uint16_t count2[2048];
    uint16_t middle[8192];
    uint32_t records1[8192];
    uint32_t records2[8192];
    uint16_t values16[8192];
    float valuesF[8192];
};

/// The sort buffers of the 32x128 kernel (tiles of at most 131,072 samples);
/// `space` holds the kernel's two rank grids.
struct CMedian::Bufs32x128 {
    uint32_t count1[2048];
    uint32_t count2[2048];
    uint16_t middle[131072];
    uint32_t records1[131072];
    uint32_t records2[131072];
    uint8_t space[393216];
    float valuesF[65536];
};

static_assert(sizeof(CMedian::Bufs13x9) == 139264);
static_assert(sizeof(CMedian::Bufs32x128) == 1982464);
