// The adjustment description: defaults, copies, searches, derived
// descriptions, notices, the text forms, and the compact text that keys
// proxy images (no two different stacks share one).

#include "fixtures/OperationTestKinds.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/keys/DGProxyKey.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using opstest::GeometryOperation;
using opstest::makeGeometry;
using opstest::RecordingDelegate;
using opstest::ScalarOperation;

namespace {

// Enabling is explicit because a disabled operation adds nothing to the compact text. The label
// stays fixed unless a test passes one, so two stacks built with different amounts differ in the
// amount alone.
fnd::Ref<ScalarOperation> enabledScalar(double amount, const char* label = "plain")
{
    auto op = fnd::make<ScalarOperation>();
    op->setEnabled(true);
    op->setAmount(amount);
    op->setLabel(label);
    return op;
}

// Returning the vector by value lets a range-for loop over the call directly, since the loop keeps
// the temporary alive until it ends.
std::vector<fnd::Ref<DGOperation>> stackOf(std::initializer_list<fnd::Ref<DGOperation>> ops)
{
    return ops;
}

} // namespace

TEST(Description, FreshDescriptionDefaults)
{
    fnd::Ref<DGDescription> d = DGDescription::create();
    EXPECT_EQ(d->operationCount(), 0u);
    EXPECT_EQ(d->rotation(), 0u);
    EXPECT_EQ(d->renderPipelineVersion(), 3);
    EXPECT_TRUE(d->preserveHueGamut());
    EXPECT_FALSE(d->blackPointCompensation());
    EXPECT_EQ(d->colorRenderingIntent(), 0);
    EXPECT_EQ(d->colorSpaceName(), "");
    // Version 3, hue gamut 1 and black point 0 are followed by the colour space name and the
    // intent letter D. The empty name still keeps its place between two commas, so later fields do
    // not shift.
    EXPECT_EQ(d->concatenatedOperationDataAsString(), "0,3,1,0,,D");
    // An index past the end yields an empty reference, here index 0 of an empty stack, so callers
    // must test the result before using it.
    EXPECT_FALSE(d->operationAtIndex(0));
    EXPECT_EQ(d->firstIndexOfOperationWithIdentifier("KMCropOperation"), kDGNotFoundIndex);
    EXPECT_FALSE(d->isForRawImage());
}

// An operation holds one back pointer to its description, so two descriptions cannot share it.
// Both createWithOperations and copyDescription therefore clone the operations, unlike
// addOperation, which stores the object it is given.
TEST(Description, InitWithOperationsStoresCopiesPointingAtIt)
{
    auto a = enabledScalar(0.1);
    auto b = enabledScalar(0.2);
    fnd::Ref<DGDescription> d = DGDescription::createWithOperations(stackOf({ a, b }));
    ASSERT_EQ(d->operationCount(), 2u);
    EXPECT_NE(d->operationAtIndex(0).get(), a.get());
    // The caller's operation stays unattached, because the back pointer was set on the clone.
    EXPECT_EQ(a->renderDescription(), nullptr);

    fnd::Ref<DGDescription> copied = d->copyDescription();
    ASSERT_EQ(copied->operationCount(), 2u);
    for (uint64_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        fnd::Ref<DGOperation> op = copied->operationAtIndex(i);
        EXPECT_NE(op.get(), d->operationAtIndex(i).get());
        // The clone must point at the copy. If it kept the source's back pointer, a change made in
        // the copy would be reported to the source.
        EXPECT_EQ(op->renderDescription(), copied.get());
        EXPECT_EQ(op->descriptionIndex(), static_cast<int32_t>(i));
        EXPECT_EQ(d->operationAtIndex(i)->renderDescription(), d.get());
    }
    // The compact text holds no addresses, so equal texts show that settings and values came
    // across even though the objects differ.
    EXPECT_EQ(copied->concatenatedOperationDataAsString(), d->concatenatedOperationDataAsString());
    EXPECT_FALSE(copied->isKindOfClass(DGMutableDescription::staticClass()));
}

