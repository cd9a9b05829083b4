// One synchronisation pass over two in-memory stores: one container of N
// media, and 1,000 containers of 100 media. On each side 10 % of the matched
// media changed, 10 % are new and 10 % were deleted on the other side since
// the last sync. The delegates count the changes they are asked for and keep
// nothing, so the figures are the library's own: comparison, tree building,
// the logged tree text and the run of the tasks. Time should grow linearly
// with the number of items.

#include "tandrel/manager/MSSyncManager.hpp"

#include "fnd/Log.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Falls between the two dates fillBenchLevel() hands out, 500 and 1500: a medium dated 1500 was
// created or edited after the last sync, one dated 500 before it. All three have to keep this
// order for the mix of changes to hold.
const fnd::Date kBenchSync(1000);

// The two sides never share a medium: a matched pair is two objects with an equal uuid, so a merge
// into one leaves the other as it was.
class BenchMedia final : public fnd::Object, public MSMediaProtocol {
public:
    BenchMedia(fnd::String uuid, fnd::Date created, fnd::Date modified)
        : uuid_(std::move(uuid)), created_(created), modified_(modified) { }
    fnd::String uuid() const override { return uuid_; }
    bool answersCreationDate() const override { return true; }
    std::optional<fnd::Date> creationDate() const override { return created_; }
    std::optional<fnd::Date> lastModifiedDate() const override { return modified_; }
    MSSyncManager* syncManager() const override { return nullptr; }
    void setSyncManager(MSSyncManager*) override { }
    void merge(MSMediaProtocol*, int, fnd::Ref<fnd::Error>*, MSSyncManager*) override { }
    // Takes over only the other side's modification date, the one piece of state a medium here can
    // change. The dereference needs the other medium to have a date, which BenchMedia always
    // supplies.
    void merge(MSMediaProtocol* other, fnd::Ref<fnd::Error>*, MSSyncManager*) override
    {
        modified_ = *other->lastModifiedDate();
    }
    fnd::Ref<fnd::Error> mergeComplete() override { return nullptr; }

private:
    fnd::String uuid_;
    fnd::Date created_, modified_;
};

// The delegate half shared by the stores and the containers. Requests to add or delete are only
// counted; the two lists stay as they were filled, so a pass does not grow or shrink its own
// input.
class BenchLevel : public MSContainerContentsDelegateProtocol {
public:
    void setSyncManager(MSSyncManager*) override { }
    fnd::Ref<fnd::Array> containers() override { return containerList; }
    fnd::Ref<fnd::Array> media() override { return mediaList; }
    fnd::Ref<fnd::Error> newContainer(MSContainerProtocol*) override { return count(); }
    fnd::Ref<fnd::Error> newMedia(MSMediaProtocol*) override { return count(); }
    fnd::Ref<fnd::Error> deleteContainer(MSContainerProtocol*) override { return count(); }
    fnd::Ref<fnd::Error> deleteMedia(MSMediaProtocol*) override { return count(); }
    fnd::Ref<fnd::Array> containerList = fnd::Array::create();
    fnd::Ref<fnd::Array> mediaList = fnd::Array::create();
    // One total for every level on both sides. Merges do not go through count(), so changed media
    // are not part of it.
    static inline size_t changes = 0;

private:
    static fnd::Ref<fnd::Error> count()
    {
        ++changes;
        return nullptr;
    }
};

class BenchContainer final : public fnd::Object, public MSContainerProtocol, public BenchLevel {
public:
    explicit BenchContainer(fnd::String uuid) : uuid_(std::move(uuid)) { }
    fnd::String uuid() const override { return uuid_; }
    // A fixed date long before kBenchSync, so no container looks modified since the last sync and
    // the differences lie in the media alone.
    std::optional<fnd::Date> lastModifiedDate() const override { return fnd::Date(1); }
    MSSyncManager* syncManager() const override { return nullptr; }
    void setSyncManager(MSSyncManager*) override { }
    void merge(MSContainerProtocol*, int, fnd::Ref<fnd::Error>*, MSSyncManager*) override { }
    void merge(MSContainerProtocol*, fnd::Ref<fnd::Error>*, MSSyncManager*) override { }
    fnd::Ref<fnd::Error> mergeComplete() override { return nullptr; }

private:
    fnd::String uuid_;
};

// The top of one side. Only its container list gets filled; its own media list stays empty.
class BenchStore final : public fnd::Object, public BenchLevel { };

