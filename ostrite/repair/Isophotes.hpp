#pragma once
// Continuation of contour lines across a hole, run by the inward blur when
// `repairEdges` is set: isophotes (level lines of brightness) that meet the
// hole's edge are found on a median-filtered brightness image, paired greedily
// across the hole without crossings, and each pair is drawn into the working
// buffer as a cubic curve nine pixels wide whose colours follow the profiles
// across both ends. Drawn pixels become known pixels of the working mask.
// Coordinates are working-buffer pixels (x right, y down).
// Ownership: the arrays passed by pointer (isophotes, connections, profiles)
// are the caller's, borrowed for the call.
// Threads: plain functions on the caller's thread; arrays live in its frame.

#include "ostrite/repair/CInwardBlur.hpp"
#include "ostrite/repair/RepairPixels.hpp"

#include <cstdint>

template <typename T>
struct C2VectorT {
    T x = 0;
    T y = 0;
    C2VectorT operator+(C2VectorT o) const { return { x + o.x, y + o.y }; }
    C2VectorT operator-(C2VectorT o) const { return { x - o.x, y - o.y }; }
    C2VectorT operator*(T s) const { return { x * s, y * s }; }
    T Dot(C2VectorT o) const { return x * o.x + y * o.y; }
    T Length() const;
};

typedef C2VectorT<float> C2Vec;

/// One contour line met at the hole's edge.
struct CIsophote {
    C2Vec pos;             ///< working-buffer pixels
    C2Vec dir;             ///< unit tangent; brightness grows towards (dir.y, −dir.x)
    float strength = 0;    ///< contrast measure, 0.25 and up
    float low = 0;         ///< darkest of the four samples / 255
    float high = 0;        ///< brightest / 255
};

/// A cubic curve P0..P3.
struct CBezier {
    C2Vec P0, P1, P2, P3;
    C2Vec At(float t) const;
    /// True when the two curves cross (chords, bounding boxes with a
    /// tolerance, then 16 segments each).
    bool Intersect(const CBezier& other, float tolerance) const;
};

/// A pair of isophotes joined across the hole.
struct CConnection {
    CIsophote first;
    CIsophote second;
    float score = 0;
    float angle = 0;  ///< radians
    CBezier Bezier() const;
};

/// True when segment a0–a1 crosses segment b0–b1 (parameters strictly inside).
bool LinesCross(C2Vec a0, C2Vec a1, C2Vec b0, C2Vec b1);

class CIsophotes {
public:
    static constexpr uint32_t kCapacity = 64;
    static constexpr uint32_t kConnections = 32;

    /// Isophotes at the hole's edge; at most capacity − 1, and none when the
    /// capacity would be reached. brightness and mask are W × H.
    static uint32_t FindIsophotes(const CInwardBlur::CParms& parms, const CNav8& brightness,
                                  const CNav8& mask, CIsophote* isophotes, uint32_t capacity);
    /// Greedy pairing from index 2 × depth on; returns the connections made.
    static uint32_t ConnectIsophotes(CIsophote* isophotes, uint32_t count, CConnection* connections,
                                     uint32_t depth);
    /// Colour profile across an isophote: nine bins from a 9 × 9 window.
    template <typename W>
    static void ReadEdgeColors_(const CGrNavigator& window, W* profile, C2Vec pos, C2Vec normal);
    /// Draws one connection into the working buffer of pixel type W.
    template <typename W>
    static void DrawConnection(const CGrNavigator& buffer, const CNav8& mask, const CConnection& c);

    /// The whole step for a source of pixel type P and a working buffer of
    /// type W: brightness, search, pairing, drawing. kStatusOK, or
    /// kStatusMemory when the brightness image cannot be had.
    template <typename P, typename W>
    static uint32_t RepairEdges_(const CInwardBlur::CParms& parms, const CGrNavigatorT<P>& source,
                                 const CGrNavigator& buffer, const CNav8& mask);
};