TEST(Description, CopiesCarrySettingsAndTheMutableCopyTheInteractiveIndex)
{
    fnd::Ref<DGMutableDescription> d = DGMutableDescription::create();
    for (double v : { 0.1, 0.2, 0.3 })
        d->addOperation(enabledScalar(v));
    d->setRotation(90);
    d->setRenderPipelineVersion(2);
    // The settings changed here take values away from their defaults, such as version 2 instead of
    // 3, so a copy that skipped one would fall back to the default and fail below.
    d->setPreserveHueGamut(false);
    d->setColorRenderingIntent(3);
    d->setColorSpaceName("Adobe RGB (1998)");
    RecordingDelegate delegate;
    d->setDelegate(&delegate);
    // The call is made on the operation, yet it is the description that ends up knowing its
    // interactive operation: the back pointer links the two.
    d->operationAtIndex(2)->startInteractiveChange();

    fnd::Ref<DGMutableDescription> m = d->mutableCopyDescription();
    ASSERT_TRUE(m->interactiveOperation());
    // What carries over is the position, resolved in the copy's own stack. Index 2 of d becomes
    // index 2 of m, not a pointer into d.
    EXPECT_EQ(m->interactiveOperation().get(), m->operationAtIndex(2).get());
    // The delegate belongs to the source alone, so edits to a copy do not notify it until someone
    // sets one there.
    EXPECT_EQ(m->delegate(), nullptr);
    fnd::Ref<DGDescription> c = d->copyDescription();
    EXPECT_FALSE(c->interactiveOperation());
    // The cast gives both list elements the same pointer type, which the braced list needs to
    // deduce its element type.
    for (DGDescription* copy : { static_cast<DGDescription*>(m.get()), c.get() }) {
        EXPECT_EQ(copy->rotation(), 90u);
        EXPECT_EQ(copy->renderPipelineVersion(), 2);
        EXPECT_FALSE(copy->preserveHueGamut());
        EXPECT_EQ(copy->colorRenderingIntent(), 3);
        EXPECT_EQ(copy->colorSpaceName(), "Adobe RGB (1998)");
    }
    // The delegate was handed over as a plain pointer to a local declared after d. It is destroyed
    // first, so d must let go of it here.
    d->setDelegate(nullptr);
}

// A counted reference can keep an operation alive longer than its description, while the back
// pointer does not keep the description alive. Destruction therefore has to clear that pointer, or
// the later setValue would follow it into freed memory.
TEST(Description, DestroyingItDetachesItsOperations)
{
    fnd::Ref<DGOperation> kept;
    {
        fnd::Ref<DGMutableDescription> d = DGMutableDescription::create();
        d->addOperation(enabledScalar(0.4));
        kept = d->operationAtIndex(0);
        ASSERT_EQ(kept->renderDescription(), d.get());
    }
    EXPECT_EQ(kept->renderDescription(), nullptr);
    kept->setValue(fnd::Value(0.6), "inputAmount"); // no description left to tell
}

TEST(Description, SearchesAndKinds)
{
    auto raw = makeGeometry(kDGGeometryOperationNone);
    // A geometry fixture plays the raw decode. Its geometry type is none, so it makes the stack
    // raw without making isGeometryPresent true.
    raw->rawType = kDGRawOperationDecode;
    raw->kindIdentifier = "KMRawDecodeOperation";
    auto scalarA = enabledScalar(0.1);
    auto scalarB = enabledScalar(0.2);
    fnd::Ref<DGMutableDescription> d = DGMutableDescription::create();
    for (const fnd::Ref<DGOperation>& op : stackOf({ raw, scalarA, scalarB }))
        d->addOperation(op);
    EXPECT_TRUE(d->isForRawImage());
    EXPECT_TRUE(d->containsOperationWithIdentifier(opstest::kScalarIdentifier));
    EXPECT_EQ(d->firstIndexOfOperationWithIdentifier(opstest::kScalarIdentifier), 1);
    // Comparing addresses works because addOperation stores the very object passed in. With the
    // decode at index 0, the scalars sit at 1 and 2, which tells the first match from the last.
    EXPECT_EQ(d->firstOperationWithIdentifier(opstest::kScalarIdentifier).get(), scalarA.get());
    EXPECT_EQ(d->lastOperationWithIdentifier(opstest::kScalarIdentifier).get(), scalarB.get());
    EXPECT_EQ(d->indexOfOperation(scalarB.get()), 2);
    EXPECT_FALSE(d->isGeometryPresent());
    // The decode counts only while enabled; it need not be removed from the stack for the answer
    // to change.
    raw->setEnabled(false);
    EXPECT_FALSE(d->isForRawImage());
    d->addOperation(makeGeometry(kDGGeometryOperationFlip));
    EXPECT_FALSE(d->isGeometryPresent()); // flips do not count
    d->addOperation(makeGeometry(kDGGeometryOperationStraighten));
    EXPECT_TRUE(d->isGeometryPresent());
}

