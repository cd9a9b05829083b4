#pragma once
// TRQCShatterImageGenerator: moves the pieces of the shatter transition. For
// the progress "inputTime" and one of five motion types ("inputType" 0-4) it
// writes, per piece, which image (source or target) and which layer the
// piece shows, its position, rotations, 3D rotation about a per-piece origin
// and 3D translation, and the rotation, origin and translation of all
// pieces; with "inputEnableShadows" also the shadow pieces' values.
// Pieces: "inputLayerCount" (at most kMaxLayerCount), doubled for types 3
// and 4 (the first half the source's layers, the second the target's).
// Per-piece outputs are ordered structures of n members changed in place;
// they are rebuilt (every member back to its start) whenever the type or the
// piece count changes, the shadow outputs included, so no write ever falls
// past a structure's end.
// Class answers: safe, processor, no subpatches, time mode "when changed";
// no saved state.
// Errors: none raised: the outputs follow the piece count, so no write falls
// outside them.
// Threads: the render thread.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "qc/Patch.hpp"

#include <cstdint>

namespace qc {
class Structure;
}

class TR_EXPORT TRQCShatterImageGenerator final : public qc::Patch {
public:
    static constexpr uint32_t kMaxLayerCount = 1024;
    TRQCShatterImageGenerator() = default;
    ~TRQCShatterImageGenerator() override;
    static constexpr qc::PatchDescription kDescription { .executionMode = qc::ExecutionMode::Processor,
        .timeMode = qc::TimeMode::WhenChanged, .allowsSubpatches = false, .isSafe = true };
    static fnd::Ref<TRQCShatterImageGenerator> createWithIdentifier(const fnd::Value& identifier = {});

    /// Computes the outputs from "inputTime"; always YES.
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    void cleanup(qc::Context& context) override;
    /// Builds fresh outputs for the cached type and piece count.
    void setupOutput();
    /// Forgets the cached type: the next execution rebuilds the outputs.
    void clearHold();

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    uint32_t pieceCount(int64_t type) const;
    void writeType0(double t, uint32_t n, bool shadows);
    void writeType1(double t, uint32_t n, bool shadows);
    void writeType2(double t, uint32_t n, bool shadows);
    void writeType3(double t, uint32_t n);
    void writeType4(double t, uint32_t n, bool shadows);
    void set(const char* key, uint32_t index, const fnd::Value& member);
    void set(const char* key, uint32_t index, float value) { set(key, index, fnd::Value(value)); }
    void setGlobal(const char* key, double value);

    int64_t mCachedType = -1;
    uint32_t mCachedPieces = 0;
};
