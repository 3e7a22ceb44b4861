// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace tunewright::test
{

using namespace std::chrono_literals;

// Generous: only a hang comes near it.
constexpr std::chrono::milliseconds hangLimit = 20s;

// Ends the process with a message if the scope it guards takes longer than the
// limit: a deadlocked thread cannot fail a test any other way, and CI must not
// wait forever.
class HangWatchdog
{
public:
    HangWatchdog (const char* whatToWatch, std::chrono::milliseconds limit)
        : what (whatToWatch),
          watcher ([this, limit] {
              std::unique_lock<std::mutex> lock (mutex);
              if (! finished.wait_for (lock, limit, [this] { return done; }))
              {
                  std::fprintf (stderr, "HANG: %s did not finish within %lld ms\n", what, (long long) limit.count());
                  std::fflush (stderr);
                  std::_Exit (3);
              }
          })
    {
    }

    ~HangWatchdog()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }
        finished.notify_all();
        watcher.join();
    }

private:
    const char* what;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watcher;
};

// Work on a thread of its own that a test can watch. Joining is guarded by the
// watchdog: a body that hangs ends the whole run, because its thread still
// uses the test's locals.
class Background
{
public:
    explicit Background (std::function<void()> body)
        : finished (done.get_future()),
          worker ([this, b = std::move (body)] {
              b();
              done.set_value();
          })
    {
    }

    ~Background() { join ("background work"); }

    bool hasFinished() const { return finished.wait_for (0s) == std::future_status::ready; }

    bool finishesWithin (std::chrono::milliseconds limit) const
    {
        return finished.wait_for (limit) == std::future_status::ready;
    }

    void join (const char* what, std::chrono::milliseconds limit = hangLimit)
    {
        if (! worker.joinable())
            return;

        const HangWatchdog watchdog (what, limit);
        worker.join();
    }

private:
    std::promise<void> done;
    std::future<void> finished;
    std::thread worker;
};

// Runs body on a watched thread and returns once it has finished.
inline void finishWithin (const char* what, std::function<void()> body, std::chrono::milliseconds limit = hangLimit)
{
    Background work (std::move (body));
    work.join (what, limit);
}

} // namespace tunewright::test
