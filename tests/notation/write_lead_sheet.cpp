// Writes the lead sheet of an exchange file, for the schema and notation-program checks:
//
//   write_lead_sheet [--library DIR] [--mxl] EXCHANGE OUT
#include "io/console.h"
#include "io/files.h"
#include "notation/exchange_lead_sheet.h"
#include "notation/musicxml_writer.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

// Passed to ReadLeadSheet, so whatever that call reports goes to stderr along with main's own
// errors, and stdout stays unused.
class StderrConsole : public torvin::Console
{
protected:
    void DoWrite(std::string_view text) override
    {
        // A string_view need not end in a null byte, so the length is passed rather than relying
        // on a terminator.
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
    void DoEndLine() override { std::fputc('\n', stderr); }
};

} // namespace

int main(int argc, char** argv)
{
    std::filesystem::path library = ".";
    bool mxl = false;
    int i = 1;
    // Stops at the first argument that is not an option, so options must precede the paths: with
    // "--mxl A B", i ends at 2 and argc - i is 2.
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--library" && i + 1 < argc)
            library = argv[++i];
        else if (arg == "--mxl")
            mxl = true;
        else
            break;
    }
    if (argc - i != 2) {
        std::fputs("usage: write_lead_sheet [--library DIR] [--mxl] EXCHANGE OUT\n", stderr);
        return 2;
    }
    StderrConsole console;
    try {
        const torvin::LeadSheet sheet = torvin::ReadLeadSheet(argv[i], library, console);
        // The flag alone picks the format; the extension of OUT is not looked at.
        if (mxl)
            torvin::WriteMxlFile(sheet, argv[i + 1]);
        else
            torvin::WriteMusicXmlFile(sheet, argv[i + 1]);
    } catch (const torvin::FileError& error) {
        std::fprintf(stderr, "Error: %s\n", error.what());
        return 1;
    }
    return 0;
}
