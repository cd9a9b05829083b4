// libFuzzer target over the effect patches and the renderer's image filters:
// the first byte chooses a class or a filter; for a patch
// the rest sets its input ports (number, index, boolean, colour, string,
// structures of points or attributed texts, one of a few images, blending,
// depth and culling modes: NaN, huge and negative values included), then the
// patch is executed once in a
// headless llvmpipe pixel buffer with a second, state round-trip frame.
// A filter gets numbers, vectors of any length, colours and images of
// small, empty or infinite extent for its inputs, and its output, if any, is
// rendered over an 8 × 8 extent.
// Every input must draw something bounded or nothing: no crash, no write
// outside an array, no endless loop.

#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchRegistration.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRRenderCommand.hpp"
#include "TavoloRenderer/Source/effects/filters/TRCIFilterFamily.hpp"
#include "TavoloRenderer/Source/effects/filters/TRCIFilterRegistration.hpp"
#include "TavoloRenderer/Source/effects/hitlayer/TRQCCIStripesFilter.hpp"
#include "appkit/Font.hpp"
#include "appkit/TextAttributes.hpp"
#include "ci/Color.hpp"
#include "ci/Context.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Vector.hpp"
#include "platform/appkit/testing/TestFontConfig.hpp"

#include "cg/ColorSpace.hpp"
#include "fnd/Array.hpp"
#include "fnd/AttributedString.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"
#include "gl/Context.hpp"
#include "gl/PBuffer.hpp"
#include "gl/PixelFormat.hpp"
#include "platform/opengl/GL.h"
#include "qc/Image.hpp"
#include "qc/OpenGLContext.hpp"
#include "qc/PatchManager.hpp"
#include "qc/PixelBuffer.hpp"
#include "qc/Renderer.hpp"
#include "qc/Structure.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Turns one byte string into one run of a patch or a filter. Every helper draws from the same
// Bytes cursor in call order, so adding or removing a read changes the meaning of all bytes after
// it, and stored inputs then replay differently. The order of this table matters in the same way,
// as a byte picks the entry by remainder: 40 with 34 names gives index 6, "TRQCTilingSprite".
// headless() does the registrations and builds the GL context and sample images once, and must run
// before anything is created by name. First bytes from 192 up go to fuzzFilter instead of the
// table.
constexpr const char* kClasses[] = { "TRQCGLSLShaderSaturation", "TRQCGLSLShaderSoftframe",
    "TRQCGLSLShaderSoftsprite", "TRQCGLSLShaderExposureBrightnessSoftframe", "TRQCGLSLShaderFadeToColor",
    "TRQCTiler", "TRQCTilingSprite", "TRQCPolygon", "TRQCFrameSprite", "TRQCPageFlip", "TRQCTileFlip",
    "TRQCDroplet", "TRQCCrossWipe", "TRQCHitLayerImage", "TRQCShatterMapGenerator", "TRQCShatterImageGenerator",
    "TRQCShatterSprite", "TRQCShatterMegaSprite", "TRQCStringToAttributedText", "TRQCAttributedTextToString",
    "TRQCAttributedTextSubrange", "TRQCAttributedTextWordRanges", "TRQCAttributedTextGlyphCount",
    "TRQCAttributedGlyphRangeRenderer", "TRQCAttributedTextSize", "TRQCRenderedTextGlyphExtractor",
    "TRQCTextRenderer", "TRQC3DAttributedGlyphRenderer", "TRQCJavaScriptHack24_1", "TRQCJavaScriptHack24_2",
    "TRQCJavaScriptHack24_4", "TRQCJavaScriptHack24_6", "TRQCJavaScriptHack24_8", "TRQCJavaScriptHack24_Title" };

