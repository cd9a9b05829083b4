#pragma once
// TRPlaybackDocument: the renderer's name for the document a playback view
// or layer shows (TCPlaybackDocument of the model library, which the
// producer's document answers).
// Errors: none: a name.

#include "TavoloCore/Source/Objects/TCPlaybackDocument.hpp"

using TRPlaybackDocument = TCPlaybackDocument;
