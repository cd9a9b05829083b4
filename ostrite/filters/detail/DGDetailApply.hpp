#pragma once
// Kernel applications of the detail filter families that also ask the
// platform to keep the input's pixel format ("preserve_format" = "yes").
// Threads: pure functions.

#include "ci/FilterShape.hpp"
#include "ci/Image.hpp"
#include "ci/Kernel.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"

#include <vector>

/// Applies `kernel` to `args` over `definition` (null: unbounded) with the
/// user info (when it has a value) and "preserve_format" = "yes"; null without a kernel.
fnd::Ref<ci::Image> DGApplyPreservingFormat(const fnd::Ref<ci::Kernel>& kernel, const std::vector<fnd::Value>& args,
    const fnd::Ref<ci::FilterShape>& definition, const fnd::Value& userInfo = {});
