#pragma once
// kvwFormat: a settings panel's text format (from the plug-in's own nib or
// strings) with each "%@" replaced in turn by the next text. The texts are
// inserted as they are and never read as formats, so a service's or a
// user's text with "%" in it shows literally.
// Threads: a pure function.

#include "fnd/String.hpp"

#include <initializer_list>
#include <string>

inline fnd::String kvwFormat(const fnd::String& format, std::initializer_list<fnd::String> texts)
{
    std::string out;
    const std::string_view f = format.utf8();
    auto next = texts.begin();
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] == '%' && i + 1 < f.size() && f[i + 1] == '@') {
            if (next != texts.end())
                out += std::string((next++)->utf8());
            ++i;
        } else {
            out += f[i];
        }
    }
    return fnd::String(out);
}
