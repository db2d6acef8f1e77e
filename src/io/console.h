// The progress console: every stage of a conversion reports here, in pieces of a line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torvin {

class Console
{
public:
    virtual ~Console() = default;

    // Appends text to the current line; it must show before the conversion goes on.
    void Write(std::string_view text)
    {
        lineOpen_ = true;
        DoWrite(text);
    }
    void EndLine()
    {
        lineOpen_ = false;
        DoEndLine();
    }
    void WriteLine(std::string_view text)
    {
        Write(text);
        EndLine();
    }
    // Ends the current line if something was written to it.
    void EndPartialLine()
    {
        if (lineOpen_)
            EndLine();
    }

protected:
    virtual void DoWrite(std::string_view text) = 0;
    virtual void DoEndLine() = 0;

private:
    bool lineOpen_ = false;
};

// Keeps every line; the unfinished line, if any, is Partial().
class RecordingConsole : public Console
{
public:
    const std::vector<std::string>& Lines() const { return lines_; }
    const std::string& Partial() const { return partial_; }

protected:
    void DoWrite(std::string_view text) override { partial_ += text; }
    void DoEndLine() override
    {
        lines_.push_back(std::move(partial_));
        partial_.clear();
    }

private:
    std::vector<std::string> lines_;
    std::string partial_;
};

// Discards everything (benchmarks, fuzzing).
class NullConsole : public Console
{
protected:
    void DoWrite(std::string_view) override {}
    void DoEndLine() override {}
};

} // namespace torvin
