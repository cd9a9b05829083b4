// Page-cache lookups (hit and miss) and eviction with 100,000 pages in one
// store over a mapped-memory warehouse.

#include "corwick/tests/CacheStoresTestSupport.hpp"

#include "corwick/cache/XTCache64BitWarehouse.hpp"
#include "corwick/cache/XTCacheEvictionPolicy.hpp"
#include "corwick/cache/XTCacheStore.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace cachestorestest;

namespace {

// Times a page cache that FilledCache builds and fills with page ids 0 to 99,999 outside the timed
// part. The lookup benchmarks then walk requests made ahead by requests(), either for ids the
// cache holds or for ids past them. Eviction empties the cache, so that benchmark builds and fills
// a new one in each iteration with the timer paused.
constexpr int kPages = 100000;

struct FilledCache {
    explicit FilledCache(const char* name)
        : warehouse(XTCache64BitWarehouse::createWithName(fnd::String(name)))
        , cache(newChainCache(name, { warehouse }, TestFactory::create()))
    {
        // 2^40 bytes leaves about 11 MB for each of the 100,000 pages.
        warehouse->setCapacityInBytes(uint64_t(1) << 40);
    }
    ~FilledCache()
    {
        cache->shutdown();
        warehouse->shutdown();
    }
    void fill()
    {
        for (int id = 0; id < kPages; ++id) {
            auto request = TestRequest::create(id, true);
            // The returned reference is dropped at once, so the benchmark holds on to none of the
            // pages it adds.
            cache->newObjectForRequest(request.get());
        }
    }
    fnd::Ref<XTCache64BitWarehouse> warehouse;
    fnd::Ref<XTCache> cache;
};

std::vector<fnd::Ref<TestRequest>> requests(int first, int count)
{
    std::vector<fnd::Ref<TestRequest>> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i)
        list.push_back(TestRequest::create(first + i, true));
    return list;
}

void BM_LookupHit(benchmark::State& state)
{
    FilledCache c("Bench Hit");
    c.fill();
    auto asked = requests(0, kPages);
    size_t i = 0;
    for (auto _ : state) {
        auto ref = c.cache->newObjectForRequest(asked[i].get());
        benchmark::DoNotOptimize(ref.get());
        // 7919 shares no factor with 100,000, so the walk reaches every request once before it
        // repeats one: 0, 7919, and so on to 95028, then 2947.
        i = (i + 7919) % kPages;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LookupMiss(benchmark::State& state)
{
    FilledCache c("Bench Miss");
    c.fill();
    // Ids 100,000 to 199,999, none of which fill() added.
    auto asked = requests(kPages, kPages);
    size_t i = 0;
    for (auto _ : state) {
        auto ref = c.cache->newObjectLookupForRequest(asked[i].get());
        benchmark::DoNotOptimize(ref.get());
        i = (i + 7919) % kPages;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_EvictAll(benchmark::State& state)
{
    int64_t evicted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto c = std::make_unique<FilledCache>("Bench Evict");
        c->fill();
        fnd::Ref<XTCacheStore> store = c->cache->storeChain();
        state.ResumeTiming();
        while (store->evictPage() == kXTEvictEvicted)
            ++evicted;
        state.PauseTiming();
        // The store reference is let go before the cache it came from is shut down.
        store = nullptr;
        c.reset();
        state.ResumeTiming();
    }
    // Counts pages, not iterations, so the rate is evictions per second.
    state.SetItemsProcessed(evicted);
}

} // namespace

BENCHMARK(BM_LookupHit);
BENCHMARK(BM_LookupMiss);
BENCHMARK(BM_EvictAll)->Iterations(2)->Unit(benchmark::kMillisecond);
