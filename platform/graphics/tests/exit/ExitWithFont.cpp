// A whole program that resolves a font by name through fontconfig and draws
// a line of text, then returns. Under AddressSanitizer the leak check at exit
// runs over what fontconfig keeps of its configuration: the program must exit
// 0 on any machine, whatever fonts are installed.

#include "cg/ColorSpace.hpp"
#include "cg/Context.hpp"
#include "cg/Font.hpp"

#include <cstdio>

int main()
{
    auto font = cg::Font::create("Helvetica", 12);
    if (!font) {
        std::fprintf(stderr, "no font\n");
        return 1;
    }
    auto context = cg::Context::createBitmap(nullptr, 64, 16, 8, 0, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB),
        pixfmt::kAlphaPremultipliedLast);
    if (!context) {
        std::fprintf(stderr, "no bitmap context\n");
        return 1;
    }
    context->selectFont("Helvetica", 12, cg::kCGEncodingMacRoman);
    context->showTextAtPoint(2, 4, "Lumetra", 7);
    std::printf("resolved %s\n", font->faceName().str().c_str());
    return 0;
}
