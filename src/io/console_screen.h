// The progress console's screen: 80 columns by 25 rows of text, filled like a terminal.
#pragma once

#include "io/console.h"

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace torvin {

class ConsoleScreen : public Console
{
public:
    static constexpr std::size_t kColumns = 80;
    static constexpr std::size_t kRows = 25;

    ConsoleScreen();

    /// The rows from the top of the screen down to the cursor's row, which comes last (empty
    /// right after a line end). Text is UTF-8; every code point takes one column.
    const std::deque<std::string>& Lines() const { return rows_; }
    std::size_t CursorRow() const { return rows_.size() - 1; }
    std::size_t CursorColumn() const { return cursorColumn_; }

protected:
    // A row continues on the next one at its 81st character; a '\n' in the text ends the line.
    void DoWrite(std::string_view text) override;
    void DoEndLine() override;

private:
    void NewRow();

    std::deque<std::string> rows_;
    std::size_t cursorColumn_ = 0;
};

} // namespace torvin
