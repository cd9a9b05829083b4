// The document's media facts, asset delegates and random transitions, and
// facts read from other threads while the host edits them.

#include "TavoloProducer/catalogues/assets/TPAssetKeys.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetManager.hpp"
#include "TavoloProducer/document/tests/ProducerTestHost.hpp"

#include "testing/Eventually.hpp"

#include "fnd/Array.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Checks what a document answers about media files, library keys and random transitions, first on
// a single thread and then while other threads ask. Media tests store a dictionary from facts()
// under a path and read it back through the document's per-path getters. The last three tests
// start threads that keep asking, wait until answers have come, edit on the test's own thread,
// wait for further answers, and then raise the done flag and join. The asking threads make no
// assertions: they count wrong answers in an atomic that the test compares with zero after the
// join.
fnd::Ref<fnd::Dictionary> facts(int64_t type, double duration)
{
    // Start, stop and volume are fixed at values other than the 0, 0 and 1 expected for an image,
    // so a stored fact that leaked through an image's getter would show. 14.0 - 1.5 gives 12.5,
    // the duration the first test passes.
    return fnd::Dictionary::createMutable({
        { fnd::Value(kTPMetaDataMediaType), fnd::Value(type) },
        { fnd::Value(kTPMetaDataDuration), fnd::Value(duration) },
        { fnd::Value(kTPMetaDataStartTime), fnd::Value(1.5) },
        { fnd::Value(kTPMetaDataStopTime), fnd::Value(14.0) },
        { fnd::Value(kTPMetaDataVolume), fnd::Value(0.25) },
    });
}

// A host delegate that gives the same answer whatever key or size is asked. With answer left empty
// it knows no path, which lets a test tell "delegate without an answer" from "no delegate".
struct KeyDelegate : TPAssetKeyDelegate {
    std::optional<fnd::String> answer;
    // A plain object will do as the image, because the tests compare its address and retain count
    // and never draw it. The delegate keeps the reference; cgImageForAssetKey hands out a bare
    // pointer.
    fnd::Ref<fnd::Object> image = fnd::make<fnd::Object>();
    std::optional<fnd::String> absolutePathForAssetKey(const fnd::String&) override { return answer; }
    std::optional<fnd::String> absolutePathForAssetKey(const fnd::String&, fnd::Size) override { return answer; }
    fnd::Object* cgImageForAssetKey(const fnd::String&, fnd::Size) override { return image.get(); }
};

TEST(DocumentMedia, ImagesAnswerWithoutTheirTimesAndMoviesWithThem)
{
    ProducerTestHost host;
    const fnd::String image("/m/photo.jpg"), movie("/m/clip.mov");
    // Both paths get the same facts except for the type, 2 or 3, so a difference in the answers
    // below can come from the type alone.
    host.doc->setPropertiesForMediaPath(facts(2, 12.5), image);
    host.doc->setPropertiesForMediaPath(facts(3, 12.5), movie);
    EXPECT_EQ(host.doc->startTimeForPath(image), 0);
    EXPECT_EQ(host.doc->stopTimeForPath(image), 0);
    EXPECT_EQ(host.doc->durationForPath(image), 0);
    // An image answers full volume although 0.25 is stored for it.
    EXPECT_EQ(host.doc->volumeForPath(image), 1);
    EXPECT_TRUE(host.doc->isImageAtPath(image));
    EXPECT_EQ(host.doc->durationForPath(movie), 12.5);
    EXPECT_EQ(host.doc->startTimeForPath(movie), 1.5);
    EXPECT_EQ(host.doc->volumeForPath(movie), 0.25);
    EXPECT_TRUE(host.doc->isMovieAtPath(movie));
    host.doc->removePropertiesForMediaPath(movie);
    EXPECT_EQ(host.doc->propertiesForMediaPath(movie), nullptr);
}

TEST(DocumentMedia, MediaPropertiesIsACopy)
{
    ProducerTestHost host;
    host.doc->setPropertiesForMediaPath(facts(3, 1), fnd::String("/m/a.mov"));
    auto copy = host.doc->mediaProperties();
    // Edits the dictionary that was handed out; the document's own entry has to survive this.
    copy->removeObjectForKey(fnd::Value("/m/a.mov"));
    EXPECT_NE(host.doc->propertiesForMediaPath(fnd::String("/m/a.mov")), nullptr);
}

