// libFuzzer target of the scripting coercions: the first byte picks the
// descriptor type ('list' of items, 'rgba', 'VCaP', 'VecT' or text), the rest
// are its bytes (for a list, items of up to 8 bytes each as 'doub', 'sing',
// 'long' or text); the descriptor is coerced to every producer type and back.

#include "TavoloProducer/model/scripting/TPCoercions.hpp"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    TPCoercions::setUpProducerCoercions();
    if (size == 0)
        return 0;
    const uint8_t kind = bytes[0] % 5;
    ++bytes;
    --size;
    fnd::Ref<fnd::scripting::Descriptor> source;
    if (kind == 0) {
        source = fnd::scripting::Descriptor::listDescriptor();
        for (size_t at = 0; at < size; at += 9) {
            const size_t length = std::min<size_t>(8, size - at - 1); // at < size: no wrap
            static const fnd::scripting::FourCharCode types[] = { fnd::scripting::kTypeFloat64, fnd::scripting::kTypeFloat32, fnd::scripting::kTypeSInt32, fnd::scripting::kTypeUnicodeText };
            const auto type = types[bytes[at] % 4];
            auto item = fnd::scripting::Descriptor::descriptorWithDescriptorType(type, bytes + at + 1, length);
            if (item)
                source->insertDescriptor(*item, 0);
        }
    } else {
        static const fnd::scripting::FourCharCode types[] = { TPCoercions::kTypeRGBAColor, TPCoercions::kTypeVector,
            TPCoercions::kTypeVectorValue, fnd::scripting::kTypeUnicodeText };
        source = fnd::scripting::Descriptor::descriptorWithDescriptorType(types[kind - 1], bytes, size);
    }
    if (!source)
        return 0;
    for (auto type : { TPCoercions::kTypeRGBAColor, TPCoercions::kTypeVector, TPCoercions::kTypeVectorValue, fnd::scripting::kTypeList })
        if (auto coerced = source->coerceToDescriptorType(type))
            (void)coerced->coerceToDescriptorType(fnd::scripting::kTypeList);
    if (auto color = TPCoercions::scriptingRGBAColorWithDescriptor(*source)) {
        (void)TPCoercions::scriptingRGBAColorDescriptor(*color);
        (void)TPCoercions::coerceRGBAColorToString(*color);
    }
    if (auto text = source->stringValue())
        (void)TPCoercions::coerceStringToRGBAColor(*text);
    return 0;
}
