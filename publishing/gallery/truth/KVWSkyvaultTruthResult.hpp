#pragma once
// KVWSkyvaultTruthResult: the body of one listing read, and its readings as
// bytes, UTF-8 text and the listing feed's resource records.
// Ownership: owns its bytes. Threads: confined (filled on the worker thread,
// read by the sender after the reply).

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <optional>

class KVWSkyvaultTruthResult final : public fnd::Object {
    FND_CLASS(KVWSkyvaultTruthResult, fnd::Object)
    static fnd::Ref<KVWSkyvaultTruthResult> initWithData(const fnd::Data& data);
    void appendData(const fnd::Data& data);

    fnd::Ref<fnd::Data> dataResult() const { return truthData; }
    /// Nothing when there are no bytes.
    std::optional<fnd::String> stringResult() const;
    /// The feed's resource records; empty when there are no bytes or they are no feed.
    fnd::Ref<fnd::Array> arrayResult() const;

    fnd::Ref<fnd::Data> truthData;

private:
    KVWSkyvaultTruthResult() = default;
};