TEST(Description, ProxyDescriptionKeepsTheEnabledCropAndStraighten)
{
    fnd::Ref<DGMutableDescription> d = DGMutableDescription::create();
    auto crop = makeGeometry(kDGGeometryOperationCrop);
    // The disabled crop must be left out, so of the three operations only the straighten reaches
    // the first proxy description.
    crop->setEnabled(false);
    auto straighten = makeGeometry(kDGGeometryOperationStraighten);
    d->addOperation(crop);
    d->addOperation(enabledScalar(0.3));
    d->addOperation(straighten);
    d->setRenderPipelineVersion(1);
    d->setRotation(180);
    fnd::Ref<DGMutableDescription> proxy = d->newProxyRenderDescriptionWithGeometry();
    ASSERT_TRUE(proxy);
    ASSERT_EQ(proxy->operationCount(), 1u);
    EXPECT_EQ(proxy->operationAtIndex(0)->geometryOperationType(), kDGGeometryOperationStraighten);
    EXPECT_EQ(proxy->renderPipelineVersion(), 1);
    // The pipeline version is carried over but the rotation is not: 180 in the source gives 0
    // here.
    EXPECT_EQ(proxy->rotation(), 0u);
    crop->setEnabled(true);
    // The derived description is a separate snapshot, so it is requested again after enabling the
    // crop. It now holds two operations in stack order, with the scalar between them skipped.
    proxy = d->newProxyRenderDescriptionWithGeometry();
    ASSERT_EQ(proxy->operationCount(), 2u);
    EXPECT_EQ(proxy->operationAtIndex(0)->geometryOperationType(), kDGGeometryOperationCrop);

    fnd::Ref<DGMutableDescription> plain = DGMutableDescription::create();
    plain->addOperation(enabledScalar(0.3));
    // Without a crop or straighten the result is an empty reference, not a description with no
    // operations, so callers must check for it.
    EXPECT_FALSE(plain->newProxyRenderDescriptionWithGeometry());
}

TEST(Description, OriginalDescriptionIsTheDefaultRawDecodeRotated)
{
    fnd::Ref<DGMutableDescription> d = DGMutableDescription::create();
    d->setRotation(270);
    d->addOperation(enabledScalar(0.3));
    fnd::Ref<DGMutableDescription> original = d->newOriginalRenderDescription();
    // With no raw decode in the stack the result is still a description, merely an empty one.
    // Unlike the proxy form, it keeps the rotation.
    EXPECT_EQ(original->operationCount(), 0u);
    EXPECT_EQ(original->rotation(), 270u);

    auto raw = makeGeometry(kDGGeometryOperationNone);
    raw->kindIdentifier = "KMRawDecodeOperation";
    raw->rawType = kDGRawOperationDecode;
    // The value 7 differs from the default 0, so the reset in the derived description can be seen.
    raw->setInputValue(7);
    d->addOperation(raw);
    original = d->newOriginalRenderDescription();
    ASSERT_EQ(original->operationCount(), 1u);
    fnd::Ref<DGOperation> decoded = original->operationAtIndex(0);
    // The reset has to happen on a clone; resetting the shared object would wipe the user's decode
    // settings in d.
    EXPECT_NE(decoded.get(), raw.get());
    EXPECT_DOUBLE_EQ(
        decoded->valueForKey("inputValue").doubleValue(), 0.0); // reset to its defaults
    EXPECT_EQ(decoded->renderDescription(), original.get());
}

