// The checks of the export service's replies: only replies of the promised
// kinds and sizes are taken (10 bytes of 'nclc', an RGB profile the colour
// library reads, settings that parse, a frame rate that is a number in
// range); anything else, or a reply that was not delivered or carries an
// error, is refused, which sends the run down the in-process road.

#include "TavoloExporter/Source/Exporter/service/TEServiceReplies.hpp"

#include "cg/ColorSpace.hpp"
#include "fnd/Dictionary.hpp"
#include "media/ExportSettings.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Wraps a run of bytes as a data value, the form in which profiles, colour information and
// settings travel in a reply.
fnd::Value bytes(std::vector<uint8_t> b) { return fnd::Value(fnd::Data::create(b.data(), b.size())); }

// The run is made by the extension's own bytes(), so the tests spoil a well-formed one instead of
// spelling it out. The type code comes first, which is why overwriting byte 0 further down gives
// another type.
std::vector<uint8_t> nclc(uint16_t primaries = 1, uint16_t transfer = 1, uint16_t matrix = 1)
{
    NCLCColorInfoImageDescriptionExtension info { media::fourCC("nclc"), primaries, transfer, matrix };
    const auto b = info.bytes();
    return { b.begin(), b.end() };
}

// Starts from a delivered reply with no error set; a test that wants a failed one changes that
// single field afterwards.
ipc::Reply reply(fnd::Value result, std::vector<fnd::Value> out = {})
{
    ipc::Reply r;
    r.delivered = true;
    r.result = std::move(result);
    r.out = std::move(out);
    return r;
}

fnd::Value srgbProfile()
{
    return fnd::Value(cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB)->copyICCData());
}

} // namespace

TEST(ServiceReplies, TheColourProbeTakesTenBytesOfNclcAndAnRGBProfile)
{
    // The out values are read by position: the profile, then the colour information. The third is
    // empty here but has to be there, as the row with two out values shows.
    const auto good = te::probeFromReply(reply(fnd::Value(true), { srgbProfile(), bytes(nclc(1, 1, 1)), fnd::Value() }));
    ASSERT_TRUE(good);
    EXPECT_TRUE(good->written);
    ASSERT_TRUE(good->colorSpace);
    EXPECT_EQ(good->colorInfo.primaries, 1);
    // Without a profile the colour information alone is taken.
    const auto bare = te::probeFromReply(reply(fnd::Value(true), { fnd::Value(), bytes(nclc(9, 16, 9)), fnd::Value() }));
    ASSERT_TRUE(bare);
    // A null colour space inside an accepted probe means that no profile came; a refused reply
    // gives no probe at all.
    EXPECT_FALSE(bare->colorSpace);
    EXPECT_EQ(bare->colorInfo.transferFunction, 16);
    // A probe that wrote nothing is an answer too.
    const auto none = te::probeFromReply(reply(fnd::Value(false), { fnd::Value(), fnd::Value(), fnd::Value() }));
    // With a false result the missing colour information is accepted; the same three empty values
    // after a true result are refused below as "no information".
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->written);

    // Three copies of a valid run, each broken in one way: 10 - 1 = 9 bytes, 10 + 1 = 11 bytes,
    // and 10 bytes whose type code is changed.
    auto nine = nclc(), eleven = nclc(), otherType = nclc();
    nine.pop_back();
    eleven.push_back(0);
    otherType[0] = 'x';
    // Each row departs from an accepted reply in one respect, so a failure points to one check.
    // The string row has ten characters (4 + 6) and begins with the right letters, so its kind
    // alone must get it refused; the grey profile is a real ICC profile, but not of an RGB space.
    const struct {
        const char* what;
        ipc::Reply reply;
    } refused[] = {
        { "nine bytes", reply(fnd::Value(true), { fnd::Value(), bytes(nine), fnd::Value() }) },
        { "eleven bytes", reply(fnd::Value(true), { fnd::Value(), bytes(eleven), fnd::Value() }) },
        { "another type", reply(fnd::Value(true), { fnd::Value(), bytes(otherType), fnd::Value() }) },
        { "no information", reply(fnd::Value(true), { fnd::Value(), fnd::Value(), fnd::Value() }) },
        { "a string for it", reply(fnd::Value(true), { fnd::Value(), fnd::Value("nclc000000"), fnd::Value() }) },
        { "a profile that does not read", reply(fnd::Value(true), { bytes({ 1, 2, 3, 4 }), bytes(nclc()), fnd::Value() }) },
        { "a grey profile",
            reply(fnd::Value(true),
                { fnd::Value(cg::ColorSpace::createWithName(cg::kCGColorSpaceGenericGray)->copyICCData()), bytes(nclc()),
                    fnd::Value() }) },
        { "a result that is no boolean", reply(fnd::Value(1), { fnd::Value(), bytes(nclc()), fnd::Value() }) },
        { "too few out values", reply(fnd::Value(true), { fnd::Value(), bytes(nclc()) }) },
    };
    for (const auto& c : refused)
        EXPECT_FALSE(te::probeFromReply(c.reply)) << c.what;
    // The contents would be accepted as they stand, so the refusal can only come from the delivery
    // flag.
    auto undelivered = reply(fnd::Value(true), { fnd::Value(), bytes(nclc()), fnd::Value() });
    undelivered.delivered = false;
    EXPECT_FALSE(te::probeFromReply(undelivered));
    // Result and out values stay valid beside the error: an error outweighs whatever came with it.
    auto failed = reply(fnd::Value(true), { fnd::Value(), bytes(nclc()), fnd::Value() });
    failed.error = ipc::RemoteError { fnd::String("NSInvalidArgumentException"), fnd::String("no") };
    EXPECT_FALSE(te::probeFromReply(failed));
    EXPECT_FALSE(te::doneFromReply(failed));
    EXPECT_FALSE(te::doneFromReply(undelivered));
    // A call that promises no value needs only delivery without an error; the empty result is
    // enough.
    EXPECT_TRUE(te::doneFromReply(reply(fnd::Value())));
}

