#pragma once
// TRShaderManager: the renderer's GLSL programs, compiled on first request in
// each OpenGL context and kept per context until the renderer forgets it.
// A program holds one shader, compiled from the source stored under its
// identifier; with the graphics flag gIsUsingIntelGPU the "<id>IntelGPU"
// source is used when there is one (cached and logged under the base id).
// A source that does not compile or a program that does not link answers 0,
// is logged once with its info log ("<id>: log: <text>") and is remembered as
// failed for that context, so that it is never tried again there; a shader
// object that cannot be created (0) is not remembered and is tried again.
// An identifier without a source answers 0 and stores nothing.
// Errors: a program that does not build answers 0, logged once per context as
// above.
// Ownership: the manager owns the GL objects it made, per context; the
// context pointers are keys only (never dereferenced after forgetContext).
// Threads: any render thread, each in its own context. Two mutexes guard the
// tables, the program table's taken before the shader table's; neither is
// held while GL calls run: a racing second compile in the same context is
// deleted and the first kept. Every GL call runs inside the given context
// (gl::ScopedCurrent).

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRImagePortBinding.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

class TR_EXPORT TRShaderManager final : public TRShaderProgramSource {
public:
    /// The process's manager (made on first use, never destroyed).
    static TRShaderManager& shared();

    /// The linked program of `shaderID` in `context`, or 0.
    unsigned programForShaderID(const std::string& shaderID, qc::OpenGLContext& context) override;
    unsigned programForShaderID(const std::string& shaderID, gl::Context& context);
    /// The compiled shader of `shaderID` in `context`, or 0.
    unsigned shaderForID(const std::string& shaderID, gl::Context& context);
    /// Deletes every program and shader made in `context` (null or unknown: nothing).
    void forgetContext(gl::Context* context) override;

    /// How many shaders this manager has compiled (tests).
    uint64_t compileCount() const;
    /// Whether `context` has any entry (tests).
    bool knowsContext(const gl::Context* context) const;

    /// Where sources come from: the built-in table unless given (tests).
    using SourceLookup = std::function<const std::string*(const std::string& shaderID)>;
    explicit TRShaderManager(SourceLookup sources = {});
    ~TRShaderManager() override;
    TRShaderManager(const TRShaderManager&) = delete;
    TRShaderManager& operator=(const TRShaderManager&) = delete;

private:
    using Key = const gl::Context*;
    struct Entries {
        std::map<std::string, unsigned> objects;
        std::set<std::string> failed;
    };
    SourceLookup mSources;
    mutable std::mutex mProgramsLock; // taken before mShadersLock
    mutable std::mutex mShadersLock;
    std::map<Key, Entries> mPrograms;
    std::map<Key, Entries> mShaders;
    uint64_t mCompiles = 0; // under mShadersLock
};
