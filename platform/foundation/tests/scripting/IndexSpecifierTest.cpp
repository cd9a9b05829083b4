// Index specifiers: evaluation through key-value coding on a small object
// tree (a document with layers holding filters), negative indexes, the
// failures (index out of range, unknown key, a key that is not a list, a
// container that is not an object), class descriptions along a chain,
// equality, description and the chain limit.

#include "fnd/ScriptingSpecifier.hpp"

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"

#include <gtest/gtest.h>

/// An element with a to-many key of its own.
class ScriptTestLayer final : public fnd::Object {
    // Goes with the FND_DEFINE_CLASS line below, which ties the class to the function that
    // registers its keys.
    FND_CLASS(ScriptTestLayer, fnd::Object)
    fnd::Ref<fnd::Array> filters() const { return filters_; }
    fnd::String name() const { return name_; }
    // Starts as an empty array, not as null. Layers without filters therefore answer a list of no
    // items, and the "empty list" row below depends on that to fail with InvalidIndex.
    fnd::Ref<fnd::Array> filters_ = fnd::Array::create();
    fnd::String name_;
};

/// The top-level container: "layers" (a list), "title" (text), "numbers".
class ScriptTestDocument final : public fnd::Object {
    FND_CLASS(ScriptTestDocument, fnd::Object)
    fnd::Ref<fnd::Array> layers() const { return layers_; }
    // A key with a value that is not a list, for the failure where an index is applied to text.
    fnd::String title() const { return fnd::String("doc"); }
    // The elements are plain numbers. They can be found by index but cannot be asked for a key,
    // which is what the "container not an object" row needs.
    fnd::Ref<fnd::Array> numbers() const { return fnd::Array::create({ fnd::Value(1), fnd::Value(2) }); }
    // Holds no array until scriptTestMakeDocument() assigns one.
    fnd::Ref<fnd::Array> layers_;
};

namespace {
void scriptTestSetUpLayer(fnd::ClassBuilder<ScriptTestLayer>& c)
{
    // The strings are the keys that specifiers look up. A getter that is not registered here
    // cannot be reached by key, and evaluation then reports UnknownKey.
    c.property("filters", &ScriptTestLayer::filters);
    c.property("name", &ScriptTestLayer::name);
}
void scriptTestSetUpDocument(fnd::ClassBuilder<ScriptTestDocument>& c)
{
    // "pages" must stay out of this list, because a failure case below uses it as the unknown key.
    c.property("layers", &ScriptTestDocument::layers);
    c.property("title", &ScriptTestDocument::title);
    c.property("numbers", &ScriptTestDocument::numbers);
}
} // namespace

FND_DEFINE_CLASS(ScriptTestLayer, scriptTestSetUpLayer)
FND_DEFINE_CLASS(ScriptTestDocument, scriptTestSetUpDocument)

