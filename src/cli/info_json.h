// The report of --info as one JSON document (docs/command-line.md describes the fields).
#pragma once

#include "convert/convert.h"
#include "convert/dump_info.h"

#include <string>

namespace torvin {

// One line of JSON: the file as given, the outcome ("ok", "incomplete", "not found", "not an
// exchange file", "failed", "interrupted"), the console's error line when it could not be read,
// and the report when it could.
std::string InfoJson(const std::string& given, const ConvertOutcome& outcome, const DumpInfo& info);

} // namespace torvin
