// The shader manager.

#include "TavoloRenderer/Source/effects/shaders/TRShaderManager.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRGraphicsLimits.hpp"
#include "TavoloRenderer/Source/effects/shaders/TRShaderSources.hpp"
#include "fnd/Log.hpp"
#include "gl/Context.hpp"
#include "platform/opengl/GL.h"
#include "qc/OpenGLContext.hpp"

#include <algorithm>
#include <vector>

namespace {



// Builds GLSL shaders and programs on demand and caches them per context. programForShaderID looks
// in its table, asks shaderForID for the compiled shader, links it and stores the result;
// shaderForID does the same with source lookup and compilation. Both look up under a lock, release
// it to build, then lock again to store, so two threads may build the same id and the first stored
// wins. Failures are stored beside the objects to stop repeated attempts. forgetContext must run
// while a context is still alive, as it makes that context current to delete its objects.
std::string trInfoLog(GLuint object, bool program)
{
    GLint length = 0;
    if (program)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // GL counts the terminating null in this length, so 1 still means an empty log.
    if (length <= 1)
        return {};
    std::vector<char> text(size_t(length) + 1, '\0');
    GLsizei written = 0;
    if (program)
        glGetProgramInfoLog(object, length, &written, text.data());
    else
        glGetShaderInfoLog(object, length, &written, text.data());
    // The written count leaves out the terminating null, so the string ends where the text does.
    return std::string(text.data(), size_t(std::max<GLsizei>(written, 0)));
}

} // namespace

TRShaderManager& TRShaderManager::shared()
{
    static TRShaderManager* manager = new TRShaderManager(); // lives for the process
    return *manager;
}

// An empty function falls back to the built-in table, so mSources can be called without a check.
TRShaderManager::TRShaderManager(SourceLookup sources)
    : mSources(sources ? std::move(sources) : SourceLookup(&treffects::shaderSourceForID))
{
}

TRShaderManager::~TRShaderManager()
{
    // The keys are collected first because forgetContext takes the same non-recursive locks. The
    // shader table alone is enough: a program is stored only after its shader was stored for the
    // same context.
    std::vector<Key> contexts;
    {
        std::scoped_lock guard(mProgramsLock, mShadersLock);
        for (const auto& [key, entries] : mShaders)
            contexts.push_back(key);
    }
    // forgetContext dereferences the key, so a context destroyed earlier must have been forgotten
    // before that.
    for (Key key : contexts)
        forgetContext(const_cast<gl::Context*>(key));
}

unsigned TRShaderManager::programForShaderID(const std::string& shaderID, qc::OpenGLContext& context)
{
    return programForShaderID(shaderID, context.CGLContextObj());
}

