/*
 * Turns the outcome of reading one exchange file, and what was found in it, into a single line of
 * JSON. InfoJson starts with the file and the result; an outcome that is not Written() ends there
 * with an error text, without a look at the DumpInfo, and any other goes on with the tracks and
 * the song. SongJson fills its lists first and joins them into one object at the end. Ordered JSON
 * keeps the keys in the order the code gives them.
 */
#include "cli/info_json.h"

#include "song/section.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace torvin {

namespace {

const char* ResultName(ConvertResult result)
{
    switch (result) {
    case ConvertResult::Converted:
        return "ok";
    case ConvertResult::Incomplete:
        return "incomplete";
    case ConvertResult::NotFound:
        return "not found";
    case ConvertResult::NotExchangeFile:
        return "not an exchange file";
    case ConvertResult::Failed:
        return "failed";
    case ConvertResult::Interrupted:
        return "interrupted";
    }
    // Reached only when result is none of the values above.
    return "failed";
}

// A section or pattern number, null when the measure names none.
nlohmann::ordered_json Number(int value)
{
    // 0 is a number like any other: Number(0) is 0, Number(-1) is null.
    return value < 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(value);
}

std::string SectionText(int section)
{
    // The range check comes before the index into kSectionNames; a number outside gives an empty
    // string, not null as in Number.
    return section < 0 || section >= kSections
               ? std::string()
               : std::string(kSectionNames[static_cast<std::size_t>(section)]);
}

nlohmann::ordered_json SongJson(const SongInfo& song)
{
    // array() makes a list with no entries print as [] instead of null.
    nlohmann::ordered_json runs = nlohmann::ordered_json::array();
    // Nested braces of key and value pairs become one object per run.
    for (const auto& run : song.Runs)
        runs.push_back({{"firstMeasure", run.FirstMeasure},
                        {"measures", run.Measures},
                        {"section", SectionText(run.Section)},
                        {"pattern", Number(run.Pattern)},
                        {"name", run.Name}});
    nlohmann::ordered_json silent = nlohmann::ordered_json::array();
    for (const auto& pattern : song.Silent)
        silent.push_back({{"section", SectionText(pattern.Section)},
                          {"pattern", Number(pattern.Pattern)},
                          {"firstMeasure", pattern.FirstMeasure},
                          {"measures", pattern.Measures},
                          {"reason", pattern.Reason},
                          {"libraryFile", pattern.LibraryFile.string()},
                          {"silentTracks", pattern.SilentTracks}});
    nlohmann::ordered_json missing = nlohmann::ordered_json::array();
    for (const auto& path : song.MissingLibraryFiles)
        missing.push_back(path.string());
    nlohmann::ordered_json unreadable = nlohmann::ordered_json::array();
    // Files marked Missing() are kept out, as missingLibraryFiles is a list of its own.
    for (const auto& problem : song.LibraryProblems)
        if (!problem.Missing())
            unreadable.push_back({{"file", problem.File.string()}, {"reason", problem.Reason}});
    // What the files that could not be used cost the song.
    nlohmann::ordered_json silentSections = nlohmann::ordered_json::array();
    for (const auto& section : song.SilentSections)
        silentSections.push_back({{"section", SectionText(section.Section)},
                                  {"firstMeasure", section.FirstMeasure},
                                  {"measures", section.Measures}});
    // The distinct patterns, in order of first use.
    nlohmann::ordered_json patterns = nlohmann::ordered_json::array();
    std::vector<std::pair<int, int>> seen;
    for (const auto& run : song.Runs) {
        const auto key = std::pair(run.Section, run.Pattern);
        // Runs (0, 3), (1, 2), (0, 3), (0, 5) leave three pairs in seen, in that order, and the
        // sections 0 and 1 below. A run without a section is listed in runs but not here.
        if (run.Section < 0 || std::find(seen.begin(), seen.end(), key) != seen.end())
            continue;
        seen.push_back(key);
        patterns.push_back({{"section", SectionText(run.Section)},
                            {"pattern", Number(run.Pattern)},
                            {"name", run.Name}});
    }
    nlohmann::ordered_json sections = nlohmann::ordered_json::array();
    // Compared by text, so sections without a name would share one empty entry.
    for (const auto& [section, pattern] : seen)
        if (std::find(sections.begin(), sections.end(), SectionText(section)) == sections.end())
            sections.push_back(SectionText(section));
    return {{"measuresStored", song.MeasuresStored},
            {"measuresPlayed", song.MeasuresPlayed},
            {"cut", song.Cut},
            {"lengthTicks", song.LengthTicks},
            {"playSeconds", song.PlaySeconds},
            {"timeSignatures", song.TimeSignatures},
            {"tempoMin", song.TempoMin},
            {"tempoMax", song.TempoMax},
            {"tempoEvents", song.TempoChanges},
            {"chordsStored", song.ChordsStored},
            {"chordsPlayed", song.ChordsPlayed},
            {"sections", sections},
            {"patterns", patterns},
            {"runs", runs},
            {"silentPatterns", silent},
            {"missingLibraryFiles", missing},
            {"unreadableLibraryFiles", unreadable},
            {"sectionsWithoutBacking", silentSections}};
}

} // namespace

std::string InfoJson(const std::string& given, const ConvertOutcome& outcome, const DumpInfo& info)
{
    nlohmann::ordered_json doc = {{"file", given}, {"result", ResultName(outcome.Result)}};
    // The error is an empty string when the outcome holds no Error and the result is not NotFound.
    if (!outcome.Written()) {
        // The console's line, as a conversion would print it.
        doc["error"] = outcome.Result == ConvertResult::NotFound ? "SYXDMP File Not Found!"
                       : outcome.Error ? std::string("Error: ") + outcome.Error->what()
                                       : std::string();
        // NotFound has a fixed error line, so the detail of its Error goes under a key of its own.
        if (outcome.Result == ConvertResult::NotFound && outcome.Error)
            doc["reason"] = outcome.Error->what();
        // An indent of -1 keeps the document on one line, and false leaves non-ASCII text as it
        // is. Paths may hold bytes that are not valid UTF-8; replace puts U+FFFD for them where
        // the default handler would throw.
        return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    nlohmann::ordered_json tracks = nlohmann::ordered_json::array();
    for (const auto& track : info.Tracks)
        tracks.push_back({{"track", track.Track},
                          {"channel", track.Channel},
                          {"notes", track.Notes},
                          {"controls", track.Controls},
                          {"programs", track.Programs},
                          {"bends", track.Bends},
                          {"lengthTicks", track.LengthTicks},
                          {"lengthSeconds", track.LengthSeconds}});
    doc["exchangeFile"] = info.File.string();
    doc["songName"] = info.SongName;
    doc["tempo"] = info.Tempo;
    doc["tracks"] = tracks;
    // The key is there either way, null when HasSong is false.
    doc["song"] = info.HasSong ? SongJson(info.Song) : nlohmann::ordered_json(nullptr);
    return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace torvin
