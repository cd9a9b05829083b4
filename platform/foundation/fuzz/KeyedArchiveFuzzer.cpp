// libFuzzer target over KeyedUnarchiver::unarchive and
// SequentialUnarchiver::unarchive (not part of the ctest run), allowing the
// value classes and one Coding class that reads typed values and objects,
// then writing whatever was decoded again. `make fuzz` builds it with the
// library instrumented; run it from build-fuzz/ with a corpus of keyed
// ("bplist00...") and sequential ("FNDSEQ1...") archives.

#include "fnd/ClassInfo.hpp"
#include "fnd/Coder.hpp"
#include "fnd/Data.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"
#include "fnd/SequentialArchiver.hpp"
#include "fnd/String.hpp"

#include <cstddef>
#include <cstdint>

// Reads what a stroke-like class reads and keeps nothing, so decoded objects
// never hold each other (no cycles for the leak checker to report).
class KeyedArchiveFuzzProbe final : public fnd::Object, public fnd::Coding {
    FND_CLASS(KeyedArchiveFuzzProbe, fnd::Object)
    KeyedArchiveFuzzProbe() = default;

    void encodeWithCoder(fnd::Coder& coder) const override
    {
        if (coder.allowsKeyedCoding()) {
            coder.encodeInt32(version_, "version");
            coder.encodeDouble(radius_, "radius");
        } else {
            coder.encodeValueOfObjCType("i", &version_, sizeof version_);
        }
    }

    bool initWithCoder(fnd::Coder& coder) override
    {
        if (coder.allowsKeyedCoding()) {
            version_ = coder.decodeInt32("version");
            radius_ = coder.decodeDouble("radius");
            coder.decodeFloat("opacity");
            coder.decodeInt64("count");
            coder.decodeBool("enabled");
            coder.decodeBytes("bytes");
            coder.containsValueForKey("data");
            coder.decodeObject("data");
            coder.decodeObjectOfClass("text", fnd::StringObject::staticClass());
        } else {
            coder.decodeValueOfObjCType("i", &version_, sizeof version_);
            coder.decodeObject();
        }
        return version_ != 99;
    }

private:
    int32_t version_ = 0;
    double radius_ = 0;
};

FND_DEFINE_CLASS(KeyedArchiveFuzzProbe)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length)
{
    using namespace fnd;
    Ref<Data> data = Data::create(bytes, length);
    const std::vector<const ClassInfo*> allowed = { &KeyedArchiveFuzzProbe::staticClass() };
    Value keyed = KeyedUnarchiver::unarchive(*data, allowed);
    if (!keyed.isNil())
        KeyedArchiver::archivedDataWithRootObject(keyed);
    Value sequential = SequentialUnarchiver::unarchive(*data, allowed);
    if (!sequential.isNil())
        SequentialArchiver::archivedDataWithRootObject(sequential);
    return 0;
}
