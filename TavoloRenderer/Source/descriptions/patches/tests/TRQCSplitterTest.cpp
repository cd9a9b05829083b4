// The splitters: class answers, port keys, and values passed through
// unchanged, empty images and structures included.

#include "TRPatchTestSupport.hpp"
#include "cg/ColorSpace.hpp"
#include "fnd/Array.hpp"
#include "qc/Image.hpp"
#include "qc/PixelBuffer.hpp"
#include "qc/PixelFormat.hpp"
#include "qc/Structure.hpp"

#include <functional>

namespace {

// One row describes one splitter class: how to build it and what its ports must look like. Both
// tests below read these rows, the first by walking through all of them, the second by row number.
struct SplitterCase {
    const char* name;
    // The result is widened to the common base class, so one loop can handle the six concrete
    // classes. The factory is called again for each use, so no port value is carried from one
    // check to the next.
    std::function<fnd::Ref<TRQCSplitter>()> make;
    qc::PortType type;
    const char* inputKey;
    const char* outputKey;
};

// The order of the rows matters. Samples in OutputEqualsInputAfterExecution choose a row by its
// index (0 colour, 1 image, 2 boolean, 3 index, 4 number, 5 structure), and the tests for 1 and 5
// there rely on it too. Add new rows at the end.
const SplitterCase kSplitterCases[] = {
    { "TRQCSplitterColor",
        [] { return fnd::Ref<TRQCSplitter>(TRQCSplitterColor::createWithIdentifier()); },
        qc::PortType::Color, "inputColor", "outputColor" },
    { "TRQCSplitterImage",
        [] { return fnd::Ref<TRQCSplitter>(TRQCSplitterImage::createWithIdentifier()); },
        qc::PortType::Image, "inputImage", "outputImage" },
    { "TRQCSplitterBoolean",
        [] { return fnd::Ref<TRQCSplitter>(TRQCSplitterBoolean::createWithIdentifier()); },
        qc::PortType::Boolean, "inputBoolean", "outputBoolean" },
    { "TRQCSplitterIndex",
        [] { return fnd::Ref<TRQCSplitter>(TRQCSplitterIndex::createWithIdentifier()); },
        qc::PortType::Index, "inputIndex", "outputIndex" },
    { "TRQCSplitterNumber",
        [] { return fnd::Ref<TRQCSplitter>(TRQCSplitterNumber::createWithIdentifier()); },
        qc::PortType::Number, "inputNumber", "outputNumber" },
    { "TRQCSplitterStructure",
        [] { return fnd::Ref<TRQCSplitter>(TRQCSplitterStructure::createWithIdentifier()); },
        qc::PortType::Structure, "inputStructure", "outputStructure" },
};

TEST(TRQCSplitter, PortsAndClassAnswers)
{
    for (const auto& c : kSplitterCases) {
        SCOPED_TRACE(c.name);
        auto splitter = c.make();
        // A fatal check, because the lines after it dereference the splitter.
        ASSERT_TRUE(splitter);
        EXPECT_EQ(splitter->className(), c.name);
        // This compares addresses: the accessor and the lookup by key must give the very same
        // port, not just two ports that look alike.
        EXPECT_EQ(splitter->inputPort(), splitter->portForKey(c.inputKey));
        EXPECT_EQ(splitter->outputPort(), splitter->portForKey(c.outputKey));
        EXPECT_EQ(splitter->inputPort()->portType(), c.type);
        EXPECT_EQ(splitter->outputPort()->portType(), c.type);
        EXPECT_EQ(splitter->inputPorts().size(), 1u); // a processor: no "_enable"
        EXPECT_TRUE(splitter->isSafe());
        EXPECT_EQ(splitter->executionMode(), qc::ExecutionMode::Processor);
        EXPECT_FALSE(splitter->allowsSubpatches());
        EXPECT_EQ(splitter->timeMode(), qc::TimeMode::WhenChanged);
    }
}

// Each call builds a new image object. The image sample needs that, since the image placed on the
// output beforehand must differ from the one given to the input.
fnd::Ref<qc::Image> smallImage()
{
    auto buffer = qc::PixelBuffer::create(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), 2, 2,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB));
    return qc::Image::withPixelBuffer(buffer);
}

