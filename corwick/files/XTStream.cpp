#include "corwick/files/XTStream.hpp"

bool XTOStream::copyStreamBlocks(XTOStream& target, XTIStream& source, uint32_t blockSize)
{
    bool result = false;
    for (;;) {
        // Every block asks for the full size: a short block from a source that
        // returns less than asked (the end of its data, a pipe) does not shrink
        // the blocks that follow.
        uint32_t length = blockSize;
        const uint8_t* bytes = source.streamData(&length);
        if (!bytes || length == 0)
            break;
        uint32_t written = 0;
        result = target.writeStream(bytes, length, &written);
        if (!result || written < length)
            break;
    }
    return result;
}
