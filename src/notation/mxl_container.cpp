#include "notation/mxl_container.h"

#include "notation/zip_archive.h"

#include <string>

namespace torvin {

namespace {

constexpr std::string_view kMimeType = "application/vnd.recordare.musicxml";

} // namespace

std::vector<std::uint8_t> MxlContainer(std::string_view musicXml)
{
    const std::string container = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<container>\n"
                                  "  <rootfiles>\n"
                                  "    <rootfile full-path=\"" +
                                  std::string(kMxlScoreName) +
                                  "\" media-type=\"application/vnd.recordare.musicxml+xml\"/>\n"
                                  "  </rootfiles>\n"
                                  "</container>\n";
    // The mimetype comes first and stored, so that a reader can tell the file by its start.
    ZipArchive archive;
    archive.Add("mimetype", kMimeType, true);
    archive.Add("META-INF/container.xml", container, false);
    archive.Add(kMxlScoreName, musicXml, false);
    return archive.Finish();
}

} // namespace torvin