TEST(TRQCSplitter, OutputEqualsInputAfterExecution)
{
    auto context = qc::Context::create();
    struct Sample {
        const char* label;
        // Index into kSplitterCases, not a port number.
        size_t splitter;
        std::function<void(qc::Port&)> set;
    };
    // The image and the structure live outside the table because the setters capture them by
    // reference; they have to outlast the loop that runs the setters.
    auto image = smallImage();
    auto structure
        = qc::Structure::createWithArray(*fnd::Array::create({ fnd::Value(1), fnd::Value("two") }));
    // The values are picked to show lossy copies. 4000000000 is above the signed 32-bit maximum of
    // 2147483647, -1.0e-300 would become zero in a float, and the four colour components differ,
    // so a swapped pair would be noticed.
    const Sample samples[] = {
        { "colour", 0, [](qc::Port& p) { p.setColorValue(0.25f, 0.5f, 0.75f, 0.125f); } },
        { "image", 1, [&](qc::Port& p) { p.setImageValue(image); } },
        { "no image", 1, [](qc::Port& p) { p.setImageValue(nullptr); } },
        { "yes", 2, [](qc::Port& p) { p.setBooleanValue(true); } },
        { "index", 3, [](qc::Port& p) { p.setIndexValue(4000000000u); } },
        { "number", 4, [](qc::Port& p) { p.setDoubleValue(-1.0e-300); } },
        { "structure", 5, [&](qc::Port& p) { p.setStructureValue(structure); } },
        { "empty structure", 5, [](qc::Port& p) { p.setStructureValue(qc::Structure::create()); } },
        { "no structure", 5, [](qc::Port& p) { p.setStructureValue(nullptr); } },
    };
    for (const auto& s : samples) {
        SCOPED_TRACE(s.label);
        auto splitter = kSplitterCases[s.splitter].make();
        // A non-default output first, so that the copy is seen.
        if (s.splitter == 1)
            splitter->outputPort()->setImageValue(smallImage());
        // For the empty and the null sample the output starts with a two-element structure, which
        // the execution has to replace.
        if (s.splitter == 5)
            splitter->outputPort()->setStructureValue(structure);
        s.set(*splitter->inputPort());
        EXPECT_TRUE(splitter->execute(*context, 12.5, {}));
        const qc::Port& in = *splitter->inputPort();
        const qc::Port& out = *splitter->outputPort();
        // Images and structures are compared by address, so a splitter must hand on the same
        // object and not an equal copy; for a null input both sides are null. The remaining kinds
        // are compared by value.
        switch (in.valueType()) {
        case qc::ValueType::Image:
            EXPECT_EQ(out.imageValue().get(), in.imageValue().get());
            break;
        case qc::ValueType::Structure:
            EXPECT_EQ(out.structureValue().get(), in.structureValue().get());
            break;
        default:
            EXPECT_TRUE(out.value().isEqual(in.value())) << out.value().description().utf8();
        }
    }
}

TEST(TRQCSplitter, PassesValuesInsideAGraph)
{
    // Number → splitter → published output, pulled by the scheduler.
    auto root = qc::PatchManager::shared().createPatchWithName("QCPatch");
    auto splitter = TRQCSplitterNumber::createWithIdentifier();
    ASSERT_TRUE(root->addSubpatch(splitter, "split"));
    // The splitter's own ports are published on the root, so the test writes and reads only at the
    // root and the value has to travel through the graph.
    auto* in = root->createProxyPort(splitter->inputPort(), "in");
    auto* out = root->createProxyPort(splitter->outputPort(), "out");
    ASSERT_TRUE(in && out);
    qc::Scheduler scheduler(qc::Context::create(), root);
    in->setDoubleValue(3.5);
    EXPECT_TRUE(scheduler.runPass(0));
    EXPECT_EQ(out->doubleValue(), 3.5);
    // A second, different value in a later pass. The splitter's time mode is WhenChanged, so the
    // new input has to make it run again; a stale output would still read 3.5.
    in->setDoubleValue(-2);
    EXPECT_TRUE(scheduler.runPass(1));
    EXPECT_EQ(out->doubleValue(), -2);
}

} // namespace
