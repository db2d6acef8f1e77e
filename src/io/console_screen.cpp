#include "io/console_screen.h"

namespace torvin {

namespace {

bool ContinuesCodePoint(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

ConsoleScreen::ConsoleScreen() : rows_(1) {}

void ConsoleScreen::DoWrite(std::string_view text)
{
    for (const char c : text) {
        if (c == '\n') {
            NewRow();
            continue;
        }
        // The wrap waits for the next character, so a line of exactly 80 characters and its
        // line end take one row, not two.
        if (!ContinuesCodePoint(c)) {
            if (cursorColumn_ == kColumns)
                NewRow();
            ++cursorColumn_;
        }
        rows_.back() += c;
    }
}

void ConsoleScreen::DoEndLine()
{
    NewRow();
}

void ConsoleScreen::NewRow()
{
    if (rows_.size() == kRows)
        rows_.pop_front();
    rows_.emplace_back();
    cursorColumn_ = 0;
}

} // namespace torvin