// A forward cursor over the input, which it does not own. Reading past the end gives 0 and never
// fails, so loops whose length comes from the input must test empty() to stop early.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Big-endian, with missing bytes as 0: the bytes 1 and 2 followed by the end give 0x01020000.
    uint32_t word()
    {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w = (w << 8) | byte();
        return w;
    }
    // Five of the eight selectors give -19.999 to 19.999 in steps of a thousandth; a word of 12345
    // becomes 12.345. Once the input is used up the selector reads 0, so each further number is
    // not-a-number.
    double number()
    {
        // Mostly small values, now and then the awkward ones.
        switch (byte() % 8) {
        case 0: return std::nan("");
        case 1: return 1e300 * (byte() % 2 ? 1 : -1);
        // Any bit pattern may come out, infinities and denormals included. memcpy moves the bits
        // without breaking the aliasing rules.
        case 2: {
            uint64_t bits = (uint64_t(word()) << 32) | word();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        default: return (int32_t(word()) % 20000) / 1000.0;
        }
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// The GL objects and sample images shared by all runs. The constructor returns early when no pixel
// format or context can be had; qcContext then stays null, which the entry point tests before
// doing any work.
struct Headless {
    fnd::Ref<gl::PixelFormat> format;
    fnd::Ref<gl::Context> context;
    fnd::Ref<qc::OpenGLContext> qcContext;
    std::vector<fnd::Ref<qc::Image>> images;
    Headless()
    {
        const int attributes[] = { 90, 12, 24, 0 }; // pixel buffer, depth 24
        format = gl::PixelFormat::choose(attributes);
        if (!format)
            return;
        context = gl::Context::create(*format);
        if (!context)
            return;
        context->attach(gl::PBuffer::create(48, 32, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, *format));
        qcContext = qc::OpenGLContext::create(context, format);
        // The sizes cover a single pixel, an odd width, and an image larger than the 48 × 32
        // buffer it is drawn into.
        for (auto [w, h] : { std::pair { 1, 1 }, { 7, 3 }, { 64, 40 } }) {
            auto buffer = qc::PixelBuffer::create(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), w, h,
                cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB));
            // Each row gets one byte value in all four channels, alpha included, so the rows
            // differ and are partly transparent. memset keeps the low byte only: row 15 is 0xF8
            // and row 16 wraps to 0. Filling by row avoids assuming that rows are packed without
            // padding.
            for (int y = 0; y < h; ++y)
                std::memset(buffer->row(y), 0x80 + 8 * y, size_t(w) * 4);
            images.push_back(qc::Image::withPixelBuffer(buffer));
        }
    }
};

// The static initialiser runs once per process. The object is deliberately never deleted, so no GL
// teardown runs at exit.
Headless& headless()
{
    static Headless* shared = [] {
        fnd::setLogSinkForTesting([](std::string_view) {}); // bad values log; the runs would drown in it
        (void)appkit::testing::testFontConfig(); // the text patches' fonts, as the tests have them
        RegisterTRCIFilters();
        TRQCCIStripesFilter::registerFilter();
        RegisterTRQCPatches(qc::PatchManager::shared());
        return new Headless();
    }();
    return *shared;
}

// The count may ask for up to 4999 members, but each one uses at least one byte and the loop ends
// with the input, so the array stays no longer than the input. About one member in seven is a
// string, to test readers that expect pairs.
fnd::Ref<qc::Structure> points(Bytes& bytes)
{
    std::vector<fnd::Value> members;
    const size_t count = bytes.byte() % 2 ? bytes.byte() : size_t(bytes.word() % 5000);
    for (size_t i = 0; i < count && !bytes.empty(); ++i) {
        if (bytes.byte() % 7 == 0) {
            members.push_back(fnd::Value(fnd::String("not a point")));
            continue;
        }
        members.push_back(fnd::Value(fnd::Array::create({ bytes.number(), bytes.number() })));
    }
    return qc::Structure::createWithArray(*fnd::Array::create(std::move(members)));
}

