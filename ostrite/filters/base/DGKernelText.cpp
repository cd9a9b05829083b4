// Assembly of scrambled kernel texts.

#include "ostrite/filters/base/DGKernelText.hpp"

#include "fnd/Log.hpp"

// Decodes the indices one by one and joins their words into lines: "vec4", "x", a line break and
// "y" give "vec4 x", then "y" on the next line.
std::string DGAssembleKernelText(std::span<const char* const> words, std::span<const uint16_t> indices, uint16_t mask)
{
    std::string text;
    bool lineStart = true;
    for (uint16_t stored : indices) {
        const uint16_t index = uint16_t(stored ^ mask);
        // Tested before the range check, which would otherwise log the end marker as a word past
        // the table.
        if (index == kDGKernelTextEnd)
            break;
        if (index >= words.size()) {
            fnd::log("kernel text: word %u past a table of %zu words", unsigned(index), words.size());
            break;
        }
        const std::string_view word = words[index];
        if (word == "\n") {
            text += '\n';
            lineStart = true;
            continue;
        }
        if (!lineStart)
            text += ' ';
        text += word;
        lineStart = false;
    }
    return text;
}
