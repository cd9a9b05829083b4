#pragma once
// PressmarkBundleLoader: the front door of the print-ordering library. It
// lists the print services named in the library's resource "Pressmark.plist"
// (its "services" array, one dictionary per service, in display order) and
// looks them up by host tag or by name. Every answer is built on its first
// use and kept for the whole process; the first service list also registers
// the order pages' two local URL schemes, once.
// A missing or unreadable resource, or one without a "services" array, gives
// an empty list; an entry that is not a dictionary or names an unknown
// property is logged and left out.
// Ownership: the caches own the dictionaries and services for the process's
// life; answers are shared, never copies.
// Threads: main thread only (the caches are filled without locking).

#include "pressmark/services/PSServerDrivenService.hpp"

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Enumerator.hpp"
#include "fnd/String.hpp"

#include "cg/Image.hpp"

class PressmarkBundleLoader {
public:
    /// The service dictionaries of the resource (the name is historical).
    static fnd::Ref<fnd::Array> bundlePaths();
    /// One service per dictionary, in file order; the same array every time.
    static fnd::Ref<fnd::Array> services();
    static fnd::Ref<fnd::Enumerator> servicesEnumerator();
    /// Tag number → service; a later service with an equal tag wins.
    static fnd::Ref<fnd::Dictionary> servicesByTag();
    /// Service name → service; a later service with an equal name wins.
    static fnd::Ref<fnd::Dictionary> servicesByName();
    /// No service handles files: always nil.
    static fnd::Ref<fnd::Array> servicesForFilePath(const fnd::String& path);
    static fnd::Ref<PSServerDrivenService> serviceWithTag(int tag);
    static fnd::Ref<PSServerDrivenService> serviceWithName(const fnd::String& name);
    /// The icon of the service with the tag; null when no service has it.
    static fnd::Ref<cg::Image> imageForServiceWithTag(int tag);
    /// The keys of servicesByTag, in no fixed order.
    static fnd::Ref<fnd::Array> tags();
    /// The decimal texts of tags(), in the same order.
    static fnd::Ref<fnd::Array> tagsAsStrings();
};