// An attributed text of a few runs, or a special structure holding one.
fnd::Ref<qc::Structure> text(Bytes& bytes, bool special)
{
    auto string = fnd::AttributedString::createMutable();
    // One to three runs are asked for, but with no bytes left the loop is not entered and the text
    // is empty.
    for (int runs = 1 + bytes.byte() % 3; runs > 0 && !bytes.empty(); --runs) {
        std::u16string units;
        // Surrogates come only from 0xD800 to 0xD8FF and the other units from space to 'y', so no
        // low surrogate ever follows and each one stays unpaired.
        for (size_t n = bytes.byte() % 24; n > 0; --n)
            units.push_back(bytes.byte() % 9 == 0 ? char16_t(0xD800 + bytes.byte()) : char16_t(u' ' + bytes.byte() % 90));
        auto attributes = fnd::Dictionary::createMutable();
        if (auto font = appkit::Font::systemFontOfSize(bytes.number()))
            attributes->setObject(fnd::Value(font), fnd::Value(fnd::String(appkit::NSFontAttributeName)));
        string->appendAttributedString(*fnd::AttributedString::create(fnd::String::fromUTF16(units), attributes));
    }
    auto runs = TRUtilities::attributedTextWithAttributedString(*string);
    if (!special)
        return runs;
    // The box is 0 to 4999 on each side and is unrelated to the text's real size.
    return qc::Structure::createWithDictionary(*fnd::Dictionary::create({ { fnd::Value("attributedText"), fnd::Value(runs) },
        { fnd::Value("width"), fnd::Value(int64_t(bytes.word() % 5000)) },
        { fnd::Value("height"), fnd::Value(int64_t(bytes.word() % 5000)) } }));
}

// The port's type picks the kind of value, so the setter matches the port while the value itself
// may be far out of range. Types without a case leave the port as it was.
void setPort(qc::Port& port, Bytes& bytes, Headless& h)
{
    using qc::PortType;
    switch (port.portType()) {
    case PortType::Boolean: port.setBooleanValue(bytes.byte() & 1); break;
    case PortType::Index:
    case PortType::GLBlending:
    case PortType::GLDepth:
    // Half the draws stay within 0 to 15, where valid modes and small indices are likely; the rest
    // use the full 32 bits.
    case PortType::GLCulling: port.setIndexValue(bytes.byte() % 2 ? bytes.byte() % 16 : bytes.word()); break;
    case PortType::Number: port.setDoubleValue(bytes.number()); break;
    case PortType::Color:
    case PortType::GLColor:
        port.setColorValue(float(bytes.number()), float(bytes.number()), float(bytes.number()), float(bytes.number()));
        break;
    case PortType::String: port.setStringValue(std::string(bytes.byte() % 8, 'x')); break;
    case PortType::Image:
    case PortType::GLImage: {
        // The extra slot stands for no image: with three images, a remainder of 3 sets null.
        const size_t which = bytes.byte() % (h.images.size() + 1);
        port.setImageValue(which < h.images.size() ? h.images[which] : nullptr);
        break;
    }
    case PortType::Structure:
        // The choice ignores what the port expects, so a port meant for text can receive points
        // and the other way round.
        if (bytes.byte() % 3 == 0)
            port.setStructureValue(points(bytes));
        else
            port.setStructureValue(text(bytes, port.key() == "inputSpecial"));
        break;
    }
}

// The kind of value is drawn without regard to the key, so a filter may get a colour or an empty
// value where it reads a number.
fnd::Value filterValue(Bytes& bytes)
{
    switch (bytes.byte() % 6) {
    case 0: return fnd::Value(bytes.number());
    case 1: {
        // Four numbers are read even when the vector uses only the first 2 or 3.
        double v[4] = { bytes.number(), bytes.number(), bytes.number(), bytes.number() };
        return fnd::Value(ci::Vector::create(v, 2 + bytes.byte() % 3));
    }
    case 2: return fnd::Value(ci::Color::colorWithRed(bytes.number(), bytes.number(), bytes.number(), bytes.number()));
    case 3: return fnd::Value(double(bytes.word()));
    case 4: return fnd::Value();
    default: return fnd::Value(int64_t(bytes.byte() % 2 ? 1000000000 : bytes.byte()));
    }
}

