// The report of --info as one JSON document (the fields are described in the README).
#pragma once

#include "convert/convert.h"
#include "convert/dump_info.h"

#include <string>

namespace torvin {

// One line of JSON: the file as given, whether it could be read, the console's error line when
// it could not, and the report when it could.
std::string InfoJson(const std::string& given, ConvertResult result, const std::string& error,
                     const DumpInfo& info);

} // namespace torvin
