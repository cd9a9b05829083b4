#pragma once
// The fixture of the export-run tests: a folder under $TMPDIR, a bare
// montage, an exporter drawing the pattern picture, and the reports and
// frames it sends.
// Threads: reports and frames are recorded under a mutex.

#include "PatternRenderer.hpp"

#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloExporter/Source/Exporter/TEExporter.hpp"

#include "platform/opengl/tests/GLTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace extest {

struct Report {
    float percentage = -1;
    bool hasImage = false;
    bool hasObject = false;
    bool imageFlipped = false;
};

class ExportFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string path(const std::string& name) const { return (folder_ / name).string(); }
    fnd::Ref<TEExporter> makeExporter();
    /// Runs one export of the pattern; records reports and frame times.
    bool exportTo(const std::string& destination, fnd::Size size, double start, double duration,
        const fnd::Dictionary* options = nullptr, fnd::Ref<fnd::Error>* error = nullptr);
    /// Files of runs for `destination` (names holding "<name>.tmp", partial
    /// segments included) below its temporary-items folder and $TMPDIR, and
    /// the partial movie (".<name>.partial-") beside it.
    std::vector<std::string> leftovers(const std::string& destination) const;

    std::vector<Report> reports() const;
    std::vector<double> frameTimes() const;

    std::filesystem::path folder_;
    fnd::Ref<TEExporter> exporter_;
    std::shared_ptr<PatternCounters> counters_ = std::make_shared<PatternCounters>();
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
    std::vector<double> frameTimes_;
};

} // namespace extest