TEST(Description, ChangeNoticesReachBothDelegatesInOrder)
{
    fnd::Ref<DGMutableDescription> d = DGMutableDescription::create();
    RecordingDelegate delegate;
    auto session = fnd::make<RecordingDelegate>();
    d->setDelegate(&delegate);
    d->setSessionDelegate(session);
    auto op = enabledScalar(0.2);
    d->addOperation(op);
    // Drop whatever the setup recorded, so the lists compared below hold just the four calls that
    // follow.
    delegate.events.clear();
    session->events.clear();

    // A width of 0 makes the rectangle empty even though its height is 10, so it is reported as a
    // plain change. The next call has a real area of 10 by 10 and is reported as a region.
    d->operationChangedForMasterDirtyRect(op.get(), DGMakeRect(0, 0, 0, 10));
    d->operationChangedForMasterDirtyRect(op.get(), DGMakeRect(5, 5, 10, 10));
    d->operationChanged(op.get(), true);
    // This both stores the new rotation and tells the delegates, so the value is checked as well
    // as the notice.
    d->changeRotation(90);
    const std::vector<std::string> expected { "changed", "region", "changed-raw", "rotation" };
    EXPECT_EQ(delegate.events, expected);
    EXPECT_EQ(session->events, expected);
    EXPECT_EQ(d->rotation(), 90u);
    d->setDelegate(nullptr);
}

TEST(Description, TextForms)
{
    fnd::Ref<DGMutableDescription> d = DGMutableDescription::create();
    d->addOperation(enabledScalar(0.5));
    d->setColorRenderingIntent(2);
    const fnd::String text = d->description();
    // The text contains an object address that varies between runs, so the test matches prefixes
    // and fragments instead of the whole string.
    EXPECT_TRUE(text.hasPrefix("DGDescription 0x"));
    EXPECT_TRUE(text.contains(": rot=0, del=0x0, hue=Y, ver=3, bpc=N, intent=R\n"));
    const fnd::String dump = d->descriptionWithPrefix("-");
    EXPECT_TRUE(dump.hasPrefix("-<DGDescription:0x"));
    EXPECT_TRUE(dump.contains(" Operations: 1\n-\t\t0:\n-\t\t<DGOperation:"));
    // The unknown intent 9 falls back to D, the letter of intent 0. Spelling out the first pair
    // gives the braces after it their type.
    for (auto [intent, letter] :
        { std::pair { 0, 'D' }, { 1, 'A' }, { 2, 'R' }, { 3, 'P' }, { 4, 'S' }, { 9, 'D' } })
        EXPECT_EQ(DGDescription::intentLetter(intent), letter);
}

TEST(DescriptionCompactText, EnabledOperationsWithKeyValuePairs)
{
    fnd::Ref<DGMutableDescription> d = DGMutableDescription::create();
    d->setColorSpaceName("sRGB");
    d->setBlackPointCompensation(true);
    d->addOperation(enabledScalar(0.25, "a"));
    auto disabled = enabledScalar(0.75);
    disabled->setEnabled(false);
    d->addOperation(disabled); // contributes nothing
    // After the settings come the operation's class name and its key=value pairs. The image and
    // note were not set and appear as nil, so an absent value still takes a place in the text.
    EXPECT_EQ(d->concatenatedOperationDataAsString(),
        "0,3,1,1,sRGB,D,OpsTestScalarOperation,inputImage=nil,inputAmount=0.25,inputLabel=a,"
        "inputMode=0,"
        "inputNote=nil");
}

