// A conversion can be asked to stop: by a signal on the command line, for instance. It stops at
// its next safe point, with its outputs untouched and its temporary files removed.
#pragma once

#include <atomic>
#include <exception>

namespace torvin {

// Thrown at the safe point that sees the request.
class Interrupted : public std::exception
{
public:
    const char* what() const noexcept override { return "interrupted"; }
};

// stop: null, or set to a non-zero value (a signal number) to ask for the stop.
inline void ThrowIfStopped(const std::atomic<int>* stop)
{
    if (stop != nullptr && stop->load(std::memory_order_relaxed) != 0)
        throw Interrupted();
}

} // namespace torvin
