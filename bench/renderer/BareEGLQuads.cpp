// The baseline of the renderer's frame benchmarks: a program linking only EGL
// and GL that does the work of one exported frame by hand. A surfaceless
// display, a desktop GL 2.1 compatibility context over a pixel buffer of the
// frame's size, a 1024 x 768 texture; each frame a clear, N blended textured
// quads (premultiplied: ONE, ONE_MINUS_SRC_ALPHA) and a read-back of the whole
// frame. The layout says where the quads go:
//   sprites (default): the renderer bench's sprites, half the frame's width,
//     0.75 of its width tall (a 4:3 picture), each 1% of the width further
//     right; N = 1, 4, 16;
//   grid: the layer-tree bench's placed children, N = 16 quads tiling the
//     frame as a 4 x 4 grid;
//   full: the layer-tree bench's slides, N = 1 or 2 quads each filling the
//     frame (2 while a transition draws both slides);
//   mesh N: the effect bench's meshes, one quad filling the frame and N - 1
//     quads tiling it in a grid of about square cells;
//   shader: one quad filling the frame through a trivial fragment program.
// With "fresh" last, every frame makes its pixel buffer and context, uploads
// the texture, draws, reads back and releases them all (a snapshot's work).
// Prints one line per case: "<width> <height> <N> <frames per second>".
//   bare_egl_quads [frames] [sprites|grid|full|mesh N|shader] [fresh]   (default 60 timed frames after 5 untimed ones)

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

enum class Layout { Sprites, Grid, Full, Mesh, Shader };

struct Case {
    int width, height, quads;
};

// Quad q of n in normalised device coordinates: left, bottom, right, top.
void quadBounds(Layout layout, const Case& c, int q, float bounds[4])
{
    switch (layout) {
    case Layout::Sprites: {
        const float dx = 0.02f * float(q), half = 0.5f, halfY = 0.375f * float(c.width) / float(c.height);
        bounds[0] = -half + dx, bounds[1] = -halfY, bounds[2] = half + dx, bounds[3] = halfY;
        break;
    }
    case Layout::Grid: {
        const float side = 0.5f; // a quarter of the frame each way
        bounds[0] = -1 + side * float(q % 4), bounds[1] = -1 + side * float(q / 4 % 4);
        bounds[2] = bounds[0] + side, bounds[3] = bounds[1] + side;
        break;
    }
    case Layout::Mesh:
        if (q > 0) {
            const int cells = c.quads - 1, columns = std::max(1, int(std::lround(std::sqrt(double(cells)))));
            const int rows = (cells + columns - 1) / columns, i = (q - 1) % columns, j = (q - 1) / columns;
            bounds[0] = -1 + 2.0f * float(i) / float(columns), bounds[2] = -1 + 2.0f * float(i + 1) / float(columns);
            bounds[1] = -1 + 2.0f * float(j) / float(rows), bounds[3] = -1 + 2.0f * float(j + 1) / float(rows);
            break;
        }
        [[fallthrough]];
    case Layout::Full:
    case Layout::Shader:
        bounds[0] = -1, bounds[1] = -1, bounds[2] = 1, bounds[3] = 1;
        break;
    }
}

