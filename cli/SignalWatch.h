// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>

namespace tunewright::cli
{

// SIGINT and SIGTERM (on Windows Ctrl-C, and Ctrl-Break or the console's
// closing) for install. Made before the framework starts any thread. While no
// reaction is set, a signal ends the process at once with 128 plus its number;
// once one is set, the first signal runs it once, as ordinary code on a thread
// of the watch's own, and the command decides how to end.
class SignalWatch
{
public:
    using Reaction = std::function<void (int signal)>;

    SignalWatch();
    ~SignalWatch();

    void setReaction (Reaction reaction);

private:
    class Watcher;
    std::unique_ptr<Watcher> watcher;
};

} // namespace tunewright::cli