// Without separators and escapes these pairs of stacks would share a text.
TEST(DescriptionCompactText, DifferentStacksNeverShareAText)
{
    struct Case {
        const char* label;
        const char* first;
        const char* second;
    };
    // The doubled backslash is C++ spelling for one, so the second case compares the labels x=y
    // and x\=y.
    const Case cases[] = {
        { "comma inside a value", "a,inputMode=1", "a" },
        { "equals sign inside a value", "x=y", "x\\=y" },
        { "missing value versus the text nil", "nil", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fnd::Ref<DGMutableDescription> one = DGMutableDescription::create();
        one->addOperation(enabledScalar(0.5, c.first));
        fnd::Ref<DGMutableDescription> two = DGMutableDescription::create();
        auto op = enabledScalar(0.5, c.second);
        // Wrapping the label in a string_view compares characters; comparing the bare pointers
        // would compare addresses. In this case the first stack merely spells inputMode=1 inside
        // its label while its mode stays 0, and the second really has mode 1.
        if (std::string_view(c.label) == "comma inside a value")
            op->setMode(1);
        // The first stack has no note, which is written as nil, while this one holds a real note
        // with that very text.
        if (std::string_view(c.label) == "missing value versus the text nil")
            op->setNote(fnd::Value("nil"));
        two->addOperation(op);
        if (std::string_view(c.label) == "missing value versus the text nil")
            one->operationAtIndex(0)->setValue(fnd::Value("nil"), "inputLabel");
        EXPECT_NE(
            one->concatenatedOperationDataAsString(), two->concatenatedOperationDataAsString());
    }
}

// Proxy keys compare descriptions through the compact text.
TEST(DescriptionCompactText, ProxyKeysTellStacksApart)
{
    fnd::Ref<DGImageKey> master
        = DGImageKey::createWithExtent(DGMakeRect(0, 0, 400, 300), 0, 6, nullptr);
    ASSERT_TRUE(master);
    // Each call builds a new description, so a and b can be equal only through content, not
    // through a shared pointer. The local reference to the description also ends with the call,
    // and the key must still compare correctly afterwards.
    auto keyFor = [&](double amount) {
        fnd::Ref<DGMutableDescription> d = DGMutableDescription::create();
        d->addOperation(enabledScalar(amount));
        return DGProxyKey::createWithMasterKey(master.get(), DGMakeSize(200, 150), d.get(), 6);
    };
    auto a = keyFor(0.5);
    auto b = keyFor(0.5);
    auto c = keyFor(0.6);
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(a->isEqualToKey(*b));
    EXPECT_FALSE(a->isEqualToKey(*c));
}

// Render threads read a description while its owner changes what the lock
// guards (the interactive operation, a replaced operation, the delegates).
TEST(Description, ReadersOnOtherThreadsWhileGuardedFieldsChange)
{
    fnd::Ref<DGMutableDescription> d = DGMutableDescription::create();
    for (double v : { 0.1, 0.2, 0.3 })
        d->addOperation(enabledScalar(v));
    fnd::Ref<DGMutableDescription> working = d->mutableCopyDescription();
    // The working copy differs from d in one amount, 0.9 in place of 0.2 at index 1.
    working->operationAtIndex(1)->setValue(fnd::Value(0.9), "inputAmount");
    const fnd::String before = d->concatenatedOperationDataAsString();
    // The replacement is tried on a separate copy to learn the resulting text while d stays
    // untouched. Both permitted texts are known before a reader starts.
    const fnd::String after = [&] {
        fnd::Ref<DGMutableDescription> probe = d->mutableCopyDescription();
        probe->updateOperationAtIndexFromDescription(1, *working);
        return probe->concatenatedOperationDataAsString();
    }();
    // The stop flag and the counter are shared between threads without a lock, so they have to be
    // atomic.
    std::atomic<bool> stop { false };
    std::atomic<int> mismatches { 0 };
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const fnd::String text = d->concatenatedOperationDataAsString();
                // A reader may see amounts 0.1, 0.2, 0.3 or 0.1, 0.9, 0.3, depending on timing.
                // Another text would mean it read the stack halfway through a replacement.
                if (text != before && text != after)
                    ++mismatches;
                (void)d->interactiveOperation();
                (void)d->operationAtIndex(2);
                (void)d->sessionDelegate();
            }
        });
    }
    RecordingDelegate delegate;
    for (int i = 0; i < 200; ++i) {
        d->setInteractiveOperation(d->operationAtIndex(i % 3).get());
        d->setDelegate(i % 2 ? &delegate : nullptr);
        d->setSessionDelegate(
            i % 2 ? fnd::Ref<fnd::Object>(fnd::make<RecordingDelegate>()) : nullptr);
        // Odd passes take operation 1 from the working copy. Even passes take it from a copy of d
        // itself, which swaps the object but keeps its value: pass 0 leaves 0.2, pass 1 brings
        // 0.9, and it stays there.
        d->updateOperationAtIndexFromDescription(1, i % 2 ? *working : *d->copyDescription());
    }
    // The readers loop until they see this flag, so joining before setting it would wait forever.
    stop.store(true);
    for (std::thread& reader : readers)
        reader.join();
    // The last pass, i = 199, is odd and leaves the local delegate set, so it has to be cleared
    // before that local is destroyed.
    d->setDelegate(nullptr);
    EXPECT_EQ(mismatches.load(), 0);
}
