#pragma once
// What the authoring benchmarks share: the process's temporary home (set
// before any manager starts, removed at exit) and the facts a host sets on
// photo i of n.
// Threads: the benchmark's main thread.

#include "TavoloProducer/catalogues/assets/TPAssetKeys.hpp"
#include "fnd/Array.hpp"
#include "fnd/Date.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Log.hpp"

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <unistd.h>

namespace authoringbench {

/// The process's home, caches, configuration and local root in a new
/// temporary folder named after `name`, the zone UTC and the log silent;
/// made on the first call, removed when the process ends.
inline const std::string& temporaryHome(const char* name)
{
    static const std::string& made = *new std::string([name] {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        const std::string root(pattern);
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        ::setenv("FND_LOCAL_ROOT", (root + "/local").c_str(), 1);
        ::setenv("TZ", "UTC", 1);
        fnd::setLogSinkForTesting([](std::string_view) {});
        std::atexit([] { std::filesystem::remove_all(made); });
        return root;
    }());
    return made;
}

inline constexpr const char* kKeywords[] = { "family", "beach", "city", "hike", "party", "snow", "zoo",
    "garden", "concert", "market", "museum", "harbour" };
inline constexpr double kPlaces[][2] = { { 45.07, 7.68 }, { 41.90, 12.49 }, { 48.85, 2.35 },
    { 52.52, 13.40 }, { 40.41, -3.70 }, { 59.33, 18.06 }, { 38.72, -9.14 }, { 50.08, 14.43 } };

/// The facts of photo i of n: taken over three years in bursts of a few
/// minutes, a keyword or two, a place for most, landscape or portrait, and
/// one to three face regions for a third of them.
inline fnd::Ref<fnd::Dictionary> factsOf(size_t i, size_t n)
{
    auto facts = fnd::Dictionary::createMutable();
    const double threeYears = 3 * 365.0 * 86400;
    const double burst = double(i / 7) * (threeYears / double(n / 7 + 1));
    facts->setObject(fnd::Value(fnd::Date(7.3e8 + burst + double(i % 7) * 40)),
        fnd::Value(kTPMetaDataCreationDate));
    auto keywords = fnd::Array::createMutable();
    keywords->addObject(fnd::Value(kKeywords[(i / 11) % std::size(kKeywords)]));
    if (i % 3 == 0)
        keywords->addObject(fnd::Value(kKeywords[(i / 5) % std::size(kKeywords)]));
    facts->setObject(fnd::Value(keywords), fnd::Value(kTPMetaDataKeywords));
    if (i % 5 != 0) {
        const auto& place = kPlaces[(i / 13) % std::size(kPlaces)];
        facts->setObject(fnd::Value(place[0]), fnd::Value(kTPMetaDataLatitude));
        facts->setObject(fnd::Value(place[1]), fnd::Value(kTPMetaDataLongitude));
        facts->setObject(fnd::Value(double(i % 4) * 10), fnd::Value(kTPMetaDataAltitude));
    }
    const bool portrait = i % 4 == 1;
    facts->setObject(fnd::Value(fnd::stringFromSize(
                         fnd::makeSize(portrait ? 3000 : 4000, portrait ? 4000 : 3000))),
        fnd::Value(kTPMetaDataResolution));
    if (i % 3 == 0) {
        auto regions = fnd::Array::createMutable();
        for (size_t r = 0; r <= i % 3 + (i / 3) % 3; ++r)
            regions->addObject(fnd::Value(
                fnd::stringFromRect(fnd::makeRect(0.1 + 0.25 * double(r), 0.2, 0.2, 0.3))));
        facts->setObject(fnd::Value(regions), fnd::Value(kTPMetaDataRegionOfInterestRectangles));
    }
    facts->setObject(fnd::Value(2), fnd::Value(kTPMetaDataMediaType));
    return facts;
}

} // namespace authoringbench
