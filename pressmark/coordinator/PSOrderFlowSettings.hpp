#pragma once
// Settings of the order flow that no server or host hands the library: the
// bounds of the next-action polling loop. The host (or a test) may replace
// them at start-up, before orders run.
// Ownership: values. Threads: thread-safe (one lock around the stored set).

namespace pressmark {

struct PSOrderFlowSettings {
    /// The shortest pause before a next-action request, in seconds, whatever
    /// "nextActionSleepTime" says (so a server cannot make the client poll
    /// without pause).
    double minimumNextActionPause = 1.0;
    /// The most next-action answers one loop follows before it gives up
    /// with the connection alert.
    int maximumNextActionAnswers = 120;
    /// The longest a polling loop may run, in seconds, before it gives up.
    double maximumNextActionSeconds = 30.0 * 60.0;
};

PSOrderFlowSettings orderFlowSettings();
void setOrderFlowSettings(const PSOrderFlowSettings& settings);

} // namespace pressmark