fnd::Ref<ci::Image> filterImage(Bytes& bytes)
{
    auto colour = ci::Image::imageWithColor(float(bytes.number()), 0.5f, float(bytes.byte()) / 255, 1);
    // Checked before the switch, because the crops below call through this image.
    if (!colour) // a component that is not a number
        return nullptr;
    switch (bytes.byte() % 4) {
    case 0: return colour; // infinite extent
    case 1: return colour->imageByCroppingToRect({ { 0, 0 }, { 0, 0 } }); // empty
    case 2: return nullptr;
    // The image starts at x 0 to 7 and is 1 to 16 wide and 7 high. A start of 6 or 7 lies beyond
    // the x range -2 to 6 that fuzzFilter renders.
    default: return colour->imageByCroppingToRect({ { double(bytes.byte() % 8), 0 }, { double(1 + bytes.byte() % 16), 7 } });
    }
}

// One of the renderer's filters with hostile inputs, evaluated on a small extent.
void fuzzFilter(Bytes& bytes)
{
    const auto slots = TRCIFilterRegistrationSlots();
    auto filter = ci::filterWithName(slots[bytes.byte() % slots.size()].filterName);
    auto* family = dynamic_cast<TRCIFilter*>(filter.get());
    // The key list is declared by TRCIFilter, so a name that makes no filter, or one of another
    // family, ends the run here.
    if (!family)
        return;
    // Half the runs start from the defaults, the others with only what the loop below sets.
    if (bytes.byte() % 2)
        filter->setDefaults();
    const auto keys = family->inputKeyList();
    // At most 8 values are set, and the same key may come up again, in which case the later value
    // replaces the earlier.
    for (int n = 0; n < 8 && !bytes.empty(); ++n) {
        const std::string key(keys->at(bytes.byte() % keys->size()).utf8());
        // Matches keys such as "inputImage" and "inputTargetImage"; the others get a plain value.
        if (key.find("Image") != std::string::npos)
            filter->setValue(fnd::Value(filterImage(bytes)), key);
        else
            filter->setValue(filterValue(bytes), key);
    }
    auto out = filter->outputImage();
    if (!out)
        return;
    // Kept across runs, so the context is not built again for each input.
    static auto context = ci::Context::create();
    float pixels[8 * 8 * 4];
    // A row is 8 pixels of four 4-byte floats, 128 bytes, and 8 rows fill the array exactly; the
    // array, row size and rectangle must change together. Starting at -2 also samples outside
    // images placed at the origin.
    context->render(*out, pixels, 8 * 16, { { -2, -2 }, { 8, 8 } }, ci::kCIFormatRGBAf, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Headless& h = headless();
    if (!h.qcContext || size == 0)
        return 0;
    Bytes bytes(data, size);
    auto& manager = qc::PatchManager::shared();
    const size_t choice = bytes.byte();
    if (choice >= 192) {
        fuzzFilter(bytes);
        return 0;
    }
    auto patch = manager.createPatchWithName(kClasses[choice % std::size(kClasses)]);
    if (!patch)
        return 0;
    const auto inputs = patch->inputPorts();
    // At most 24 settings bound the run. A port may be hit more than once, and those never hit
    // keep their initial values.
    for (int n = 0; n < 24 && !bytes.empty() && !inputs.empty(); ++n)
        setPort(*inputs[bytes.byte() % inputs.size()], bytes, h);

    auto root = manager.createPatchWithName("QCPatch");
    // The patch is drawn as a child of a plain root, since the renderer is made for a root patch.
    root->addSubpatch(patch, "effect");
    auto renderer = qc::Renderer::create(h.qcContext, root);
    if (auto* command = dynamic_cast<TRRenderCommand*>(patch.get()))
        command->needsPrecomputingWithMaster(nullptr, fnd::Value(1), fnd::Value(2));
    // The time comes from number(), so it may be not-a-number or huge.
    renderer->renderAtTime(bytes.number());
    // The saved state, set again, draws as well.
    patch->setState(fnd::Value(patch->state()));
    // A fixed, finite time gives each patch one ordinary frame, even when the first time was
    // not-a-number.
    renderer->renderAtTime(0.5);
    return 0;
}
