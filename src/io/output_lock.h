// The lock of an output base, and the temporary files a conversion that died left behind.
//
// Conversions that write the same outputs (the same song twice, two songs into one folder under
// one name, SONG.EX beside SONG.ex) take their turns on the file <base>.$LK beside the outputs.
// Each holder writes its process number into it and removes it when it is done, so that nothing
// is left once no conversion runs; a file that is found with a number in it was left by a
// holder that died, and so were the temporary files of that base: only then is the folder
// listed for them.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace torvin {

class OutputLock
{
public:
    // Waits for the lock of base. onWait, when given, is called once if that takes more than a
    // second. reportAs is the output named in errors: FileError("creating", reportAs, reason)
    // when the lock file cannot be made (a folder that may not be written, for one). Throws
    // Interrupted when stop is set while it waits.
    OutputLock(const std::filesystem::path& base, const std::filesystem::path& reportAs,
               const std::atomic<int>* stop, const std::function<void()>& onWait = {});
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;
    // Removes the lock file, then lets the next one in.
    ~OutputLock();

    // Whether the holder before this one died holding the lock.
    bool EarlierHolderDied() const { return earlierHolderDied_; }

    // How long to wait before onWait is called; tests shorten it.
    static void SetWaitNotice(std::chrono::milliseconds after);

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool earlierHolderDied_ = false;
};

// Removes what conversions of base may have left: the fixed names earlier versions used
// (<base>.$SG, .$MD, .$SQ, .$S1-3, .$MI, .$SL), and, when listFolder is set, every name a
// TempFile of one of the prefixes made (<base><prefix>-XXXXXXXX, also with "-old"). Only
// files and links go; a link goes itself, not its target. Call it holding the base's lock.
void RemoveStaleTemporaries(const std::filesystem::path& base,
                            const std::vector<std::string>& prefixes, bool listFolder);

} // namespace torvin
