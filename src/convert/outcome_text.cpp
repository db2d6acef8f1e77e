/*
 * Puts the outcome of a conversion or inspection into words for the user. OutcomeNotes chooses the
 * texts by Result and gathers one string a note, with FailureText, SalvageText and the local
 * helpers supplying the wording. LostFiles gives a shorter list of the library files whose loss
 * silences part of the song. Both tie a library problem to its effect by section number, through
 * SilenceOf.
 */
#include "convert/outcome_text.h"

#include "song/section.h"

#include <string_view>

namespace torvin {

namespace {

std::string Plural(int n, std::string_view one, std::string_view many)
{
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// The separator goes in only once text holds something, so empty items at the front leave no stray
// comma.
std::string Joined(const std::vector<std::string>& items, std::string_view comma = ", ")
{
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : std::string(comma)) + item;
    return text;
}

// Does not check its index: section must be a valid index into kSectionNames, so -1 is not
// allowed.
std::string SectionName(int section)
{
    return std::string(kSectionNames[static_cast<std::size_t>(section)]);
}

const SilentSection* SilenceOf(const ConvertOutcome& outcome, int section)
{
    for (const auto& silent : outcome.Silent)
        if (silent.Section == section)
            return &silent;
    return nullptr;
}

std::string LibraryLine(const ConvertOutcome& outcome, const LibraryFileProblem& problem)
{
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(problem.File, ec);
    // When the absolute path cannot be formed, the path is shown as it was given.
    if (ec)
        full = problem.File;
    std::string line = EscapedPath(full.lexically_normal()) +
                       (problem.Missing() ? " not found" : " cannot be read: " + problem.Reason);
    const std::string section = SectionName(problem.Section);
    const SilentSection* silent = SilenceOf(outcome, problem.Section);
    // A library file can be missing without harm: if its section is not silent in this song, the
    // note says so and stops.
    if (!silent)
        return line + "; the song plays no " + section + " pattern, so nothing is lost";
    const std::string from = "measure " + std::to_string(silent->FirstMeasure);
    return line + "; section " + section + " plays no backing (" +
           Plural(silent->Measures, "measure", "measures") + " from " + from + " on), and " +
           (silent->Measures == 1 ? "that measure takes the length"
                                  : "those measures take the lengths") +
           " the song alone gives, so bar lines from " + from + " on may not fit the recording";
}

// Track 1 is the conductor track, so numbers shift by one: block 2 is "track 3 (CH 2)".
std::string TrackName(int blockNumber)
{
    return "track " + std::to_string(blockNumber + 1) + " (CH " + std::to_string(blockNumber) + ")";
}

std::string NotFoundText(const ConvertOutcome& outcome, const std::filesystem::path& given)
{
    // An Error here means that a file was there but did not open. Its name is added only when it
    // differs from the one the user gave.
    if (outcome.Error)
        return (outcome.Error->File() == given ? std::string()
                                               : EscapedPath(outcome.Error->File()) + " ") +
               "cannot be opened: " + outcome.Error->Reason();
    const std::filesystem::path base = BaseNameOf(given);
    const std::filesystem::path dir = base.parent_path();
    return "not found (looked for " + EscapedPath(base.filename()) +
           ".EX, letter case ignored, in " +
           (dir.empty() ? std::string("the current directory") : EscapedPath(dir)) + ")";
}

} // namespace

std::vector<std::string> OutcomeNotes(const ConvertOutcome& outcome,
                                      const std::filesystem::path& given)
{
    std::vector<std::string> notes;
    switch (outcome.Result) {
    case ConvertResult::Converted:
    case ConvertResult::Incomplete:
        for (const LibraryFileProblem& problem : outcome.LibraryProblems)
            notes.push_back(LibraryLine(outcome, problem));
        if (outcome.Salvaged)
            notes.push_back(SalvageText(*outcome.Salvaged));
        // A salvage note already says that nothing was kept, so this one would repeat it.
        if (outcome.Empty && !outcome.Salvaged)
            notes.emplace_back(
                "holds no sequence track and no song: the outputs hold the conductor track alone");
        break;
    case ConvertResult::NotFound:
        notes.push_back(NotFoundText(outcome, given));
        break;
    case ConvertResult::NotExchangeFile:
        notes.emplace_back("not an exchange file");
        break;
    case ConvertResult::Failed:
        notes.push_back(FailureText(outcome));
        break;
    case ConvertResult::Interrupted:
        break;
    }
    return notes;
}

std::string FailureText(const ConvertOutcome& outcome)
{
    if (!outcome.Error)
        return "failed";
    // An error in the exchange file itself needs only its reason; one in another file gets the
    // full message.
    return outcome.Error->File() == outcome.ExchangeFile ? outcome.Error->Reason()
                                                         : outcome.Error->what();
}

std::string LostFiles(const ConvertOutcome& outcome)
{
    std::vector<std::string> missing;
    std::vector<std::string> unreadable;
    // Files whose section is not silent are skipped, as they cost the song nothing. The result is
    // empty when none is left.
    for (const auto& problem : outcome.LibraryProblems)
        if (SilenceOf(outcome, problem.Section))
            (problem.Missing() ? missing : unreadable)
                .push_back(EscapedPath(problem.File.filename()));
    std::vector<std::string> groups;
    if (!missing.empty())
        groups.push_back(Joined(missing) + " missing");
    if (!unreadable.empty())
        groups.push_back(Joined(unreadable) + " unreadable");
    return Joined(groups);
}

std::string SalvageText(const SalvageReport& salvage)
{
    std::vector<std::string> parts;
    if (!salvage.FileCut.empty())
        parts.push_back(salvage.FileCut);
    std::vector<std::string> kept;
    for (const int track : salvage.KeptTracks)
        kept.push_back(TrackName(track));
    if (salvage.SongKept)
        kept.emplace_back("the song");
    parts.push_back(kept.empty() ? "kept no sequence track and no song" : "kept " + Joined(kept));
    if (salvage.DroppedFrom) {
        // Block 0 stands for a block byte that was cut off and 5 for the song control block; other
        // numbers go to TrackName.
        const std::string block = salvage.DroppedBlock == 0 ? "a block whose block byte is cut off"
                                  : salvage.DroppedBlock == 5
                                      ? "the song control block, cut short"
                                      : TrackName(salvage.DroppedBlock) + ", cut short";
        parts.push_back("dropped from dump offset " + std::to_string(*salvage.DroppedFrom) +
                        " on: " + block + ", and all after it");
    } else {
        parts.emplace_back("every block of the dump ends within it");
    }
    return "salvaged: " + Joined(parts, "; ");
}

} // namespace torvin
