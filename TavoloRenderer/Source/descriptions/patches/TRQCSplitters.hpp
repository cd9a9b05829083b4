#pragma once
// The splitter patches: each copies one value of one kind from its input to
// its output unchanged, every time it executes. The graph builders use them
// as fan-out points and as the stable inner ends of published ports (the
// layer macro's control colour, a filter chain's image).
//
//   class                  port class       input             output
//   TRQCSplitterColor      QCColorPort      "inputColor"      "outputColor"
//   TRQCSplitterImage      QCImagePort      "inputImage"      "outputImage"
//   TRQCSplitterBoolean    QCBooleanPort    "inputBoolean"    "outputBoolean"
//   TRQCSplitterIndex      QCIndexPort      "inputIndex"      "outputIndex"
//   TRQCSplitterNumber     QCNumberPort     "inputNumber"     "outputNumber"
//   TRQCSplitterStructure  QCStructurePort  "inputStructure"  "outputStructure"
//
// Both ports start at the runtime's defaults. Class answers: safe,
// processor (3), no subpatches, time mode 2. The splitters keep no state of
// their own.
// Creation: createWithIdentifier (two-phase, through the class's record);
// the public constructors are for the patch registry, which initialises
// what it makes.
// Errors: none: a copy cannot fail.
// Ownership: the patch owns its ports; the accessors hand out unowned pointers.
// Threads: confined to the thread running the composition.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"
#include "qc/Patch.hpp"

class TR_EXPORT TRQCSplitter : public qc::Patch {
public:
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Processor, .timeMode = qc::TimeMode::WhenChanged,
        .allowsSubpatches = false, .isSafe = true };

    qc::Port* inputPort() const noexcept { return mInputPort; }
    qc::Port* outputPort() const noexcept { return mOutputPort; }

    /// Copies the input's value to the output (time and arguments unused); YES.
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;

protected:
    TRQCSplitter(qc::PortType type, const char* inputKey, const char* outputKey) noexcept
        : mType(type)
        , mInputKey(inputKey)
        , mOutputKey(outputKey)
    {
    }
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    qc::PortType mType;
    const char* mInputKey;
    const char* mOutputKey;
    qc::Port* mInputPort = nullptr; // owned by the patch
    qc::Port* mOutputPort = nullptr; // owned by the patch
};

#define TR_DECLARE_SPLITTER(ClassName)                                                             \
    class TR_EXPORT ClassName final : public TRQCSplitter {                                        \
    public:                                                                                        \
        ClassName() noexcept;                                                                      \
        static fnd::Ref<ClassName> createWithIdentifier(const fnd::Value& identifier = {});        \
    };

TR_DECLARE_SPLITTER(TRQCSplitterColor)
TR_DECLARE_SPLITTER(TRQCSplitterImage)
TR_DECLARE_SPLITTER(TRQCSplitterBoolean)
TR_DECLARE_SPLITTER(TRQCSplitterIndex)
TR_DECLARE_SPLITTER(TRQCSplitterNumber)
TR_DECLARE_SPLITTER(TRQCSplitterStructure)

#undef TR_DECLARE_SPLITTER