TEST(DocumentMedia, KeysGoThroughTheHostsDelegate)
{
    ProducerTestHost host;
    const fnd::String key("pixora://ABC");
    // With no delegate set, a key resolves to itself and there is no image.
    EXPECT_EQ(*host.doc->absolutePathForAssetPath(key), key);
    EXPECT_EQ(host.doc->retainedCGImageForAssetPath(key, { 10, 10 }), nullptr);
    auto delegate = fnd::make<KeyDelegate>();
    host.doc->setAssetKeyDelegate(delegate);
    // The montage asks the document, not the host's delegate, so the document stays in between and
    // can fall back to the key.
    EXPECT_EQ(host.doc->montage()->assetPathDelegate(), static_cast<TCAssetPathDelegate*>(host.doc.get()));
    // The delegate is set but has no answer yet, so the key still stands for itself.
    EXPECT_EQ(*host.doc->absolutePathForAssetPath(key), key);
    delegate->answer = fnd::String("/lib/ABC.jpg");
    EXPECT_EQ(*host.doc->absolutePathForAssetPath(key, { 5, 5 }), fnd::String("/lib/ABC.jpg"));
    // Taken after the delegate is in place, so that the reference made by the next call is the one
    // difference.
    const int32_t before = delegate->image->retainCount();
    {
        // The returned reference adds one to the count and gives it back when this scope closes,
        // which the check after the scope proves.
        auto image = host.doc->retainedCGImageForAssetPath(key, { 10, 10 });
        EXPECT_EQ(image.get(), delegate->image.get());
        EXPECT_EQ(delegate->image->retainCount(), before + 1);
    }
    EXPECT_EQ(delegate->image->retainCount(), before);
}

TEST(DocumentMedia, FactsSeedTheAssetCacheOnlyWithoutAKeyDelegate)
{
    ProducerTestHost host;
    // The asset manager is shared by the tests in this process, so these two paths must stay
    // unique to this test. An entry left by another test under the second path would break the
    // EXPECT_FALSE below.
    const fnd::String plain("/m/seeded-by-the-document.jpg"), keyed("/m/kept-by-the-host.jpg");
    host.doc->setPropertiesForMediaPath(facts(2, 0), plain);
    EXPECT_TRUE(TPAssetManager::sharedManager()->entryForPath(plain));
    host.doc->setAssetKeyDelegate(fnd::make<KeyDelegate>());
    host.doc->setPropertiesForMediaPath(facts(2, 0), keyed);
    EXPECT_FALSE(TPAssetManager::sharedManager()->entryForPath(keyed));
    // The facts are still stored in the document; it is the shared cache that is left alone.
    EXPECT_TRUE(host.doc->propertiesForMediaPath(keyed));
}

TEST(DocumentMedia, RandomTransitionsAreOrganizedByTransition)
{
    ProducerTestHost host;
    EXPECT_FALSE(host.doc->descriptionForRandomTransitionPresetID(fnd::String("x")).hasValue());
    // The part before the slash names the group. A/p1 and A/p2 share one inner array, while B,
    // alone and without a preset, becomes the plain string B/Default, so three entries give two
    // ids.
    host.doc->setDocumentAttribute(fnd::Value(fnd::Ref<fnd::Object>(fnd::Array::create({ fnd::Value("A/p1"), fnd::Value("A/p2"), fnd::Value("B") }))),
        kTPDocumentRandomTransitionList);
    auto table = host.doc->descriptionForRandomTransitionPresetID(fnd::String("x")).as<fnd::Dictionary>();
    ASSERT_TRUE(table);
    auto ids = table->objectForKey(fnd::Value("transitionPresetIDs")).as<fnd::Array>();
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->count(), 2u);
    auto group = ids->objectAtIndex(0).as<fnd::Array>();
    ASSERT_TRUE(group);
    EXPECT_EQ(group->objectAtIndex(0).stringValue(), fnd::String("A/p1"));
    EXPECT_EQ(group->objectAtIndex(1).stringValue(), fnd::String("A/p2"));
    EXPECT_EQ(ids->objectAtIndex(1).stringValue(), fnd::String("B/Default"));

    // An empty list offers nothing to draw from: none, the renderer's own.
    host.doc->setDocumentAttribute(fnd::Value(fnd::Ref<fnd::Object>(fnd::Array::create())), kTPDocumentRandomTransitionList);
    EXPECT_FALSE(host.doc->descriptionForRandomTransitionPresetID(fnd::String("x")).hasValue());
    // Setting an empty value takes the list away altogether, unlike the empty array above.
    host.doc->setDocumentAttribute(fnd::Value(), kTPDocumentRandomTransitionList);
    EXPECT_FALSE(host.doc->organizedRandomTransitions().hasValue());
}

