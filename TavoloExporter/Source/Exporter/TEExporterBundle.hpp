#pragma once
// The exporter's bundle, WendlowSlideshowExporter.bundle beside the library
// file: presets, the "Localized" strings, TEQT32Server, PlugIns.
// Threads: any thread.

#include "fnd/Bundle.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

/// Null when the bundle is not beside the library.
fnd::Ref<fnd::Bundle> TEExporterBundle();
/// A resource of the bundle (empty type: the bare name); empty when missing.
fnd::String TEExporterResourcePath(const fnd::String& name, const fnd::String& type = fnd::String());
/// "CFBundleVersion" of the bundle's information; empty when missing.
fnd::String TEExporterBundleVersion();