unsigned TRShaderManager::shaderForID(const std::string& shaderID, gl::Context& context)
{
    {
        std::lock_guard<std::mutex> guard(mShadersLock);
        if (auto entries = mShaders.find(&context); entries != mShaders.end()) {
            // The key is the id as requested, even when the Intel text was compiled.
            if (auto found = entries->second.objects.find(shaderID); found != entries->second.objects.end())
                return found->second;
            if (entries->second.failed.count(shaderID))
                return 0;
        }
    }
    const std::string* source = nullptr;
    // The flag is read only when a shader is about to be built, so changing it later does not
    // affect shaders already cached.
    if (gIsUsingIntelGPU.load(std::memory_order_relaxed))
        source = mSources(shaderID + "IntelGPU");
    if (!source)
        source = mSources(shaderID);
    if (!source)
        return 0;

    gl::ScopedCurrent current(context);
    if (!current.ok()) {
        fnd::log("%s: the context cannot be made current\n", shaderID.c_str());
        return 0;
    }
    // "Vertex" is the one id compiled as a vertex shader; a further vertex text would need its own
    // case here.
    GLuint shader = glCreateShader(shaderID == "Vertex" ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    if (shader == 0)
        return 0; // tried again on the next request
    const char* text = source->c_str();
    // With no length array GL reads up to the terminating null, and it copies the text during the
    // call.
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    // The log is read on success as well, so compiler warnings reach the log too.
    const std::string log = trInfoLog(shader, false);
    if (!log.empty())
        fnd::log("%s: log: %s\n", shaderID.c_str(), log.c_str());
    if (compiled != GL_TRUE) {
        glDeleteShader(shader);
        std::lock_guard<std::mutex> guard(mShadersLock);
        // Failed compiles count too, as does a compile that loses the race below.
        ++mCompiles;
        if (log.empty())
            fnd::log("%s: log: %s\n", shaderID.c_str(), "does not compile");
        // The index creates the context's entry if needed, so a context with nothing but failures
        // is still known to knowsContext.
        mShaders[&context].failed.insert(shaderID);
        return 0;
    }
    std::lock_guard<std::mutex> guard(mShadersLock);
    ++mCompiles;
    Entries& entries = mShaders[&context];
    // emplace leaves an existing entry alone. If another thread stored shader 5 while this one
    // built 7, 7 is deleted and 5 is returned, so no caller gets a deleted name.
    auto [at, inserted] = entries.objects.emplace(shaderID, shader);
    if (!inserted)
        glDeleteShader(shader); // another request in this context came first
    return at->second;
}

unsigned TRShaderManager::programForShaderID(const std::string& shaderID, gl::Context& context)
{
    {
        std::lock_guard<std::mutex> guard(mProgramsLock);
        if (auto entries = mPrograms.find(&context); entries != mPrograms.end()) {
            if (auto found = entries->second.objects.find(shaderID); found != entries->second.objects.end())
                return found->second;
            if (entries->second.failed.count(shaderID))
                return 0;
        }
    }
    // No lock is held here, as shaderForID takes its own. A compile failure is remembered in the
    // shader table, not in this one.
    GLuint shader = shaderForID(shaderID, context);
    if (shader == 0)
        return 0;
    gl::ScopedCurrent current(context);
    if (!current.ok())
        return 0;
    GLuint program = glCreateProgram();
    if (program == 0)
        return 0;
    // Just one shader is attached, so with a fragment shader the vertex stage remains the
    // fixed-function one.
    glAttachShader(program, shader);
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    std::lock_guard<std::mutex> guard(mProgramsLock);
    Entries& entries = mPrograms[&context];
    if (linked != GL_TRUE) {
        // The log has to be read before the program is deleted.
        const std::string log = trInfoLog(program, true);
        fnd::log("%s: log: %s\n", shaderID.c_str(), log.empty() ? "does not link" : log.c_str());
        glDetachShader(program, shader);
        glDeleteProgram(program);
        entries.failed.insert(shaderID);
        return 0;
    }
    // As with shaders, the first stored program wins and the duplicate is deleted; the shader
    // stays, since the cached program uses it.
    auto [at, inserted] = entries.objects.emplace(shaderID, program);
    if (!inserted) {
        glDetachShader(program, shader);
        glDeleteProgram(program);
    }
    return at->second;
}

void TRShaderManager::forgetContext(gl::Context* context)
{
    if (!context)
        return;
    // The entries are moved out under both locks and deleted after release, so other contexts'
    // lookups do not wait for the GL work.
    Entries programs, shaders;
    {
        std::scoped_lock guard(mProgramsLock, mShadersLock);
        auto p = mPrograms.find(context);
        auto s = mShaders.find(context);
        if (p == mPrograms.end() && s == mShaders.end())
            return;
        if (p != mPrograms.end()) {
            programs = std::move(p->second);
            mPrograms.erase(p);
        }
        if (s != mShaders.end()) {
            shaders = std::move(s->second);
            mShaders.erase(s);
        }
    }
    // With only failures recorded there is nothing to delete in GL. They are already erased, so a
    // new context at the same address starts afresh.
    if (programs.objects.empty() && shaders.objects.empty())
        return;
    gl::ScopedCurrent current(*context);
    if (!current.ok())
        return; // the context is gone: its objects went with it
    // Walking the shaders also reaches the programs, since each program was linked from the shader
    // stored under the same id.
    for (const auto& [id, shader] : shaders.objects) {
        auto program = programs.objects.find(id);
        if (program != programs.objects.end())
            glDetachShader(program->second, shader);
        glDeleteShader(shader);
        if (program != programs.objects.end())
            glDeleteProgram(program->second);
    }
}

uint64_t TRShaderManager::compileCount() const
{
    std::lock_guard<std::mutex> guard(mShadersLock);
    return mCompiles;
}

bool TRShaderManager::knowsContext(const gl::Context* context) const
{
    std::scoped_lock guard(mProgramsLock, mShadersLock);
    return mPrograms.count(context) || mShaders.count(context);
}