// The renderer and the exporter ask from their own threads; each reader has
// read before the host starts and again after it ends, so the edits overlap.
TEST(DocumentMedia, FactsAreReadFromOtherThreadsWhileTheHostEditsThem)
{
    ProducerTestHost host;
    TPDocument& doc = *host.doc;
    const fnd::String path("/m/clip.mov");
    doc.setPropertiesForMediaPath(facts(3, 1), path);
    std::atomic<bool> done { false };
    std::atomic<int> wrong { 0 }, reads { 0 };
    // Captures the test's locals by reference, so both threads must be joined before the test
    // returns.
    auto reader = [&] {
        auto model = doc.montage()->videoAssetForFileAtPath(path);
        while (!done.load()) {
            const double duration = doc.durationForPath(path);
            // The edits write durations 1 + i for i from 0 to 199, that is 1 to 200, and 2 through
            // the whole table. A value outside that range, such as 0, means a reader found no
            // facts.
            if (duration < 1 || duration > 200)
                ++wrong;
            // Each dictionary the host writes has start time 1.5, so another value would come from
            // a missing entry.
            if (doc.startTimeForAsset(model.get()) != 1.5)
                ++wrong;
            // Both kinds of edit leave this path in the table, so a reader must not catch a moment
            // without it.
            if (!doc.mediaProperties()->objectForKey(fnd::Value(path)).hasValue())
                ++wrong;
            ++reads;
        }
    };
    std::thread first(reader), second(reader);
    ASSERT_TRUE(lumtest::eventually([&] { return reads.load() >= 2; }));
    for (int i = 0; i < 200; ++i) {
        // Alternates an update of one path with a replacement of the whole table, so readers meet
        // both.
        doc.setPropertiesForMediaPath(facts(3, 1 + i), path);
        doc.setMediaProperties(fnd::Dictionary::createMutable({ { fnd::Value(path), fnd::Value(fnd::Ref<fnd::Object>(facts(3, 2))) } }));
    }
    // Asking for reads beyond this mark shows that the readers still get through after the edits.
    const int before = reads.load();
    EXPECT_TRUE(lumtest::eventually([&] { return reads.load() >= before + 2; }));
    done = true;
    first.join();
    second.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The renderer asks for random transitions on its thread while the host sets
// and removes the list and writes other attributes: it gets none or a table
// it can draw from, and never reads the attributes being written.
TEST(DocumentMedia, RandomTransitionsAreAskedFromTheRenderersThread)
{
    ProducerTestHost host;
    TPDocument& doc = *host.doc;
    std::atomic<bool> done { false };
    std::atomic<int> wrong { 0 }, asks { 0 };
    std::thread renderer([&] {
        while (!done.load()) {
            fnd::Value answer = doc.descriptionForRandomTransitionPresetID(fnd::String("Random"));
            // No answer is fine, since the list is absent or empty part of the time. An answer
            // that does come must hold at least one id.
            if (answer.hasValue()) {
                auto table = answer.as<fnd::Dictionary>();
                auto ids = table ? table->objectForKey(fnd::Value("transitionPresetIDs")).as<fnd::Array>() : nullptr;
                if (!ids || ids->count() == 0)
                    ++wrong;
            }
            ++asks;
        }
    });
    ASSERT_TRUE(lumtest::eventually([&] { return asks.load() > 0; }));
    const auto list = fnd::Value(fnd::Ref<fnd::Object>(fnd::Array::create({ fnd::Value("A/p1"), fnd::Value("B") })));
    const auto empty = fnd::Value(fnd::Ref<fnd::Object>(fnd::Array::create()));
    for (int i = 0; i < 200; ++i) {
        // Rounds 2, 5, 8 and so on set the empty list, the others a list with two groups; each
        // round ends by removing it.
        doc.setDocumentAttribute(i % 3 == 2 ? empty : list, kTPDocumentRandomTransitionList);
        // Writes an unrelated attribute between setting and removing the list, so the renderer's
        // question also overlaps with that.
        doc.setDocumentAttribute(fnd::Value(int64_t { i }), kTPDocumentTimingMode);
        doc.setDocumentAttribute(fnd::Value(), kTPDocumentRandomTransitionList);
    }
    const int before = asks.load();
    EXPECT_TRUE(lumtest::eventually([&] { return asks.load() > before; }));
    done = true;
    renderer.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The model resolves library keys on the renderer's threads too, while the
// host may replace its key delegate: each answer comes whole from one
// delegate or from none.
TEST(DocumentMedia, KeysResolveOnOtherThreadsWhileTheHostReplacesItsDelegate)
{
    ProducerTestHost host;
    TPDocument& doc = *host.doc;
    const fnd::String key("lumetra://K");
    // Each delegate has its own path and its own image object, so an answer can be traced to the
    // one that gave it.
    auto one = fnd::make<KeyDelegate>(), two = fnd::make<KeyDelegate>();
    one->answer = fnd::String("/lib/one.jpg");
    two->answer = fnd::String("/lib/two.jpg");
    std::atomic<bool> done { false };
    std::atomic<int> wrong { 0 }, asks { 0 };
    std::thread renderer([&] {
        while (!done.load()) {
            const auto path = doc.absolutePathForAssetPath(key, { 4, 4 });
            // The key itself is a right answer while no delegate is set.
            if (!path || (*path != key && *path != *one->answer && *path != *two->answer))
                ++wrong;
            auto image = doc.retainedCGImageForAssetPath(key, { 4, 4 });
            // Path and image are asked in separate calls and the delegate may change in between,
            // so each is checked alone and not as a pair.
            if (image && image != one->image && image != two->image)
                ++wrong;
            ++asks;
        }
    });
    ASSERT_TRUE(lumtest::eventually([&] { return asks.load() > 0; }));
    // Goes round one, two and none, so a question can meet a replaced delegate as well as a
    // removed one.
    for (int i = 0; i < 300; ++i)
        doc.setAssetKeyDelegate(i % 3 == 0 ? one : i % 3 == 1 ? two : nullptr);
    const int before = asks.load();
    EXPECT_TRUE(lumtest::eventually([&] { return asks.load() > before; }));
    done = true;
    renderer.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
