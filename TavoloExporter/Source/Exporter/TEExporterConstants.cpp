/*
 * Defines the library's version values, the process-wide movie-library lock and a constant system
 * flag.
 */
#include "TavoloExporter/Source/Exporter/TEExporterConstants.hpp"

const double WendlowSlideshowExporterVersionNumber = 159.0;
const char WendlowSlideshowExporterVersionString[]
    = "@(#)PROGRAM:WendlowSlideshowExporter  PROJECT:WendlowSlideshowExporter-159\n";
std::mutex gTEQTThreadingLock;
const bool gIsSnowLeopard = true;
