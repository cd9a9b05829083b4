#pragma once
// TPPlaybackView: the playback view the navigation steers, the model
// library's TCPlaybackView (implemented by the renderer's view).

#include "TavoloCore/Source/Objects/TCPlaybackView.hpp"

using TPPlaybackView = TCPlaybackView;
