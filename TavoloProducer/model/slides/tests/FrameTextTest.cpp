// Frames written into their slide's model slide, and texts held to their
// slot's largest font size.

#include "TavoloProducer/document/document/TPProducerArchiveClasses.hpp"
#include "TavoloProducer/model/frames/TPFrame.hpp"
#include "TavoloProducer/model/slides/tests/SlideLibraryFixture.hpp"
#include "appkit/Font.hpp"
#include "appkit/TextAttributes.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"

#include <gtest/gtest.h>

using namespace slidetest;

namespace {

// Fetches the table of frame values the slide's model holds, the place where a frame writes
// itself. The result can be null when the model has no table, and callers here dereference it
// directly, so use it only on slides that have been given a frame.
fnd::Ref<Dictionary> modelPatch(const TPSlide& slide)
{
    return slide.modelSlide()
        ->frameAttributeForKey(String(kTCFrameAttributeQCPatchAttributesKey))
        .asDictionary();
}

} // namespace

// Follows one frame from its defaults through a first slide, a preset change, a move to a second
// slide and an archive. The frame itself keeps the values, while the slide's model holds what was
// last written to it, so the two can differ for a while.
TEST_F(SlideLibrary, FramesWriteThemselvesIntoTheSlide)
{
    auto bare = fnd::make<TPFrame>();
    EXPECT_EQ(bare->presetID().str(), "Default");
    EXPECT_FALSE(bare->frameID());
    EXPECT_EQ(bare->frameAttributes()->count(), 0u);
    // Creating a frame by ID already loads the "Default" preset, so width 4 is there before any
    // slide is involved.
    auto frame = TPFrame::frameWithFrameID(String("Thin"));
    EXPECT_EQ(frame->presetID().str(), "Default");
    EXPECT_EQ(frame->frameAttributeForKey(String("width")).integerValue(), 4);

    ProducerTestHost host;
    // The null path leaves the middle slot empty but still makes a slide for it, so index 2 is the
    // third slot. That slot alone has a "glidezoomType" in the fixture, which is where the "Crop
    // to Fit" sizing mode comes from.
    auto effect = boundShow(host, { "/p/a.jpg", nullptr, "/p/c.jpg" });
    auto a = effect->slides()[0], c = effect->slides()[2];
    c->setFrame(frame);
    EXPECT_EQ(c->modelSlide()->frameID()->str(), "Thin");
    EXPECT_EQ(c->modelSlide()
                  ->frameAttributeForKey(String(kTCFrameAttributePresetIDKey))
                  .stringValue()
                  .str(),
        "Default");
    EXPECT_EQ(modelPatch(*c)->objectForKey(Value("width")).integerValue(), 4);
    EXPECT_EQ(modelPatch(*c)->objectForKey(Value("sizingMode")).stringValue().str(), "Crop to Fit");

    host.undo->removeAllActions();
    // Changing the preset empties the slide's table, while the frame itself already answers 9 from
    // "Wide". The width edit that follows fills the table again.
    frame->setPresetID(String("Wide"));
    EXPECT_EQ(modelPatch(*c)->count(), 0u) << "no values for the new preset until the next edit";
    EXPECT_EQ(frame->frameAttributeForKey(String("width")).integerValue(), 9);
    frame->setFrameAttributeForKey(Value(11), String("width"));
    EXPECT_EQ(modelPatch(*c)->objectForKey(Value("width")).integerValue(), 11);
    // The first undo takes back the width, the second the preset.
    host.undo->undo();
    host.undo->undo();
    EXPECT_EQ(frame->presetID().str(), "Default");

    // Moving the frame to another slide is an undoable step of the first.
    host.undo->removeAllActions();
    // A frame belongs to one slide at a time, so giving it to another slide also clears the frame
    // and its ID from the first.
    a->setFrame(frame);
    EXPECT_EQ(c->frame(), nullptr);
    EXPECT_FALSE(c->modelSlide()->frameID());
    EXPECT_EQ(a->frame(), frame);
    EXPECT_EQ(frame->parentSlide(), a.get());
    EXPECT_FALSE(modelPatch(*a)->objectForKey(Value("sizingMode")).hasValue())
        << "a slide without a sizing mode";
    a->setFrame(frame);
    EXPECT_EQ(a->frame(), frame) << "re-attaching keeps it";

    // The frame is archived while attached to a slide, yet the link to that slide is not carried
    // along: the frame read back has no parent. The other values are compared with the frame's
    // present state, not with fixed numbers.
    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(Value(frame));
    auto read = fnd::KeyedUnarchiver::unarchive(*data, TPProducerArchiveClasses()).as<TPFrame>();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->frameID()->str(), "Thin");
    EXPECT_EQ(read->presetID().str(), frame->presetID().str());
    EXPECT_EQ(read->frameAttributeForKey(String("width")).integerValue(),
        frame->frameAttributeForKey(String("width")).integerValue());
    EXPECT_EQ(read->parentSlide(), nullptr);
}

