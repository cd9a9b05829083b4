/*
 * Defines the exporter base class, whose initialiser does nothing with the identifier.
 */
#include "TavoloExporter/Source/Exporter/plugins/TEPlugin.hpp"

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(TEPlugin)

TEPlugin::~TEPlugin() = default;

void TEPlugin::initWithIdentifier(const fnd::String&) { }
