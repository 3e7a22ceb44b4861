// SPDX-License-Identifier: GPL-3.0-or-later
// Whole transfers from a real panel to the emulated VT9R, timed. Prints figures:
// the transfer time against its floor (256 pauses of 10 ms, plus the bytes on a
// 31250-baud cable in the cable model), and the longest stretch the message
// thread was blocked. Needs a display (run it under xvfb-run without one).
#include "app/VTZareZuzaAppWindow.h"
#include "emulator/Vt9rEmulator.h"
#include "midi/InProcessMidiSystem.h"
#include "ui/VTZareZuzaComponent.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace juce
{
// The framework's own loop step (juce_events): blocks until an event arrives and
// dispatches it, as the program's message loop does. runDispatchLoopUntil would
// add up to 1 ms of sleep whenever the queue is momentarily empty.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using tunewright::emulator::Vt9rEmulator;

// How long the message thread leaves a message waiting. A thread of its own
// posts a probe every millisecond and each probe notes, when it runs, how long
// it waited: the longest wait is the longest stretch the loop handled nothing.
// (The gaps between a Timer's callbacks would add the timer thread's own late
// wake-ups, which hold up nothing.) Of that wait, the time the message thread
// was ready to run but had no processor (the kernel's run delay for it) is the
// machine's load, not the program's doing.
class LoopProbe
{
public:
    LoopProbe() : poster ([this] { run(); }) {}

    ~LoopProbe()
    {
        ending = true;
        poster.join();
    }

    // Message thread.
    void reset() { state->longest = state->processorWait = state->running = 0; }
    double longestWaitMs() const { return state->longest; }
    double processorWaitMs() const { return state->processorWait; }
    double runningMs() const { return state->running; }

private:
    using Clock = std::chrono::steady_clock;

    // Touched only on the message thread; shared with the probes still queued.
    struct State
    {
        double longest = 0, processorWait = 0, running = 0;
        double lastRunDelay = -1, lastRunTime = -1;
    };

    // The calling thread's time running, and ready to run but not running, in
    // ms; 0 where the kernel does not tell.
    static std::pair<double, double> schedulingMs()
    {
        std::ifstream stat ("/proc/thread-self/schedstat");
        unsigned long long running = 0, waiting = 0;
        if (! (stat >> running >> waiting))
            return { 0.0, 0.0 };
        return { double (running) / 1e6, double (waiting) / 1e6 };
    }

    // The probe's own thread.
    void run()
    {
        while (! ending)
        {
            juce::MessageManager::callAsync ([s = state, posted = Clock::now()] {
                const double waited = std::chrono::duration<double, std::milli> (Clock::now() - posted).count();
                const auto [runTime, runDelay] = schedulingMs();
                const double delayed = s->lastRunDelay < 0 ? 0 : runDelay - s->lastRunDelay;
                const double ran = s->lastRunTime < 0 ? 0 : runTime - s->lastRunTime;
                s->lastRunDelay = runDelay;
                s->lastRunTime = runTime;

                if (waited > s->longest)
                {
                    s->longest = waited;
                    s->processorWait = std::min (waited, delayed);
                    s->running = std::min (waited, ran);
                }
            });
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    std::shared_ptr<State> state = std::make_shared<State>();
    std::atomic<bool> ending { false };
    std::thread poster;
};

std::vector<uint8_t> demoSong()
{
    std::vector<uint8_t> f { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, 0 };
    for (int i = 0; i < 1500; ++i)
    {
        const uint8_t key = uint8_t (40 + i % 40);
        for (uint8_t b : { uint8_t (0x83), uint8_t (0x60), uint8_t (0x90), key, uint8_t (0x64), uint8_t (0x00), key, uint8_t (0x00) })
            f.push_back (b);
    }
    for (uint8_t b : { 0x00, 0xFF, 0x2F, 0x00 })
        f.push_back (b);
    const auto trackLength = f.size() - 22;
    f[20] = uint8_t (trackLength >> 8);
    f[21] = uint8_t (trackLength);
    return f;
}

struct Block
{
    double ms = 0, processorWaitMs = 0, runningMs = 0;
};

double runTransfer (Vt9rEmulator::Timing timing, LoopProbe& probe, Block& longestBlock)
{
    tunewright::midi::InProcessMidiSystem midi;
    Vt9rEmulator emulator (midi);
    emulator.setTiming (timing);

    VTZareZuzaAppWindow window (midi);
    window.setVisible (true);
    auto& panel = *dynamic_cast<VTZareZuzaComponent*> (window.getContentComponent());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

    const auto song = demoSong();
    // In a folder of its own, made with an unpredictable name (mkdtemp): a
    // file in /tmp itself could be a link another user planted.
    char folder[] = "/tmp/tunewright-bench-transfer-XXXXXX";
    if (::mkdtemp (folder) == nullptr)
    {
        std::perror ("cannot make a folder in /tmp");
        std::exit (1);
    }
    auto file = juce::File (folder).getChildFile ("demo.mid");
    file.replaceWithData (song.data(), song.size());
    panel.loadSourceFile (file);
    juce::File (folder).deleteRecursively();
    panel.destinationList()->setSelectedId (1);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    probe.reset();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    panel.updateButton()->triggerClick();
    while (! emulator.hasSong (0) || panel.statusBox()->getText() != "Completed!")
    {
        juce::dispatchNextMessageOnSystemQueue (false);
        if (juce::Time::getMillisecondCounterHiRes() - start > 60000)
        {
            std::printf ("transfer did not complete\n");
            return -1;
        }
    }
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
    longestBlock = { probe.longestWaitMs(), probe.processorWaitMs(), probe.runningMs() };
    return elapsed;
}
} // namespace

int main()
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI gui;
    LoopProbe probe;

    constexpr double pauseFloorMs = 256 * 10.0;
    // Per packet on the cable: the packet (83 bytes) out, the acknowledgement (7 bytes) back.
    const double cableFloorMs = pauseFloorMs + 256 * (83 + 7) * 0.32;

    struct Run { const char* name; Vt9rEmulator::Timing timing; double floorMs; };
    for (auto run : { Run { "emulator answers at once", Vt9rEmulator::Timing::immediate, pauseFloorMs },
                      Run { "31250-baud cable model", Vt9rEmulator::Timing::midiCable, cableFloorMs } })
    {
        std::vector<double> times;
        Block longest;
        for (int i = 0; i < 3; ++i)
        {
            Block block;
            times.push_back (runTransfer (run.timing, probe, block));
            if (block.ms > longest.ms)
                longest = block;
        }
        std::sort (times.begin(), times.end());
        const auto median = times[1];
        std::printf ("%-26s transfer median %.0f ms (min %.0f, max %.0f) over 3 runs; floor %.0f ms; "
                     "our cost %.3f ms per packet (%.2f %% over the floor); longest message-thread block %.1f ms "
                     "(%.1f ms of it waiting for a processor, %.1f ms running)\n",
                     run.name, median, times.front(), times.back(), run.floorMs,
                     (median - run.floorMs) / 256.0, 100.0 * (median - run.floorMs) / run.floorMs,
                     longest.ms, longest.processorWaitMs, longest.runningMs);
    }
    return 0;
}
