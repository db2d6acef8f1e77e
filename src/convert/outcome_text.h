// What an outcome says in words, for every program that reports one: each text is one line,
// without the program's name or the file's, which the caller puts before it.
#pragma once

#include "convert/convert.h"

#include <filesystem>
#include <string>
#include <vector>

namespace torvin {

// Everything worth saying about an outcome beside the console lines, in order:
//   written: one line per library file that could not be used (which, why, what it costs the
//   song), what a salvage kept and dropped, a dump that held nothing to convert;
//   not found: what was looked for where, or what stands at the name;
//   not an exchange file; failed: what stopped it; interrupted: nothing (the console says it).
// given is the path as the user gave it.
std::vector<std::string> OutcomeNotes(const ConvertOutcome& outcome,
                                      const std::filesystem::path& given);

// What stopped a conversion: the reason alone when it lies in the exchange file, else the step
// and the file it failed on ("creating out/SONG.MID failed: Permission denied").
std::string FailureText(const ConvertOutcome& outcome);

// The library files a song lost backing to: "Intro.$LB, User.$LB missing, Vari.$LB unreadable".
std::string LostFiles(const ConvertOutcome& outcome);

// What a salvage kept and dropped.
std::string SalvageText(const SalvageReport& salvage);

} // namespace torvin
