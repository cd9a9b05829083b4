// The per-thread Pango font map and context.

#include "platform/appkit/src/text/PangoThread.hpp"

#include "cg/Font.hpp"

#include <pango/pangocairo.h>

#include <cstdint>

namespace appkit::detail {
namespace {

// Gives each thread one Pango context, built on first use and kept until the graphics library
// reports another font generation. The struct owns one reference to the map and one to the
// context, dropped on a rebuild and at thread exit. The pointer handed out is borrowed: a later
// call on the same thread may release it, so callers fetch it again instead of storing it.
struct PangoThread {
    PangoFontMap* map = nullptr;
    PangoContext* context = nullptr;
    uint64_t generation = UINT64_MAX;

    void release()
    {
        if (context)
            g_object_unref(context);
        if (map)
            g_object_unref(map);
        context = nullptr;
        map = nullptr;
    }
    ~PangoThread() { release(); }
};

} // namespace

PangoContext* pangoThreadContext()
{
    thread_local PangoThread thread;
    const uint64_t generation = cg::fontGeneration();
    // A failed build leaves the context null, so the next call tries again even if the generation
    // has not moved.
    if (thread.context && thread.generation == generation)
        return thread.context;
    thread.release();
    thread.generation = generation;
    thread.map = pango_cairo_font_map_new();
    if (!thread.map)
        return nullptr;
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(thread.map), 72);
    thread.context = pango_font_map_create_context(thread.map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(thread.context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(thread.context, FALSE);
    return thread.context;
}

} // namespace appkit::detail
