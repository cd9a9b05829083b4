#pragma once
// The quantities of one featured position of an animated set, as the
// timing and the motion read them.

#include "TavoloProducer/document/animatedsets/TPAnimatedSet.hpp"

#include <optional>

struct TPAnimatedSet::Entry {
    int64_t position = 0;
    uint32_t flags = 0;
    double featuring = 0; // seconds of the featuring pause
    double animation = 0; // seconds of each featuring animation
    bool counted = true; // the pause counts (not the shared first slide)
    bool in = false; // an in-animation plays
    bool out = false; // an out-animation plays
    int64_t move = 0; // positions travelled from the previous entry
    std::optional<fnd::String> presetID;
};

/// Motion intervals to travel `distance` positions: 5 + d/2, none for 0.
inline double TPAnimatedSetIntervals(int64_t distance)
{
    return distance > 0 ? (0.5 + 5.0 / double(distance)) * double(distance) : 0.0;
}