TEST(ServiceReplies, SettingsMustParseAndAnAnalysisHoldARateInRange)
{
    media::ExportSettings thirty;
    thirty.frameRate = 30;
    const auto parsed = te::settingsFromReply(reply(bytes(thirty.toBytes())), "test");
    // Two levels are tested: the outer value says whether the reply was acceptable, the inner one
    // whether it holds settings. Code that reads the settings has to check both.
    ASSERT_TRUE(parsed);
    ASSERT_TRUE(*parsed);
    const auto nil = te::settingsFromReply(reply(fnd::Value()), "test");
    ASSERT_TRUE(nil);
    EXPECT_FALSE(*nil) << "no settings built is an answer";
    EXPECT_FALSE(te::settingsFromReply(reply(bytes({ 1, 2, 3, 4, 5 })), "test"));
    EXPECT_FALSE(te::settingsFromReply(reply(fnd::Value("settings")), "test"));

    const auto options = fnd::Value(fnd::Dictionary::create());
    const auto analysis = te::analysisFromReply(reply(fnd::Value(), { fnd::Value(25.0), options, fnd::Value() }));
    ASSERT_TRUE(analysis);
    EXPECT_EQ(analysis->frameRate, 25.0);
    // The first three rates are numbers but unusable; NAN compares false with everything, so a
    // test such as "rate < lowest" alone would let it through. Then come a rate sent as a string,
    // options that are no dictionary, and a list without its third value, although an empty third
    // value was accepted above.
    const std::vector<fnd::Value> badOuts[] = {
        { fnd::Value(NAN), options, options },
        { fnd::Value(-1.0), options, options },
        { fnd::Value(1e9), options, options },
        { fnd::Value("30"), options, options },
        { fnd::Value(30.0), fnd::Value("options"), options },
        { fnd::Value(30.0), options },
    };
    for (const auto& out : badOuts)
        EXPECT_FALSE(te::analysisFromReply(reply(fnd::Value(), out)));
}
