// libFuzzer target over the readers of outside imprints: the bytes are read
// as a saved montage (binary or XML) and, when they hold a property-list
// dictionary, as an imprint with a null montage (the renderer's way with
// snapshot imprints). Every read must end with a model or an error; the
// model it gives is written again and demolished.

#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Objects/TCObject.hpp"

#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = [] {
        fnd::setLogSinkForTesting([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    fnd::Ref<fnd::Data> bytes = fnd::Data::create(data, size);
    fnd::Ref<fnd::Error> error;
    if (fnd::Ref<TCMontage> montage = TCMontage::createWithData(*bytes, &error)) {
        montage->data();
        montage->demolish();
    } else if (!error) {
        std::abort(); // a failed read always says why
    }
    if (fnd::Ref<fnd::Dictionary> imprint = fnd::plist::read(*bytes).asDictionary())
        if (fnd::Ref<TCObject> object = TCObject::objectWithImprint(imprint.get(), nullptr)) {
            object->imprint();
            object->demolish();
        }
    return 0;
}