// Fills the two media lists of one level: of every ten media, on each side
// one changed, one new and one deleted on the other side.
void fillBenchLevel(BenchLevel& local, BenchLevel& remote, size_t count, const std::string& prefix)
{
    std::vector<fnd::Value> l, r;
    const fnd::Date old(500), edited(1500);
    for (size_t i = 0; i < count; ++i) {
        // The prefix carries the container's name, so medium 17 of container C3 is "C3-M17" and no
        // uuid occurs in two containers.
        std::string uuidText(prefix);
        uuidText += std::to_string(i);
        const fnd::String uuid(uuidText);
        auto media = [&](fnd::Date created, fnd::Date modified) {
            return fnd::Value(fnd::Ref<fnd::Object>::adopt(new BenchMedia(uuid, created, modified)));
        };
        // A count of 100 gives 10 media for each of the cases 0 to 5 and 40 unchanged ones. Each
        // side then holds 80 media, 60 of them matched, out of 100 different uuids.
        switch (i % 10) {
        case 0: // changed locally
            l.push_back(media(old, edited));
            r.push_back(media(old, old));
            break;
        case 1: // changed remotely
            l.push_back(media(old, old));
            r.push_back(media(old, edited));
            break;
        // Present on one side only, like the deleted media below; the creation date alone tells
        // them apart. Created at 1500, the medium appeared after the last sync; created at 500, it
        // already existed then, so its absence means a deletion.
        case 2: // new locally
            l.push_back(media(edited, edited));
            break;
        case 3: // new remotely
            r.push_back(media(edited, edited));
            break;
        case 4: // deleted remotely
            l.push_back(media(old, old));
            break;
        case 5: // deleted locally
            r.push_back(media(old, old));
            break;
        default: // unchanged
            l.push_back(media(old, old));
            r.push_back(media(old, old));
            break;
        }
    }
    local.mediaList = fnd::Array::create(std::move(l));
    remote.mediaList = fnd::Array::create(std::move(r));
}

struct BenchStores {
    fnd::Ref<BenchStore> local = fnd::make<BenchStore>();
    fnd::Ref<BenchStore> remote = fnd::make<BenchStore>();
};

// Containers are paired by giving both sides the same uuid, "C0", "C1" and so on; the name is
// extended to a media prefix only after that uuid has been taken from it.
BenchStores makeBenchStores(size_t containers, size_t mediaPerContainer)
{
    BenchStores stores;
    std::vector<fnd::Value> l, r;
    for (size_t c = 0; c < containers; ++c) {
        std::string name("C");
        name += std::to_string(c);
        const fnd::String uuid(name);
        auto lc = fnd::Ref<BenchContainer>::adopt(new BenchContainer(uuid));
        auto rc = fnd::Ref<BenchContainer>::adopt(new BenchContainer(uuid));
        name += "-M";
        fillBenchLevel(*lc, *rc, mediaPerContainer, name);
        l.push_back(fnd::Value(lc));
        r.push_back(fnd::Value(rc));
    }
    stores.local->containerList = fnd::Array::create(std::move(l));
    stores.remote->containerList = fnd::Array::create(std::move(r));
    return stores;
}

void runBenchPass(benchmark::State& state, size_t containers, size_t mediaPerContainer)
{
    // Swallows the log text, so that writing it out does not enter the figures.
    auto previous = fnd::setLogSinkForTesting([](std::string_view) { });
    for (auto _ : state) {
        state.PauseTiming();
        // Built anew for each iteration, because merging moves modification dates and a second
        // pass over the same stores would start from different input.
        BenchStores stores = makeBenchStores(containers, mediaPerContainer);
        auto manager = MSSyncManager::create();
        manager->setLocalContainerContentsDelegate(stores.local.get());
        manager->setRemoteContainerContentsDelegate(stores.remote.get());
        state.ResumeTiming();
        fnd::Ref<fnd::Error> error;
        manager->synchronizeWithMergePolicy(2, kBenchSync, &error);
        benchmark::DoNotOptimize(error);
        state.PauseTiming();
        // The assignment drops the last pass's stores while the clock is stopped.
        stores = BenchStores(); // freed outside the timing
        state.ResumeTiming();
    }
    // Counts different uuids, not objects: an item present on both sides counts once.
    state.counters["items"] = double(containers * mediaPerContainer);
    // The total has grown over all iterations, so the division gives the requests of one pass.
    state.counters["changes"] = double(BenchLevel::changes) / double(state.iterations());
    // The total is static and outlives this call; without the reset the next run would start from
    // this one's count.
    BenchLevel::changes = 0;
    fnd::setLogSinkForTesting(previous);
}

void BM_OneContainer(benchmark::State& state)
{
    runBenchPass(state, 1, size_t(state.range(0)));
}
// A tenfold step in size, so linear growth shows as about ten times the time.
BENCHMARK(BM_OneContainer)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// 1000 x 100 makes 100,000 items, as many as the larger single-container run, so the difference
// between the two is the cost of spreading them over containers.
void BM_ThousandContainersOfHundred(benchmark::State& state)
{
    runBenchPass(state, 1000, 100);
}
BENCHMARK(BM_ThousandContainersOfHundred)->Unit(benchmark::kMillisecond);

} // namespace
