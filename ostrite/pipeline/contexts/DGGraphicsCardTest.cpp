/*
 * Reads the renderer name and extension list behind each display mask and folds the answers into
 * one verdict. The walk sees only the display list interface; the OpenGL work sits in the system
 * implementation, which builds a short-lived context per mask and reports failure as an empty
 * optional. An empty answer stops the walk, while a card that is merely unfit does not.
 */
#include "ostrite/pipeline/contexts/DGGraphicsCardTest.hpp"

#include "gl/Context.hpp"
#include "gl/Display.hpp"
#include "gl/PixelFormat.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <sstream>
#include <string_view>

namespace {

constexpr size_t kMaxDisplays = 128;
constexpr std::string_view kFragmentProgramExtension = "GL_ARB_fragment_program";

std::string lowercased(std::string_view text)
{
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    std::transform(out.begin(), out.end(), out.begin(),
        [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// Compares whole words, since a substring search would accept "GL_ARB_fragment_program_shadow" as
// the wanted extension. An empty list gives no words and so false.
bool hasExtension(const std::string& extensions, std::string_view wanted)
{
    std::istringstream words(extensions);
    std::string word;
    while (words >> word)
        if (word == wanted)
            return true;
    return false;
}

bool isUnfitRenderer(const std::string& name)
{
    const std::string lowered = lowercased(name);
    for (const std::string& unfit : DGUnfitRendererNames())
        if (lowered.find(lowercased(unfit)) != std::string::npos)
            return true;
    return false;
}

// Unlike the unfit names, these must match in full and in case.
bool needsStraightenWorkaround(const std::string& name)
{
    return name == "ATI Radeon X1900 OpenGL Engine" || name == "ATI Radeon X1600 OpenGL Engine";
}

} // namespace

const std::vector<std::string>& DGUnfitRendererNames()
{
    static const std::vector<std::string> names {
        "NVIDIA GeForce FX 5200 Ultra OpenGL Engine",
        "NVIDIA NV34MAP OpenGL Engine",
        "Intel GMA 950",
        "Intel GMA 965",
        "Intel GMA X3100",
        "ATI Radeon 9600",
        "ATI Radeon 9800",
        "ATI Radeon X800",
        "ATI Radeon X600",
    };
    return names;
}

std::optional<std::vector<uint32_t>> DGSystemDisplayList::activeDisplayMasks()
{
    gl::Display& display = gl::Display::shared();
    if (!display.available())
        return std::nullopt;
    return display.activeDisplayMasks();
}

std::optional<DGDisplayRenderer> DGSystemDisplayList::rendererForDisplay(uint32_t mask)
{
    const std::array<int, 9> attributes { int(gl::Attr::NoRecovery), int(gl::Attr::Accelerated),
        int(gl::Attr::Window), int(gl::Attr::DisplayMask), int(mask), int(gl::Attr::ColorSize), 32,
        0 };
    fnd::Ref<gl::PixelFormat> format = gl::PixelFormat::choose(attributes);
    if (!format)
        return std::nullopt;
    fnd::Ref<gl::Context> context = gl::Context::create(*format);
    format = nullptr;
    if (!context)
        return std::nullopt;
    // The scope puts this thread's previous context back.
    gl::ScopedCurrent current(*context);
    if (!current.ok())
        return std::nullopt;
    // The result owns its strings, so it outlives the context, which is released on return.
    return DGDisplayRenderer { context->info().name, context->info().extensionString };
}

DGGraphicsCardVerdict DGTestGraphicsCards(DGDisplayList& displays)
{
    DGGraphicsCardVerdict verdict;
    std::optional<std::vector<uint32_t>> masks = displays.activeDisplayMasks();
    if (!masks)
        return verdict; // processor only
    if (masks->size() > kMaxDisplays)
        masks->resize(kMaxDisplays);

    // Only ever turns from true to false, so the order of the displays does not matter. With no
    // masks at all the loop is skipped and it stays true.
    bool fit = true;
    bool walkedAll = true;
    std::set<std::string> collectedNames;
    for (uint32_t mask : *masks) {
        std::optional<DGDisplayRenderer> renderer = displays.rendererForDisplay(mask);
        if (!renderer) {
            fit = false;
            walkedAll = false;
            break;
        }
        // Comes before the extension check, whose continue would otherwise skip it for a card
        // without fragment programs.
        if (needsStraightenWorkaround(renderer->name))
            verdict.jaggyStraightenFix = true;
        if (!hasExtension(renderer->extensions, kFragmentProgramExtension)) {
            fit = false;
            continue;
        }
        collectedNames.insert(renderer->name);
        if (isUnfitRenderer(renderer->name))
            fit = false;
    }
    // A walk cut short has seen only some of the names, so it makes no claim about two cards. Two
    // displays on renderers of the same name count once in the set.
    if (walkedAll && collectedNames.size() >= 2)
        verdict.isDualGpuDualMonitor = true;
    verdict.onlyUseCpuForImageProcessing = !fit;
    return verdict;
}
