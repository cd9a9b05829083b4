#pragma once
// Grids own image memory as a CMemBlock: CGrid (one plane), CGridP (planes of
// equal size, one after the other in one block) and CGridT (pixels of N values
// of T, always cleared, rows aligned to 32 bytes). A grid can also lie over a
// memory descriptor without a block. Zero, Copy (repeating edge pixels where
// the source rectangle reaches outside the source grid) and Swap work on
// clipped rectangles. CGrLock is the scoped lock of a grid.
// Status values are those of RepairTypes.hpp: kStatusOK, kStatusMemory when a
// view was not had, kStatusBadInput for grids of different pixel sizes.
// Ownership: a grid made from an environment owns its block; one made from a
// block owns it when the block is handed over in a std::unique_ptr and borrows
// it when given a raw pointer; one over a descriptor owns nothing. Raw pointer
// parameters of this family are borrowed, never taken: the environment, a
// borrowed block and the memory a descriptor describes outlive the grid.
// Threads: confined; several navigators may view one grid, each with its own lock.

#include "ostrite/repair/CBaseObject.hpp"
#include "ostrite/repair/CMemBlock.hpp"
#include "ostrite/repair/CMemDescriptor.hpp"
#include "ostrite/repair/CMemEnv.hpp"
#include "ostrite/repair/RepairTypes.hpp"

#include <cstdint>
#include <memory>

class CGrNavigator;

class CGrid : public CBaseObject {
public:
    /// Rows of width × pixelBytes rounded up to a multiple of align (a power of
    /// two, or 0 for no rounding); the block is aligned to align, or 32 for 0.
    /// Invalid when the size does not fit 32 bits or no memory can be had.
    CGrid(CMemEnv* env, uint32_t width, uint32_t height, uint32_t pixelBytes, bool clear,
          uint32_t align) noexcept;
    /// Over a block, which the grid owns from now on; sizes from the descriptor.
    CGrid(std::unique_ptr<CMemBlock> block, const CMemDescriptor& descriptor) noexcept;
    /// Over a borrowed block; sizes from the descriptor.
    CGrid(CMemBlock* block, const CMemDescriptor& descriptor) noexcept;
    explicit CGrid(const CMemDescriptor& descriptor) noexcept;
    CGrid(const CGrid&) = delete;
    CGrid& operator=(const CGrid&) = delete;
    ~CGrid() override;

    virtual void Description(CMemDescriptor& out) const noexcept;
    /// Two-dimensional description of plane 0; taken while locked.
    virtual CMemDescriptor Description() const noexcept;
    virtual uint32_t Lock() noexcept;
    virtual void Unlock() noexcept;
    virtual bool Locked() const noexcept;
    virtual bool Unlocked() const noexcept { return !Locked(); }
    /// Clears the clipped rectangle (null: all).
    virtual uint32_t Zero(const CRectT<int>* rect) noexcept;

    /// Copies srcRect of src into dstRect of this grid (same sizes); pixels
    /// outside src repeat its nearest edge pixel.
    uint32_t Copy(CGrid& src, const CRectT<int>& srcRect, const CRectT<int>& dstRect) noexcept;
    /// Exchanges the pixels of otherRect of other and thisRect of this grid.
    uint32_t Swap(CGrid& other, const CRectT<int>& otherRect, const CRectT<int>& thisRect) noexcept;

    bool Valid() const noexcept { return valid; }
    CMemBlock* Block() const noexcept { return block; }
    /// Address of pixel (0, 0): the block's Base while locked, or the descriptor's base.
    uint8_t* BaseAddress() const noexcept;

    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelBytes = 0;
    int32_t rowBytes = 0;

protected:
    CGrid() noexcept = default;
    /// Makes the grid's own block of bytes bytes; sets valid.
    void MakeBlock(CMemEnv* env, uint64_t bytes, bool clear, uint32_t align) noexcept;
    /// Sizes from the descriptor (its x and y counts and steps).
    void TakeSizes(const CMemDescriptor& descriptor) noexcept;
    /// The copy rule between two whole one-plane views (both locked).
    static uint32_t CopyViews(const CGrNavigator& dstView, const CGrNavigator& srcView,
                              const CRectT<int>& srcRect, const CRectT<int>& dstRect) noexcept;
    /// Rows of width × pixelBytes rounded to align; 0 when they do not fit.
    static int32_t RowBytesFor(uint32_t width, uint32_t pixelBytes, uint32_t align) noexcept;

    std::unique_ptr<CMemBlock> ownedBlock;  ///< the block when the grid owns it
    CMemBlock* block = nullptr;             ///< the pixels' block: ownedBlock's, a borrowed one, or none
    CMemDescriptor desc;
    bool valid = false;
};

class CGridP : public CGrid {
public:
    /// Planes of height × rowBytes bytes, one after the other in one block.
    CGridP(CMemEnv* env, uint32_t width, uint32_t height, uint32_t planes, uint32_t pixelBytes,
           bool clear, uint32_t align) noexcept;
    CGridP(std::unique_ptr<CMemBlock> block, const CMemDescriptor& descriptor) noexcept;
    CGridP(CMemBlock* block, const CMemDescriptor& descriptor) noexcept;
    explicit CGridP(const CMemDescriptor& descriptor) noexcept;
    ~CGridP() override;

    /// Clears the rectangle in every plane.
    uint32_t Zero(const CRectT<int>* rect) noexcept override;
    /// Copies plane by plane; src has at least as many planes.
    uint32_t Copy(CGridP& src, const CRectT<int>& srcRect, const CRectT<int>& dstRect) noexcept;

    uint32_t planes = 1;
    int32_t planeBytes = 0;

private:
    /// Planes and plane bytes from the descriptor's z count and step; sets valid.
    void TakePlanes(const CMemDescriptor& descriptor) noexcept;
};

/// A cleared grid of N values of T per pixel with 32-byte aligned rows.
template <typename T, unsigned N = 4>
class CGridT : public CGrid {
public:
    CGridT(CMemEnv* env, uint32_t width, uint32_t height) noexcept
        : CGrid(env, width, height, uint32_t(N * sizeof(T)), true, 32)
    {
    }
    ~CGridT() override = default;
};

/// Scoped lock of a grid; a null grid counts as locked.
class CGrLock {
public:
    explicit CGrLock(CGrid* grid) noexcept : grid(grid) { locked = grid == nullptr || grid->Lock() == 0; }
    CGrLock(const CGrLock&) = delete;
    CGrLock& operator=(const CGrLock&) = delete;
    ~CGrLock()
    {
        if (locked && grid)
            grid->Unlock();
    }
    bool Locked() const noexcept { return locked; }

private:
    bool locked = false;
    CGrid* grid = nullptr;
};