bool runCase(EGLDisplay display, EGLConfig config, Layout layout, const Case& c, int frames, bool fresh, double& fps)
{
    std::vector<unsigned char> picture(size_t(1024) * 768 * 4);
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1024; ++x) {
            unsigned char* p = &picture[(size_t(y) * 1024 + x) * 4];
            p[0] = (unsigned char)(x / 4), p[1] = (unsigned char)(y / 3), p[2] = 128, p[3] = 255;
        }
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint texture = 0;
    auto setUp = [&] {
        const EGLint surfaceAttributes[] = { EGL_WIDTH, c.width, EGL_HEIGHT, c.height, EGL_NONE };
        surface = eglCreatePbufferSurface(display, config, surfaceAttributes);
        const EGLint contextAttributes[] = { EGL_CONTEXT_MAJOR_VERSION, 2, EGL_CONTEXT_MINOR_VERSION, 1,
            EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE };
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
        if (surface == EGL_NO_SURFACE || context == EGL_NO_CONTEXT || !eglMakeCurrent(display, surface, surface, context))
            return false;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1024, 768, 0, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
        glViewport(0, 0, c.width, c.height);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        return true;
    };
    auto tearDown = [&] {
        glDeleteTextures(1, &texture);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, context);
        eglDestroySurface(display, surface);
    };
    if (!setUp())
        return false;
    std::vector<unsigned char> frame(size_t(c.width) * c.height * 4);
    GLuint program = 0;
    if (layout == Layout::Shader) {
        // A trivial fragment program: the texture times the colour.
        using CreateShader = GLuint (*)(GLenum);
        using ShaderSource = void (*)(GLuint, GLsizei, const char* const*, const GLint*);
        using Handle = void (*)(GLuint);
        using Attach = void (*)(GLuint, GLuint);
        using CreateProgram = GLuint (*)();
        auto createShader = reinterpret_cast<CreateShader>(eglGetProcAddress("glCreateShader"));
        auto shaderSource = reinterpret_cast<ShaderSource>(eglGetProcAddress("glShaderSource"));
        auto compileShader = reinterpret_cast<Handle>(eglGetProcAddress("glCompileShader"));
        auto createProgram = reinterpret_cast<CreateProgram>(eglGetProcAddress("glCreateProgram"));
        auto attachShader = reinterpret_cast<Attach>(eglGetProcAddress("glAttachShader"));
        auto linkProgram = reinterpret_cast<Handle>(eglGetProcAddress("glLinkProgram"));
        const char* source = "uniform sampler2D image; void main() { gl_FragColor = texture2D(image, gl_TexCoord[0].st) * gl_Color; }";
        const GLuint shader = createShader(0x8B30 /* GL_FRAGMENT_SHADER */);
        shaderSource(shader, 1, &source, nullptr);
        compileShader(shader);
        program = createProgram();
        attachShader(program, shader);
        linkProgram(program);
    }
    auto useProgram = reinterpret_cast<void (*)(GLuint)>(eglGetProcAddress("glUseProgram"));
    auto draw = [&] {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_TEXTURE_2D);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glColor4f(1, 1, 1, 1);
        if (program)
            useProgram(program);
        const bool batched = layout == Layout::Mesh; // a mesh goes in one batch, as the effects draw theirs
        if (batched)
            glBegin(GL_QUADS);
        for (int q = 0; q < c.quads; ++q) {
            float b[4];
            quadBounds(layout, c, q, b);
            if (!batched)
                glBegin(GL_QUADS);
            glTexCoord2f(0, 0), glVertex2f(b[0], b[1]);
            glTexCoord2f(1, 0), glVertex2f(b[2], b[1]);
            glTexCoord2f(1, 1), glVertex2f(b[2], b[3]);
            glTexCoord2f(0, 1), glVertex2f(b[0], b[3]);
            if (!batched)
                glEnd();
        }
        if (batched)
            glEnd();
        if (program)
            useProgram(0);
        glDisable(GL_BLEND);
        glDisable(GL_TEXTURE_2D);
        glReadPixels(0, 0, c.width, c.height, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    };
    // A fresh frame releases what the last made and makes its own.
    auto step = [&] {
        if (fresh) {
            tearDown();
            if (!setUp())
                return false;
        }
        draw();
        return true;
    };
    for (int i = 0; i < 5; ++i)
        if (!step())
            return false;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i)
        if (!step())
            return false;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fps = frames / seconds;
    tearDown();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay display = getPlatformDisplay ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr) : EGL_NO_DISPLAY;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API)) {
        std::fprintf(stderr, "bare_egl_quads: no surfaceless EGL display\n");
        return 1;
    }
    const EGLint configAttributes[] = { EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
        EGL_ALPHA_SIZE, 8, EGL_DEPTH_SIZE, 24, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE };
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1) {
        std::fprintf(stderr, "bare_egl_quads: no pixel-buffer configuration\n");
        return 1;
    }
    const std::string layoutName = argc > 2 ? argv[2] : "sprites";
    const Layout layout = layoutName == "grid" ? Layout::Grid
        : layoutName == "full"                 ? Layout::Full
        : layoutName == "mesh"                 ? Layout::Mesh
        : layoutName == "shader"               ? Layout::Shader
                                               : Layout::Sprites;
    const int meshQuads = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    // Not for the shader layout, whose program lives in the first context.
    const bool fresh = argc > 2 && std::string(argv[argc - 1]) == "fresh" && layout != Layout::Shader;
    std::vector<Case> cases;
    for (const Case size : { Case { 1280, 720, 0 }, Case { 1920, 1080, 0 } })
        for (int quads : layout == Layout::Sprites ? std::vector<int> { 1, 4, 16 }
                 : layout == Layout::Grid          ? std::vector<int> { 16 }
                 : layout == Layout::Mesh          ? std::vector<int> { meshQuads }
                 : layout == Layout::Shader        ? std::vector<int> { 1 }
                                                   : std::vector<int> { 1, 2 })
            cases.push_back({ size.width, size.height, quads });
    for (const Case& c : cases) {
        double fps = 0;
        if (!runCase(display, config, layout, c, frames, fresh, fps)) {
            std::fprintf(stderr, "bare_egl_quads: %d x %d cannot be drawn\n", c.width, c.height);
            return 1;
        }
        std::printf("%d %d %d %.2f\n", c.width, c.height, c.quads, fps);
    }
    eglTerminate(display);
    return 0;
}
