#pragma once
// The classes that a private panel's nib names for its parts. The kit's
// private panels build their parts in code as their nibs lay them out; the
// nib in the kit bundle (which a plug-in may redirect to its own copy, per
// look) says which class each part is made of: every entry of its
// "objects" whose "id" is a part's name gives that part's "class" (looked
// up through class posing). A part the nib does not name, a class the kit
// does not know, or one that does not derive from the part's platform
// class (logged) gives the platform class. Without such a nib in the kit
// bundle every part is of its platform class.
// The nib's outlet connections between parts ({ "type": "outlet",
// "source": part, "key": key, "destination": part }) are made by
// connectOutlets once the parts exist, each only when the source's class
// has a settable property of that key (others are logged and skipped).
// A table is read per nib file when a panel is built and kept for it.
// Threads: the thread that builds the panel (main thread).

#include "fnd/ClassInfo.hpp"
#include "fnd/String.hpp"

#include <map>
#include <string>
#include <vector>
#include <string_view>

namespace fnd {
class Object;
}

namespace appkit {

class NibPartClasses {
public:
    /// The part classes of the kit bundle's nib `nib` (empty when it has none).
    static NibPartClasses forNib(std::string_view nib);
    /// The class of part `part`: the nib's, else `platformClass`.
    const fnd::ClassInfo& classFor(std::string_view part, const fnd::ClassInfo& platformClass) const;
    /// Makes the outlet connections between the parts in `parts` (by id).
    void connectOutlets(const std::map<std::string, fnd::Object*, std::less<>>& parts) const;
    /// The path of the nib read; empty when none.
    const fnd::String& path() const noexcept { return path_; }

private:
    std::string nib_;
    fnd::String path_;
    std::map<std::string, std::string, std::less<>> classes_; // part id to class name
    struct Outlet {
        std::string source, key, destination;
    };
    std::vector<Outlet> outlets_;
};

} // namespace appkit
