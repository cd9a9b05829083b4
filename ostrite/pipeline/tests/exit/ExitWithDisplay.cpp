// A whole program that opens the process's OpenGL display (as the card test
// of an interactive session does), renders a small image on the processor,
// and returns. Under AddressSanitizer the leak check at exit runs over
// everything the OpenGL driver left: the program must exit 0 on any machine,
// with or without a usable display.

#include "ci/Context.hpp"
#include "ci/Image.hpp"
#include "gl/Display.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/pipeline/contexts/DGQuartzContext.hpp"

#include <cstdio>
#include <cstdlib>

int main()
{
    ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    const bool available = gl::Display::shared().available();
    auto drawing = DGQuartzContext::createWithFormat(kDGFormatARGB8, false, nullptr, nullptr);
    if (!drawing || !drawing->context()) {
        std::fprintf(stderr, "no drawing context\n");
        return 1;
    }
    auto colour = ci::Image::imageWithColor(1.0f, 0.5f, 0.0f, 1.0f);
    unsigned char pixels[4 * 4 * 4] = {};
    if (!colour || !drawing->context()->render(*colour, pixels, 16, cg::Rect { { 0, 0 }, { 4, 4 } },
                       ci::kCIFormatRGBA8, nullptr)) {
        std::fprintf(stderr, "the render failed\n");
        return 1;
    }
    if (pixels[0] != 255 || pixels[2] != 0 || pixels[3] != 255) {
        std::fprintf(stderr, "wrong pixel %u %u %u %u\n", pixels[0], pixels[1], pixels[2], pixels[3]);
        return 1;
    }
    std::printf("display %s; rendered on the processor\n", available ? "available" : "unavailable");
    return 0;
}
