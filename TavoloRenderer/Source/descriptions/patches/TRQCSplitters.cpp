// The six splitter patches.

#include "TavoloRenderer/Source/descriptions/patches/TRQCSplitters.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "qc/Image.hpp"
#include "qc/Structure.hpp"

// These patches pass one value from an input port to an output port without changing it. The
// subclasses at the end supply only a port type and two keys. Initialisation uses them to create
// both ports, and it fails if the base initialisation or either port fails. Execution relies on
// both ports existing, because it uses them without a null check, so it may run only after
// initialisation has succeeded.
bool TRQCSplitter::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mInputPort = createInput(mType, mInputKey);
    mOutputPort = createOutput(mType, mOutputKey);
    return mInputPort && mOutputPort;
}

bool TRQCSplitter::execute(qc::Context&, double, const fnd::Value&)
{
    // The input port's own value type picks the matching getter and setter pair, so one body
    // serves all the subclasses. A new kind of value needs its own case here, because an unlisted
    // type would leave the output as it was and still answer true.
    switch (mInputPort->valueType()) {
    case qc::ValueType::Color: {
        qc::Color c = mInputPort->colorValue();
        mOutputPort->setColorValue(c.red, c.green, c.blue, c.alpha);
        break;
    }
    case qc::ValueType::Image:
        mOutputPort->setImageValue(mInputPort->imageValue());
        break;
    case qc::ValueType::Boolean:
        mOutputPort->setBooleanValue(mInputPort->booleanValue());
        break;
    case qc::ValueType::Index:
        mOutputPort->setIndexValue(mInputPort->indexValue());
        break;
    case qc::ValueType::Number:
        mOutputPort->setDoubleValue(mInputPort->doubleValue());
        break;
    case qc::ValueType::Structure:
        mOutputPort->setStructureValue(mInputPort->structureValue());
        break;
    case qc::ValueType::String:
        mOutputPort->setStringValue(mInputPort->stringValue());
        break;
    }
    return true;
}

// Type is pasted after qc::PortType::, and ClassName is also turned into the text handed to
// instantiate, so both must be exact identifiers. The base keeps the keys as bare pointers, so
// pass string literals, which outlive every patch.
#define TR_DEFINE_SPLITTER(ClassName, Type, InputKey, OutputKey)                                   \
    ClassName::ClassName() noexcept                                                                \
        : TRQCSplitter(qc::PortType::Type, InputKey, OutputKey)                                    \
    {                                                                                              \
    }                                                                                              \
    fnd::Ref<ClassName> ClassName::createWithIdentifier(const fnd::Value& identifier)              \
    {                                                                                              \
        return trpatches::instantiate<ClassName>(#ClassName, identifier);                          \
    }

TR_DEFINE_SPLITTER(TRQCSplitterColor, Color, "inputColor", "outputColor")
TR_DEFINE_SPLITTER(TRQCSplitterImage, Image, "inputImage", "outputImage")
TR_DEFINE_SPLITTER(TRQCSplitterBoolean, Boolean, "inputBoolean", "outputBoolean")
TR_DEFINE_SPLITTER(TRQCSplitterIndex, Index, "inputIndex", "outputIndex")
TR_DEFINE_SPLITTER(TRQCSplitterNumber, Number, "inputNumber", "outputNumber")
TR_DEFINE_SPLITTER(TRQCSplitterStructure, Structure, "inputStructure", "outputStructure")

#undef TR_DEFINE_SPLITTER
