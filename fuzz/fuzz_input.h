// How one fuzz input is laid out: the exchange file, then up to seven pattern library files
// (Intro to User, in that order), each piece introduced by the separator.
#pragma once

#include <string_view>

namespace torvin::fuzz {

inline constexpr std::string_view kSeparator = "\n--LB--\n";

} // namespace torvin::fuzz
