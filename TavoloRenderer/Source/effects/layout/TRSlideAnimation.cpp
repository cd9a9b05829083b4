// The layout animators' record, rules and output structure.

#include "TavoloRenderer/Source/effects/layout/TRSlideAnimation.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

namespace {

// Null and empty words both give the terminator character, which no case of the grow and shrink
// rules matches.
char trFirstLetter(const char* word) { return word ? word[0] : '\0'; }

fnd::Value trStartEnd(float start, float end)
{
    return fnd::Value(fnd::Dictionary::create(
        { { fnd::Value("start"), fnd::Value(start) }, { fnd::Value("end"), fnd::Value(end) } }));
}

} // namespace

// A null record is ignored. The values are listed in the order of the struct's fields, so a change
// of that order must be made here too.
extern "C" void slideAnimation(SlideAnimationRecord* r, float width, float height, float xStart, float xEnd,
    float yStart, float yEnd)
{
    if (!r)
        return;
    *r = SlideAnimationRecord { width, width, height, height, xStart, xEnd, yStart, yEnd, 1.0f, 1.0f, 0, 0 };
}

extern "C" void setGrowDirection(const char* direction, SlideAnimationRecord* r)
{
    if (!r)
        return;
    const float w = r->widthEnd, h = r->heightEnd;
    switch (trFirstLetter(direction)) {
    case 'l':
        r->widthStart = 0;
        r->xStart = r->xEnd + w / 2;
        r->xJustification = 1;
        break;
    case 'r':
        r->widthStart = 0;
        r->xStart = r->xEnd - w / 2;
        r->xJustification = 3;
        break;
    case 'u':
        r->heightStart = 0;
        r->yStart = r->yEnd - h / 2;
        r->yJustification = 1;
        break;
    case 'd':
        r->heightStart = 0;
        r->yStart = r->yEnd + h / 2;
        r->yJustification = 3;
        break;
    // Opens from the middle along the longer axis, with the centre unmoved; equal sides open in
    // height.
    case 'c':
        if (h < w) {
            r->widthStart = 0;
            r->xStart = r->xEnd;
            r->xJustification = 2;
        } else {
            r->heightStart = 0;
            r->yStart = r->yEnd;
            r->yJustification = 2;
        }
        break;
    default:
        break;
    }
}

// The reverse of growing: the end size becomes 0 and the centre moves onto the edge the word
// names. A "left" shrink of width 0.95 from x 0 ends at x -0.475, with the left edge fixed
// throughout.
extern "C" void setShrinkDirection(const char* direction, SlideAnimationRecord* r)
{
    if (!r)
        return;
    // Taken from the start values, so a slide whose start size is already 0 does not move.
    const float w = r->widthStart, h = r->heightStart;
    switch (trFirstLetter(direction)) {
    case 'l':
        r->widthEnd = 0;
        r->xEnd = r->xEnd - w / 2;
        r->xJustification = 3;
        break;
    case 'r':
        r->widthEnd = 0;
        r->xEnd = r->xEnd + w / 2;
        r->xJustification = 1;
        break;
    // y points up, so adding half the height reaches the top edge.
    case 'u':
        r->heightEnd = 0;
        r->yEnd = r->yEnd + h / 2;
        r->yJustification = 3;
        break;
    case 'd':
        r->heightEnd = 0;
        r->yEnd = r->yEnd - h / 2;
        r->yJustification = 1;
        break;
    default:
        break;
    }
}

namespace trlayout {

const char* exitDirection(std::string_view entry, const SlideAnimationRecord& record)
{
    switch (entry.empty() ? '\0' : entry[0]) {
    case 'l':
        return "down";
    case 'r':
        return "up";
    case 'u':
        return "left";
    case 'd':
        return "right";
    case 'c':
        // Equal sides count as not wider and give "down". A place of 0.65 × 1.1 also leaves
        // "down".
        return record.widthEnd > record.heightEnd ? "up" : "down";
    default:
        // The "n" matches no case of the shrink rule, so the slide keeps its full size.
        return "none";
    }
}

// Left and right columns leave the same way and the middle one the opposite way. The "up" and
// "down" entries have no exit here and give "none".
const char* exitDirectionPPP(std::string_view entry)
{
    switch (entry.empty() ? '\0' : entry[0]) {
    case 'l':
    case 'r':
        return "down";
    case 'c':
        return "up";
    default:
        return "none";
    }
}

// Builds a new dictionary on each call. The key names are what readers of the "slideAnimation"
// output look up, so renaming one changes the patch's interface.
fnd::Ref<qc::Structure> slideAnimationStructure(const SlideAnimationRecord& r)
{
    auto members = fnd::Dictionary::createMutable();
    members->setObject(trStartEnd(r.widthStart, r.widthEnd), fnd::Value("width"));
    members->setObject(trStartEnd(r.heightStart, r.heightEnd), fnd::Value("height"));
    members->setObject(trStartEnd(r.xStart, r.xEnd), fnd::Value("x"));
    members->setObject(trStartEnd(r.yStart, r.yEnd), fnd::Value("y"));
    members->setObject(trStartEnd(r.alphaStart, r.alphaEnd), fnd::Value("alpha"));
    // Widened to 64 bits so that the hold codes are stored as integers, unlike the float pairs
    // above.
    members->setObject(fnd::Value(int64_t(r.xJustification)), fnd::Value("xJustification"));
    members->setObject(fnd::Value(int64_t(r.yJustification)), fnd::Value("yJustification"));
    return qc::Structure::createWithDictionary(*members);
}

} // namespace trlayout
