#pragma once
// Patch classes for the headless tests, registered once under "Test…" names:
// a pass-through number processor, a counting consumer, a time-mode-1
// processor, and a patch with a colour and a "plug" imprint state key.

#include "qc/Context.hpp"
#include "qc/Patch.hpp"

#include <atomic>
#include <string>
#include <vector>

namespace qctest {

/// Registers the test classes (idempotent).
void registerTestPatches();

/// Hook calls recorded by the test classes, as "class:key:hook".
std::vector<std::string>& hookLog();

/// "TestPass": "in" (number) to "out" (number); counts executions.
class PassPatch : public qc::Patch {
public:
    PassPatch() = default;
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Processor, .timeMode = qc::TimeMode::WhenChanged,
        .allowsSubpatches = false };
    bool initWithIdentifier(const fnd::Value& identifier) override;
    bool execute(qc::Context&, double time, const fnd::Value&) override;
    void enable(qc::Context&) override;
    void disable(qc::Context&) override;
    void receiveMessage(qc::Context&, std::string_view name, const fnd::Value&) override;
    int executions = 0;
    double lastTime = -1;
    std::vector<std::string> messages;
};

/// "TestConsumer": a consumer reading "value" (number); counts executions.
class ConsumerPatch : public qc::Patch {
public:
    ConsumerPatch() = default;
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Consumer, .allowsSubpatches = false };
    bool initWithIdentifier(const fnd::Value& identifier) override;
    bool execute(qc::Context&, double time, const fnd::Value&) override;
    void enable(qc::Context&) override;
    void disable(qc::Context&) override;
    void cleanup(qc::Context&) override;
    void receiveMessage(qc::Context&, std::string_view name, const fnd::Value&) override;
    int executions = 0;
    double seen = 0;
    double lastTime = -1;
    std::vector<std::string> messages;
};

/// "TestTicker": time mode 1, outputs its time on "time".
class TickerPatch : public qc::Patch {
public:
    TickerPatch() = default;
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Processor, .timeMode = qc::TimeMode::EveryPass,
        .allowsSubpatches = false };
    bool initWithIdentifier(const fnd::Value& identifier) override;
    bool execute(qc::Context&, double time, const fnd::Value&) override;
    std::atomic<int> executions { 0 };
};

/// "TestImprint": a colour input and a "plug" state key (a dictionary).
class ImprintPatch : public qc::Patch {
public:
    ImprintPatch() = default;
    static constexpr const char* kStateKeys[] = { "plug" };
    static constexpr qc::PatchDescription kDescription { .executionMode = qc::ExecutionMode::Consumer,
        .allowsSubpatches = false, .stateVersion = 3, .stateKeys = kStateKeys };
    bool initWithIdentifier(const fnd::Value& identifier) override;
    fnd::Value valueForKey(std::string_view key) const override;
    void setValue(const fnd::Value& value, std::string_view key) override;
    fnd::Value plug;
};

} // namespace qctest
