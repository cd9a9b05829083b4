// libFuzzer target of the document package: the input is split into the
// three files of a package ("data.mtgDoc", "user.mtgAssets",
// "properties.plist"), each preceded by its length as four little-endian
// bytes (the last file takes what is left). The package is read into a new
// document, saved again as a second package, and the document closed; the
// main run loop then runs so the released models go.
// PRODUCER_PACKAGE_FUZZ_WRITE_SEEDS=<folder> writes seeds made from real
// saved packages there and exits (with PRODUCER_ARCHIVE_SEED_FOLDER, also
// the document's keyed archive, a seed of the archive fuzzer).

#include "TavoloProducer/document/animatedsets/TPLayerAnimatedSet.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"

#include "fnd/KeyedArchiver.hpp"
#include "fnd/RunLoop.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* const kFiles[] = { "data.mtgDoc", "user.mtgAssets", "properties.plist" };

fs::path scratchFolder()
{
    static const fs::path folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = (fs::path(tmp ? tmp : "/tmp") / "package-fuzz-XXXXXX").string();
        return fs::path(::mkdtemp(pattern.data()));
    }();
    return folder;
}

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void appendFramed(std::string& out, const std::string& bytes)
{
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((n >> shift) & 0xff));
    out += bytes;
}

void writeSeeds(const fs::path& folder)
{
    const fs::path package = scratchFolder() / "Seed.mtge";
    auto doc = TPDocument::document();
    auto serial = TPLayer::layer();
    auto animated = TPLayerAnimatedSet::animatedLayer();
    doc->addLayers({ serial, animated });
    for (auto& layer : { serial, fnd::Ref<TPLayer>(animated) }) {
        auto container = TPEffectContainer::effectContainer();
        container->addEffect(TPEffect::effectWithEffectID(fnd::String("Fuzz")));
        container->setDuration(3);
        layer->addEffectContainer(container);
    }
    auto set = TPAnimatedSet::animatedSetWithID(fnd::String("Cube"));
    set->showSlideAtPosition(animated->effectContainers()[0], 0, fnd::Dictionary::createMutable().get());
    set->updateContainer();
    animated->setAnimatedSets({ set });
    doc->addVideoPaths({ fnd::String("mtg://a.jpg"), fnd::String("/photos/b.jpg") });
    doc->setStacks({ { fnd::String("mtg://c.png") } });
    if (!doc->saveToURL(*fnd::URL::fileURLWithPath(fnd::String(package.string())), fnd::String("mTGE"), appkit::NSSaveOperation))
        std::exit(1);
    // The same document as a keyed archive: a seed of the archive fuzzer.
    if (const char* archives = std::getenv("PRODUCER_ARCHIVE_SEED_FOLDER"))
        if (auto archive = fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value(doc)))
            std::ofstream(fs::path(archives) / "document-0.bplist", std::ios::binary)
                .write(reinterpret_cast<const char*>(archive->bytes()), std::streamsize(archive->length()));
    doc->close();
    std::string seed;
    for (const char* name : kFiles)
        appendFramed(seed, readAll(package / name));
    std::ofstream(folder / "package-0", std::ios::binary) << seed;
    std::string empty;
    appendFramed(empty, readAll(package / kFiles[0]));
    std::ofstream(folder / "package-1", std::ios::binary) << empty;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* folder = std::getenv("PRODUCER_PACKAGE_FUZZ_WRITE_SEEDS")) {
        writeSeeds(folder);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const fs::path package = scratchFolder() / "Input.mtge";
    const fs::path saved = scratchFolder() / "Saved.mtge";
    std::error_code ignored;
    fs::remove_all(package, ignored);
    fs::remove_all(saved, ignored);
    fs::create_directories(package);
    size_t at = 0;
    for (size_t i = 0; i < std::size(kFiles); ++i) {
        size_t length = size - at;
        if (i + 1 < std::size(kFiles)) {
            if (size - at < 4)
                break;
            length = size_t(bytes[at]) | size_t(bytes[at + 1]) << 8 | size_t(bytes[at + 2]) << 16 | size_t(bytes[at + 3]) << 24;
            at += 4;
            length = std::min(length, size - at);
        }
        std::ofstream(package / kFiles[i], std::ios::binary).write(reinterpret_cast<const char*>(bytes + at), std::streamsize(length));
        at += length;
    }
    auto doc = TPDocument::document();
    if (doc->readFromURL(*fnd::URL::fileURLWithPath(fnd::String(package.string())), fnd::String("mTGE")))
        doc->saveToURL(*fnd::URL::fileURLWithPath(fnd::String(saved.string())), fnd::String("mTGE"), appkit::NSSaveAsOperation);
    doc->close();
    fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::now());
    return 0;
}