namespace {

// Builds a string with one font run for each size. Every run is the two letters "ab", so run i
// starts at character 2 * i, and sizesOf depends on that.
fnd::Ref<fnd::AttributedString> runsOfSizes(std::initializer_list<double> sizes)
{
    auto string = fnd::AttributedString::createMutable();
    for (double size : sizes) {
        auto font = appkit::Font::fontWithName("DejaVu Sans", size);
        EXPECT_NE(font, nullptr) << "the packaged DejaVu Sans";
        string->appendAttributedString(*fnd::AttributedString::create(String("ab"),
            Dictionary::create({ { Value(String(appkit::NSFontAttributeName)), Value(font) } })));
    }
    // Hands out a copy instead of the mutable string used for building, so later appends cannot
    // reach the text under test.
    return fnd::dynamicRefCast<fnd::AttributedString>(string->copy());
}

// Reads the font size at every second character, matching the runs built by runsOfSizes: three
// runs make six characters, read at 0, 2 and 4. Each of these positions must carry a font, because
// the result is dereferenced.
std::vector<double> sizesOf(const fnd::AttributedString& string)
{
    std::vector<double> sizes;
    for (size_t at = 0; at < string.length(); at += 2)
        sizes.push_back(string.attributeAtIndex(String(appkit::NSFontAttributeName), at)
                            .as<appkit::Font>()
                            ->pointSize());
    return sizes;
}

} // namespace

// The limit comes from the text's slot in the effect, so the same text is tried detached, in slot
// 0 with a limit of 36, and a second text in slot 1 without one.
TEST_F(SlideLibrary, TextsKeepToTheSlotsLargestFont)
{
    auto text = TPText::textWithAttributedString(runsOfSizes({ 24, 48, 36 }));
    EXPECT_EQ(sizesOf(*text->attributedString()), (std::vector<double> { 24, 48, 36 }))
        << "detached: no limit";

    ProducerTestHost host;
    auto effect = boundShow(host);
    // boundShow fills the effect with default texts; removing them makes the added text the first
    // and puts it under the limit of slot 0.
    effect->removeAllTexts();
    effect->addText(text);
    // The limit works run by run: 48 drops to 36, while 24 and 36 stay as they are.
    EXPECT_EQ(sizesOf(*text->attributedString()), (std::vector<double> { 24, 36, 36 }));
    EXPECT_EQ(sizesOf(*text->modelText()->attributedString()), (std::vector<double> { 24, 36, 36 }))
        << "the model gets the limited string";

    host.undo->removeAllActions();
    auto again = runsOfSizes({ 60 });
    text->setAttributedString(again);
    EXPECT_EQ(sizesOf(*text->attributedString()), (std::vector<double> { 36 }));
    const auto held = text->attributedString();
    // Setting the identical string must keep the object and still record a step, so two undos are
    // needed to get back to the three-run string.
    text->setAttributedString(held);
    EXPECT_EQ(text->attributedString(), held) << "the same string set twice: one string";
    host.undo->undo();
    host.undo->undo();
    EXPECT_FALSE(host.undo->canUndo()) << "and two undo steps";
    EXPECT_EQ(sizesOf(*text->attributedString()), (std::vector<double> { 24, 36, 36 }))
        << "undo runs the limit again";

    // The second slot has no limit; a detached text answers index -1.
    auto free = TPText::textWithAttributedString(runsOfSizes({ 72 }));
    EXPECT_EQ(free->index(), -1);
    // The settings for the second slot are an empty dictionary with no "maxFontSize", so 72 passes
    // through.
    effect->addText(free);
    EXPECT_EQ(sizesOf(*free->attributedString()), (std::vector<double> { 72 }));
}

// Needs no catalogues or document, so it is a plain test without the fixture. A missing string
// must come back as null, not as an empty string.
TEST(Text, ATextWithoutAStringArchives)
{
    auto text = fnd::make<TPText>();
    fnd::Ref<fnd::Error> error;
    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(Value(text), &error);
    ASSERT_NE(data, nullptr);
    auto read = fnd::KeyedUnarchiver::unarchive(*data, TPProducerArchiveClasses()).as<TPText>();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->attributedString(), nullptr);
}
