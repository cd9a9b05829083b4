// Outside data of the workflow actions, by the first byte: 0 a saved
// workflow, 1 a row archive on a pasteboard (the index set of moved rows),
// 2 a property list of records as the host puts it on a pasteboard. Any
// bytes are refused with an error or read; nothing crashes. The runner has
// no bundles loaded, so every well-formed workflow entry ends at the action
// lookup.
#include "automator/WorkflowRunner.hpp"

#include "appkit/DropData.hpp"
#include "appkit/Pasteboard.hpp"
#include "fnd/Data.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return 0;
    auto data = fnd::Data::create(bytes + 1, size - 1);
    switch (bytes[0] % 3) {
    case 0: {
        am::WorkflowRunner runner;
        fnd::Ref<fnd::Error> error;
        auto actions = runner.readWorkflowData(*data, &error);
        if (!actions.empty() && error)
            __builtin_trap(); // a refused workflow gives no actions (an empty one is no refusal)
        break;
    }
    case 1: {
        static auto board = appkit::Pasteboard::pasteboardWithName("org.lumetra.fuzz.rows");
        const fnd::String type("MOVED_ROWS_TYPE");
        board->declareTypes({ type }, nullptr);
        board->setData(*data, type);
        if (auto rows = appkit::readRowIndexes(*board, type, 1000); rows && !rows->isEmpty() && rows->lastIndex() >= 1000)
            __builtin_trap(); // rows past the table
        break;
    }
    default: {
        static auto board = appkit::Pasteboard::pasteboardWithName("org.lumetra.fuzz.records");
        const fnd::String type("LumetraFolderDataPboardType");
        board->declareTypes({ type }, nullptr);
        board->setData(*data, type);
        (void)board->propertyListForType(type);
        (void)appkit::readPropertyListArray(*board, type, 1000);
        break;
    }
    }
    return 0;
}
