// The body of a listing read.
#include "publishing/gallery/truth/KVWSkyvaultTruthResult.hpp"

#include "publishing/gallery/truth/KVWNBTruthFeed.hpp"

#include "fnd/ClassInfo.hpp"

// Keeps the body of one listing read as a growing run of bytes and reads it anew on each call, so
// a reading taken before the last append covers only the bytes present then.
FND_DEFINE_CLASS_NAMED(KVWSkyvaultTruthResult, "KVWSkyvaultTruthResult", nullptr)

fnd::Ref<KVWSkyvaultTruthResult> KVWSkyvaultTruthResult::initWithData(const fnd::Data& data)
{
    auto result = fnd::Ref<KVWSkyvaultTruthResult>::adopt(new KVWSkyvaultTruthResult());
    result->truthData = fnd::Data::createMutable();
    // Goes into a fresh buffer, so that later appendData() calls do not grow the caller's data.
    result->truthData->appendData(data);
    return result;
}

void KVWSkyvaultTruthResult::appendData(const fnd::Data& data) { truthData->appendData(data); }

std::optional<fnd::String> KVWSkyvaultTruthResult::stringResult() const
{
    if (!truthData || truthData->length() == 0)
        return std::nullopt;
    // Built from pointer and length, since a body need not end in a zero byte.
    return fnd::String(std::string_view(reinterpret_cast<const char*>(truthData->bytes()), truthData->length()));
}

fnd::Ref<fnd::Array> KVWSkyvaultTruthResult::arrayResult() const
{
    // The feed reader never throws: a body that is no feed gives no records.
    if (!truthData || truthData->length() == 0)
        return fnd::Array::create();
    auto records = KVWNBTruthFeed::initWithData(*truthData)->resources();
    return records ? records : fnd::Array::create();
}
