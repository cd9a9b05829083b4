// The work of each exported frame, counted by an LD_PRELOAD library over
// the OpenGL entry points the renderer calls (it links libOpenGL directly):
// draws and clears with the viewport they cover, framebuffer binds, texture
// uploads (size, formats), texture read-backs and glReadPixels (size,
// formats). A glReadPixels ends a frame: one line per frame goes to
// $GLWORKCOUNT_OUT.frames.<pid>, the totals per call kind and size to
// $GLWORKCOUNT_OUT.<pid> at exit, with the number of frames read back. A
// frame the exporter repeats (by default; none with TE_EXPORT_REUSE=off)
// draws and reads nothing:
// the repeated frames are the exported ones less those read back (the demo
// bench's repeated_frames counts them on its side). Bench tool only;
// single-threaded use of one context is assumed (the exporter's), the
// counters are not atomic.
//   LD_PRELOAD=.../libgl_work_count.so GLWORKCOUNT_OUT=/tmp/work taskset -c 0-7 exporter_demo_bench ...

#define _GNU_SOURCE
#include <GL/gl.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef struct {
    char key[112];
    long calls;
    double pixels;
} Entry;

static Entry entries[512];
static int entryCount;
static int frameDraws, frameClears, frameBinds, frameTexReads, frameUploads;
static long framesReadBack;
static FILE* frames;

static const char* outBase(void)
{
    const char* base = getenv("GLWORKCOUNT_OUT");
    return base && *base ? base : "/tmp/glworkcount";
}

static void count(const char* key, double pixels)
{
    for (int i = 0; i < entryCount; ++i)
        if (!strcmp(entries[i].key, key)) {
            entries[i].calls++;
            entries[i].pixels += pixels;
            return;
        }
    if (entryCount < 512) {
        snprintf(entries[entryCount].key, sizeof entries[entryCount].key, "%s", key);
        entries[entryCount].calls = 1;
        entries[entryCount].pixels = pixels;
        entryCount++;
    }
}

__attribute__((destructor)) static void writeTotals(void)
{
    if (frames)
        fclose(frames);
    if (!entryCount)
        return;
    char name[512];
    snprintf(name, sizeof name, "%s.%d", outBase(), (int)getpid());
    FILE* f = fopen(name, "w");
    if (!f)
        return;
    for (int i = 0; i < entryCount; ++i)
        fprintf(f, "%-64s %8ld calls %14.0f px\n", entries[i].key, entries[i].calls, entries[i].pixels);
    fprintf(f, "frames read back %ld\n", framesReadBack);
    fclose(f);
}

#define REAL(name)                                                                                                     \
    static __typeof__(&name) real;                                                                                     \
    if (!real)                                                                                                         \
    real = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

static void countOverViewport(const char* what, int* frameCounter)
{
    static __typeof__(&glGetIntegerv) getIntegerv;
    if (!getIntegerv)
        getIntegerv = (__typeof__(&glGetIntegerv))dlsym(RTLD_NEXT, "glGetIntegerv");
    GLint v[4] = { 0, 0, 0, 0 };
    getIntegerv(GL_VIEWPORT, v);
    char key[112];
    snprintf(key, sizeof key, "%s over %d x %d", what, v[2], v[3]);
    count(key, (double)v[2] * v[3]);
    ++*frameCounter;
}

void glDrawArrays(GLenum mode, GLint first, GLsizei n)
{
    REAL(glDrawArrays);
    countOverViewport("draw", &frameDraws);
    real(mode, first, n);
}

void glDrawElements(GLenum mode, GLsizei n, GLenum type, const void* indices)
{
    REAL(glDrawElements);
    countOverViewport("draw", &frameDraws);
    real(mode, n, type, indices);
}

void glBegin(GLenum mode)
{
    REAL(glBegin);
    countOverViewport("draw (immediate)", &frameDraws);
    real(mode);
}

void glClear(GLbitfield mask)
{
    REAL(glClear);
    countOverViewport("clear", &frameClears);
    real(mask);
}

void glBindFramebuffer(GLenum target, GLuint framebuffer)
{
    REAL(glBindFramebuffer);
    count("framebuffer bind", 0);
    ++frameBinds;
    real(target, framebuffer);
}

void glTexImage2D(GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border, GLenum format,
    GLenum type, const void* pixels)
{
    REAL(glTexImage2D);
    char key[112];
    snprintf(key, sizeof key, "texture allocation internal 0x%x, 0x%x/0x%x %d x %d%s", internal, format, type, w, h,
        pixels ? " with pixels" : "");
    count(key, (double)w * h);
    if (pixels)
        ++frameUploads;
    real(target, level, internal, w, h, border, format, type, pixels);
}

void glTexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type,
    const void* pixels)
{
    REAL(glTexSubImage2D);
    char key[112];
    snprintf(key, sizeof key, "texture upload 0x%x/0x%x %d x %d", format, type, w, h);
    count(key, (double)w * h);
    ++frameUploads;
    real(target, level, x, y, w, h, format, type, pixels);
}

void glGetTexImage(GLenum target, GLint level, GLenum format, GLenum type, void* pixels)
{
    REAL(glGetTexImage);
    char key[112];
    snprintf(key, sizeof key, "texture read-back 0x%x/0x%x", format, type);
    count(key, 0);
    ++frameTexReads;
    real(target, level, format, type, pixels);
}

void glReadPixels(GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void* pixels)
{
    REAL(glReadPixels);
    char key[112];
    snprintf(key, sizeof key, "frame read-back 0x%x/0x%x %d x %d", format, type, w, h);
    count(key, (double)w * h);
    if (!frames) {
        char name[512];
        snprintf(name, sizeof name, "%s.frames.%d", outBase(), (int)getpid());
        frames = fopen(name, "w");
    }
    if (frames)
        fprintf(frames, "draws %d clears %d binds %d texture-reads %d uploads %d\n", frameDraws, frameClears, frameBinds,
            frameTexReads, frameUploads);
    frameDraws = frameClears = frameBinds = frameTexReads = frameUploads = 0;
    ++framesReadBack;
    real(x, y, w, h, format, type, pixels);
}
