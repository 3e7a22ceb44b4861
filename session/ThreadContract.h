// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

// Where a comment says "Message thread." (or "under its lock"), this says it
// too: with TUNEWRIGHT_CHECK_THREADS (sanitizer and debug builds) a call from
// any other thread ends the program with the function's name. Not jassert: a
// RelWithDebInfo build defines NDEBUG, which turns the framework's assertions off.
#if TUNEWRIGHT_CHECK_THREADS
 #define TUNEWRIGHT_ASSERT_MESSAGE_THREAD_LOCKED() ::tunewright::session::checkMessageThreadLocked (__func__)
#else
 #define TUNEWRIGHT_ASSERT_MESSAGE_THREAD_LOCKED() ((void) 0)
#endif

namespace tunewright::session
{

// True on the message thread, and on a thread that holds the message-thread lock.
inline void checkMessageThreadLocked (const char* function)
{
    if (juce::MessageManager::existsAndIsLockedByCurrentThread())
        return;

    std::fprintf (stderr, "thread contract broken: TransferSession::%s runs on the message thread or under its lock\n",
                  function);
    std::fflush (stderr);
    std::abort();
}

} // namespace tunewright::session