namespace fnd::scripting {

namespace {

/// A document with three layers named L0-L2; layer 1 holds filters "f0", "f1".
Ref<ScriptTestDocument> scriptTestMakeDocument()
{
    auto document = make<ScriptTestDocument>();
    std::vector<Value> layers;
    for (int i = 0; i < 3; ++i) {
        auto layer = make<ScriptTestLayer>();
        layer->name_ = String::format("L%d", i);
        // Only the middle layer gets filters; the other two keep their empty arrays.
        if (i == 1)
            layer->filters_ = Array::create({ Value("f0"), Value("f1") });
        layers.push_back(Value(layer));
    }
    document->layers_ = Array::create(std::move(layers));
    return document;
}

} // namespace

TEST(IndexSpecifier, EvaluatesThroughKeyValueCoding)
{
    Ref<ScriptTestDocument> document = scriptTestMakeDocument();
    // The null container makes the specifier start at the object passed to evaluate(). Indexes are
    // zero-based here, unlike those of list descriptors, so 1 finds the layer named "L1".
    Ref<IndexSpecifier> layer = IndexSpecifier::create("document", nullptr, "layers", 1, "layer");
    ASSERT_TRUE(layer);
    // Preset to a failure, so that the check for None passes only if a successful evaluation
    // writes it.
    SpecifierError error = SpecifierError::Internal;
    Value found = layer->evaluate(*document, &error);
    EXPECT_EQ(error, SpecifierError::None);
    ASSERT_TRUE(found.as<ScriptTestLayer>());
    EXPECT_EQ(found.as<ScriptTestLayer>()->name(), "L1");

    // A child names its parent's key class as its container class.
    Ref<IndexSpecifier> filter = IndexSpecifier::create(layer->keyClassDescription(), layer, "filters", 1, "filter");
    // The container class is "layer" because that was the key class given to the parent as its
    // last argument.
    EXPECT_EQ(filter->containerClassDescription(), "layer");
    EXPECT_EQ(filter->containerSpecifier().get(), layer.get());
    // The parent is resolved first: layers[1] of the document is L1, and filters[1] of that layer
    // is "f1".
    EXPECT_EQ(filter->evaluate(*document, &error).asString(), "f1");
    EXPECT_EQ(error, SpecifierError::None);

    // Negative indexes count from the end.
    EXPECT_EQ(IndexSpecifier::create("document", nullptr, "layers", -1)->evaluate(*document).as<ScriptTestLayer>()->name(),
        "L2");
    // The count is added to a negative index: -2 + 2 gives 0 and so "f0", just as -1 + 3 gives
    // layer 2 above. Both calls leave out the error argument, which is optional.
    EXPECT_EQ(IndexSpecifier::create("layer", layer, "filters", -2)->evaluate(*document).asString(), "f0");
}

TEST(IndexSpecifier, FailuresAnswerNilAndTheReason)
{
    Ref<ScriptTestDocument> document = scriptTestMakeDocument();
    Ref<IndexSpecifier> layer0 = IndexSpecifier::create("document", nullptr, "layers", 0, "layer");
    // With three layers, 3 is the first index past the end, and -4 + 3 = -1 is the first before
    // the start. Adding the count to the most negative index still leaves it far below zero. The
    // last row fails at layers[9], so the reason comes from there and "filters" does not matter.
    const struct {
        const char* label;
        Ref<IndexSpecifier> specifier;
        SpecifierError reason;
    } cases[] = {
        { "past the end", IndexSpecifier::create("document", nullptr, "layers", 3), SpecifierError::InvalidIndex },
        { "before the start", IndexSpecifier::create("document", nullptr, "layers", -4), SpecifierError::InvalidIndex },
        { "huge", IndexSpecifier::create("document", nullptr, "layers", INT64_MAX), SpecifierError::InvalidIndex },
        { "most negative", IndexSpecifier::create("document", nullptr, "layers", INT64_MIN + 1),
            SpecifierError::InvalidIndex },
        { "empty list", IndexSpecifier::create("layer", layer0, "filters", 0), SpecifierError::InvalidIndex },
        { "unknown key", IndexSpecifier::create("document", nullptr, "pages", 0), SpecifierError::UnknownKey },
        { "not a list", IndexSpecifier::create("document", nullptr, "title", 0),
            SpecifierError::OperationNotSupportedForKey },
        { "container not an object",
            IndexSpecifier::create("number", IndexSpecifier::create("document", nullptr, "numbers", 0), "digits", 0),
            SpecifierError::ContainerSpecifier },
        // A failing container stops the chain with its own reason.
        { "failing container", IndexSpecifier::create("layer", IndexSpecifier::create("document", nullptr, "layers", 9), "filters", 0),
            SpecifierError::InvalidIndex },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(c.specifier);
        // Reset for each row to None, which no row expects, so a failure that sets no reason is
        // noticed.
        SpecifierError error = SpecifierError::None;
        EXPECT_TRUE(c.specifier->evaluate(*document, &error).isNil());
        EXPECT_EQ(error, c.reason);
    }
}

TEST(IndexSpecifier, EqualityDescriptionAndChainLimit)
{
    Ref<IndexSpecifier> layer = IndexSpecifier::create("document", nullptr, "layers", 1, "layer");
    Ref<IndexSpecifier> a = IndexSpecifier::create("layer", layer, "filters", 2, "filter");
    // This one gets a container object of its own, so equality has to compare the chains by
    // content and not by pointer.
    Ref<IndexSpecifier> b = IndexSpecifier::create(
        "layer", IndexSpecifier::create("document", nullptr, "layers", 1, "layer"), "filters", 2, "filter");
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    // A different index, and in the next line a missing container, are each enough to make two
    // specifiers unequal.
    EXPECT_FALSE(a->isEqual(*IndexSpecifier::create("layer", layer, "filters", 3, "filter")));
    EXPECT_FALSE(a->isEqual(*IndexSpecifier::create("layer", nullptr, "filters", 2, "filter")));
    // The specifier comes first and its container after it; the class names do not appear.
    EXPECT_EQ(a->description(), "filters[2] of layers[1]");
    EXPECT_EQ(a->chainLength(), 2u);
    EXPECT_EQ(a->copy().get(), a.get());
    EXPECT_EQ(std::string(a->className()), "NSIndexSpecifier");
    EXPECT_TRUE(a->isKindOfClass(ObjectSpecifier::staticClass()));

    Ref<ObjectSpecifier> chain;
    size_t made = 0;
    // The loop ends when create() answers null for a chain that would be too long. The check
    // inside stops it one step past the limit, so that a limit that is not kept shows up as a
    // failed count and not as an endless loop.
    while (Ref<IndexSpecifier> next = IndexSpecifier::create("x", chain, "items", 0)) {
        chain = next;
        if (++made > ObjectSpecifier::kMaxChainLength)
            break;
    }
    EXPECT_EQ(made, ObjectSpecifier::kMaxChainLength);
    // The longest chain still evaluates (to nothing here) without trouble.
    SpecifierError error = SpecifierError::None;
    // Evaluation begins at the outermost container, which asks the document for "items". That key
    // is not registered, and the reason is handed down the whole chain.
    EXPECT_TRUE(chain->evaluate(*scriptTestMakeDocument(), &error).isNil());
    EXPECT_EQ(error, SpecifierError::UnknownKey);
}

} // namespace fnd::scripting
