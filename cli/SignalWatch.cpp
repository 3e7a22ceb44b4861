// SPDX-License-Identifier: GPL-3.0-or-later
#include "SignalWatch.h"
#include "ExitStatus.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

#ifdef _WIN32
 #include <windows.h>
#else
 #include <pthread.h>
 #include <signal.h>
#endif

namespace tunewright::cli
{

#ifdef _WIN32
//==============================================================================
// Windows has no signals to wait for: Ctrl-C, Ctrl-Break and the console's
// closing come to a control handler on a thread the system starts for each.
// It only notes them as SIGINT (Ctrl-C) or SIGTERM; a thread of our own runs
// the reaction as ordinary code, as on other systems.
class SignalWatch::Watcher
{
public:
    Watcher()
    {
        current = this;
        SetConsoleCtrlHandler (&consoleEvent, TRUE);
        watcher = std::thread ([this] { run(); });
    }

    ~Watcher()
    {
        finished = true;
        watcher.join();
        SetConsoleCtrlHandler (&consoleEvent, FALSE);
        current = nullptr;
    }

    // A signal that comes while no reaction is set waits for one.
    void setReaction (Reaction r)
    {
        const std::lock_guard<std::mutex> sl (mutex);
        reaction = std::move (r);
    }

private:
    // A system thread.
    static BOOL WINAPI consoleEvent (DWORD event)
    {
        auto* watch = current.load();
        if (watch == nullptr)
            return FALSE;

        int none = 0;
        watch->pending.compare_exchange_strong (none, event == CTRL_C_EVENT ? SIGINT : SIGTERM);
        return TRUE;
    }

    void run()
    {
        while (! finished)
        {
            if (const int s = pending.load(); s != 0)
            {
                const std::lock_guard<std::mutex> sl (mutex);
                if (reaction)
                {
                    reaction (s);
                    return; // one signal ends the command
                }
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    static inline std::atomic<Watcher*> current { nullptr };
    std::atomic<int> pending { 0 };
    std::atomic<bool> finished { false };
    std::mutex mutex;
    Reaction reaction;
    std::thread watcher;
};
#else
//==============================================================================
// SIGINT and SIGTERM, taken by a thread of their own with sigwait, so the
// reaction runs as ordinary code: it can take the session's send lock, which
// orders "nothing sent after the signal" exactly. The signals are blocked in
// every thread the command starts, the framework's and the MIDI system's too.
class SignalWatch::Watcher
{
public:
    Watcher()
    {
        sigemptyset (&signals);
        sigaddset (&signals, SIGINT);
        sigaddset (&signals, SIGTERM);
        sigaddset (&signals, wakeSignal);
        pthread_sigmask (SIG_BLOCK, &signals, &previousMask);
        watcher = std::thread ([this] { run(); });
    }

    ~Watcher()
    {
        finished = true;
        pthread_kill (watcher.native_handle(), wakeSignal); // ends its wait at once
        watcher.join();
        pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);
    }

    // While no reaction is set, nothing is being sent (the song is still being
    // read, or the transfer is over), so a signal ends the command at once.
    void setReaction (Reaction r)
    {
        const std::lock_guard<std::mutex> sl (mutex);
        reaction = std::move (r);
    }

private:
    void run()
    {
        const timespec tick { 0, 50 * 1000 * 1000 };
        std::optional<int> pending;

        while (! finished)
        {
            if (! pending)
            {
                const int s = sigtimedwait (&signals, nullptr, &tick);
                if (s == SIGINT || s == SIGTERM)
                    pending = s;
                continue;
            }

            const std::lock_guard<std::mutex> sl (mutex);
            if (! reaction)
                std::_Exit (exitSignalBase + *pending);

            reaction (*pending);
            return; // one signal ends the command
        }
    }

    static constexpr int wakeSignal = SIGUSR2; // only ever sent to the watcher, which waits for it
    sigset_t signals {}, previousMask {};
    std::atomic<bool> finished { false };
    std::mutex mutex;
    Reaction reaction;
    std::thread watcher;
};
#endif

SignalWatch::SignalWatch() : watcher (std::make_unique<Watcher>()) {}

SignalWatch::~SignalWatch() = default;

void SignalWatch::setReaction (Reaction reaction)
{
    watcher->setReaction (std::move (reaction));
}

} // namespace tunewright::cli
