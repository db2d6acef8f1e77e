// The General MIDI instrument names, for the lead sheet's parts and the viewer's tracks.
#pragma once

#include <string_view>

namespace torvin {

// The General MIDI name of a program 0 to 127, "" otherwise.
std::string_view InstrumentName(int program);

} // namespace torvin
