/*
 * Sets up and clears away what an export-run test needs, and records what the run sends. SetUp
 * makes a fresh folder and an exporter; the exporter's two callbacks then append reports and frame
 * times to vectors that the accessors copy out under the same mutex. The search for leftovers does
 * not use these records: it walks the disk and matches file names, so a frame hook can call it in
 * mid-run.
 */
#include "ExportFixture.hpp"

#include "appkit/Image.hpp"
#include "fnd/FileManager.hpp"

#include <unistd.h>

namespace extest {

namespace fs = std::filesystem;

void ExportFixture::SetUp()
{
    // The process id and test name keep parallel test processes apart; a folder left by an earlier
    // process with the same id is cleared first.
    folder_ = fs::temp_directory_path() / ("exporter-" + std::to_string(::getpid()) + "-"
        + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    exporter_ = makeExporter();
}

void ExportFixture::TearDown()
{
    // The exporter's callbacks hold this fixture's address, so it is let go while the mutex and
    // vectors they write to still exist.
    exporter_ = nullptr;
    fs::remove_all(folder_);
}

fnd::Ref<TEExporter> ExportFixture::makeExporter()
{
    auto exporter = TEExporter::initWithMontage(TCMontage::createFromScratch());
    exporter->setFrameRendererFactory(patternRendererFactory(counters_));
    exporter->setProgressSelector(
        [this](const fnd::Dictionary& report) {
            Report r;
            r.percentage = report.objectForKey(fnd::Value("percentage")).floatValue();
            const auto image = report.objectForKey(fnd::Value("image")).as<appkit::Image>();
            r.hasImage = bool(image);
            r.imageFlipped = image && image->isFlipped();
            r.hasObject = report.containsKey(fnd::Value("object"));
            std::lock_guard guard(mutex_);
            reports_.push_back(r);
        },
        fnd::Value("caller"));
    exporter->setFrameHook([this](uint64_t, double time) {
        std::lock_guard guard(mutex_);
        frameTimes_.push_back(time);
    });
    return exporter;
}

bool ExportFixture::exportTo(const std::string& destination, fnd::Size size, double start, double duration,
    const fnd::Dictionary* options, fnd::Ref<fnd::Error>* error)
{
    return exporter_->exportMontageToFileAtPath(fnd::String(destination), size, start, duration, options, error);
}

std::vector<std::string> ExportFixture::leftovers(const std::string& destination) const
{
    std::vector<std::string> found;
    const std::string stem = fs::path(destination).filename().string() + ".tmp";
    // A file below both bases is listed twice, so callers test for emptiness or for a name, not
    // for a count.
    for (const std::string& base : { exporter_->temporaryDirectoryForPath(fnd::String(destination)).str(),
             fs::temp_directory_path().string() }) {
        std::error_code ec;
        if (base.empty() || !fs::is_directory(base, ec))
            continue;
        for (auto it = fs::recursive_directory_iterator(base, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec)
                break;
            if (it->path().filename().string().find(stem) != std::string::npos)
                found.push_back(it->path().string());
        }
    }
    std::error_code ec;
    // The name must begin with this text, as rfind at position 0 checks: ".long.mp4.partial-" for
    // long.mp4.
    const std::string partial = "." + fs::path(destination).filename().string() + ".partial-";
    for (const auto& entry : fs::directory_iterator(fs::path(destination).parent_path(), ec))
        if (entry.path().filename().string().rfind(partial, 0) == 0)
            found.push_back(entry.path().string());
    return found;
}

std::vector<Report> ExportFixture::reports() const
{
    std::lock_guard guard(mutex_);
    return reports_;
}

std::vector<double> ExportFixture::frameTimes() const
{
    std::lock_guard guard(mutex_);
    return frameTimes_;
}

} // namespace extest
