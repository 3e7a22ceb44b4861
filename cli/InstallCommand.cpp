// SPDX-License-Identifier: GPL-3.0-or-later
#include "InstallCommand.h"
#include "FileSource.h"
#include "OutputFile.h"
#include "PortChoice.h"
#include "PrepareCommand.h"

#include "device/MessageDescription.h"
#include "emulator/FaultOption.h"
#include "emulator/Vt9rEmulator.h"
#include "midi/JuceMidiSystem.h"
#include "session/TransferSession.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <ostream>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#ifdef _WIN32
 #include <io.h>
 #include <windows.h>
#else
 #include <pthread.h>
#endif

namespace tunewright::cli
{

const char* const installSynopsis =
    "FILE --slot N (--in PORT --out PORT | --demo [--demo-fault F]) [--prepare] [--timeout SECONDS] [--log LOGFILE]";

namespace
{
using emulator::Vt9rEmulator;


void printInstallUsage (std::ostream& stream)
{
    stream << "Usage: tunewright-cli install " << installSynopsis << "\n"
              "\n"
              "Installs a song into a slot of the VT9R as the window's \"Update\" does: loads\n"
              "FILE as \"Open SMF\" does (\"-\" reads standard input), opens the ports, asks the\n"
              "unit for an update and sends one packet per acknowledgement.\n"
              "\n"
              "  --slot N            1 to 3, for \"SONG 01\" to \"SONG 03\"\n"
              "  --in PORT           the MIDI input the unit answers on\n"
              "  --out PORT          the MIDI output to the unit\n"
              "                      PORT: an identifier from `tunewright-cli list`, or a part\n"
              "                      of a name (any case) that matches one port only\n"
              "  --demo              use the emulated VT9R instead of MIDI ports\n"
              "  --demo-fault F      make the emulated unit misbehave once; F is one of\n"
              "                        silent             never answer\n"
              "                        silent:PACKET      answer nothing from data packet PACKET on\n"
              "                        status:PACKET:CODE answer data packet PACKET with status CODE\n"
              "                        restart:PACKET     ask for the data again instead of answering\n"
              "                        busy-in            its port to us cannot be opened\n"
              "                        busy-out           its port from us cannot be opened\n"
              "                      (PACKET: 0 to 255, or \"start\" for the data start reply)\n"
              "  --prepare           first make FILE one the unit takes, as tunewright-cli\n"
              "                      prepare does (merged tracks, division 48), in memory;\n"
              "                      \"Not prepared\" is the last line when it cannot be\n"
              "  --timeout SECONDS   give up when the unit is silent this long (default 10)\n"
              "  --log LOGFILE       write every message in and out: time (seconds since\n"
              "                      1970, to the millisecond), in/out, hex, description;\n"
              "                      made once the song has loaded; \"-\" is standard error\n"
              "\n"
              "Progress goes to standard error: a bar on a terminal, a few lines otherwise.\n"
              "Standard output gets the status texts the window would show, progress aside;\n"
              "its last line is the final one (\"Completed!\" or the error).\n"
              "\n"
              "Exit status: 0 completed (the unit confirmed the last packet), 1 the file was\n"
              "refused or the system's message loop cannot run (nothing sent), 2 usage error\n"
              "(LOGFILE the song file, or not writable), 3 no answer from the unit (also none\n"
              "to the last packet: the song may not be stored), 4 the unit answered with an\n"
              "error code, 5 a port could not be opened, 130 interrupted (Ctrl-C), 143\n"
              "terminated. A failure to print on standard output is reported on standard\n"
              "error and does not change the status.\n";
}

struct Options
{
    std::string file;
    int slot = -1;                      // 0 to 2
    std::optional<juce::String> in, out;
    bool demo = false;
    bool prepare = false;
    std::optional<Vt9rEmulator::Fault> fault;
    bool demoSilent = false;
    bool demoInputBusy = false, demoOutputBusy = false;
    double timeoutSeconds = 10.0;
    std::optional<std::string> log;
};

std::optional<int> parseInt (const std::string& text, int low, int high)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of ("0123456789") != std::string::npos)
        return std::nullopt;

    const int value = std::stoi (text);
    return value >= low && value <= high ? std::optional<int> (value) : std::nullopt;
}

// The emulator's own faults (one parser for every command line that offers
// them), and what only a demo install needs: a unit that never answers, and
// ports that cannot be opened.
bool parseFault (const std::string& text, Options& options)
{
    if (text == "silent" || text == "busy-in" || text == "busy-out")
    {
        options.demoSilent |= text == "silent";
        options.demoInputBusy |= text == "busy-in";
        options.demoOutputBusy |= text == "busy-out";
        return true;
    }

    options.fault = emulator::parseFault (juce::String (juce::CharPointer_UTF8 (text.c_str())));
    return options.fault.has_value();
}

// What identify() gives the song file; for "-", the file standard input reads.
std::string songIdentity (const std::string& file)
{
   #ifndef _WIN32
    struct stat info {};
    if (file == "-")
        return ::fstat (STDIN_FILENO, &info) == 0 && S_ISREG (info.st_mode)
                   ? "inode " + std::to_string (info.st_dev) + ":" + std::to_string (info.st_ino)
                   : std::string();
   #endif
    return file == "-" ? std::string() : identify (file).key;
}

// Empty when the arguments are fine; otherwise the complaint.
std::optional<std::string> parse (const Args& args, Options& options, bool& help)
{
    bool fileSeen = false, optionsEnded = false;
    std::optional<std::string> slot, timeout, fault, in, out;

    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];

        if (! optionsEnded && (a == "--help" || a == "-h"))
        {
            help = true;
            return std::nullopt;
        }

        if (! optionsEnded && a == "--")
        {
            optionsEnded = true;
            continue;
        }

        if (! optionsEnded && a == "--demo")
        {
            options.demo = true;
            continue;
        }

        if (! optionsEnded && a == "--prepare")
        {
            options.prepare = true;
            continue;
        }

        if (! optionsEnded && a.size() > 1 && a[0] == '-')
        {
            if (auto problem = takeValueOption (args, i, { { "--slot", &slot }, { "--in", &in }, { "--out", &out },
                                                           { "--timeout", &timeout }, { "--log", &options.log },
                                                           { "--demo-fault", &fault } }, "a value"))
                return problem;

            continue;
        }

        if (fileSeen)
            return "more than one song file";

        options.file = a;
        fileSeen = true;
    }

    if (! fileSeen)
        return std::string ("no song file");

    if (! slot)
        return std::string ("--slot is missing");

    const auto slotNumber = parseInt (*slot, 1, 3);
    if (! slotNumber)
        return "--slot must be 1, 2 or 3, not '" + *slot + "'";
    options.slot = *slotNumber - 1;

    if (in)
        options.in = juce::String (juce::CharPointer_UTF8 (in->c_str()));
    if (out)
        options.out = juce::String (juce::CharPointer_UTF8 (out->c_str()));

    if (! options.demo && (! in || ! out))
        return std::string ("--in and --out are needed (or --demo); see tunewright-cli list");

    if (fault && ! options.demo)
        return std::string ("--demo-fault needs --demo");

    if (fault && ! parseFault (*fault, options))
        return "--demo-fault: cannot read '" + *fault + "'";

    // However it is spelt: links, "./", hard links. Standard input is the file it reads.
    if (options.log && *options.log != "-")
        if (const auto log = identify (*options.log); ! log.characterDevice && log.key == songIdentity (options.file))
            return std::string ("--log names the song file; it would be overwritten");

    if (timeout)
    {
        char* end = nullptr;
        const double seconds = std::strtod (timeout->c_str(), &end);
        if (end == timeout->c_str() || *end != '\0' || ! std::isfinite (seconds) || seconds <= 0 || seconds > 86400)
            return "--timeout must be a number of seconds above 0 and at most 86400 (a day), not '" + *timeout + "'";
        options.timeoutSeconds = seconds;
    }

    return std::nullopt;
}

int usageError (std::ostream& err, const std::string& message)
{
    err << "tunewright-cli install: " << message << "\n\n";
    printInstallUsage (err);
    return exitUsage;
}

double wallClockSeconds()
{
    timeval now {};
    gettimeofday (&now, nullptr);
    return double (now.tv_sec) + double (now.tv_usec) / 1e6;
}

//==============================================================================
// --log: one line per message, written and flushed as it happens, so the file
// is complete up to the moment anything goes wrong. Any thread.
class TransferLog final : public session::MessageObserver
{
public:
    // "-" is standard error. A file is opened without being emptied, and
    // emptied only once it is known not to be the song file, `song`.
    bool open (const std::string& path, const std::string& song, std::string& problem)
    {
        if (path == "-")
            file = stderr;
        else
            file = std::fopen (path.c_str(), "a");

        if (file == nullptr)
        {
            problem = "cannot write " + path + ": " + std::strerror (errno);
            return false;
        }

        if (file != stderr)
        {
            if (const auto log = identify (path); ! log.characterDevice && log.key == song)
            {
                problem = "--log names the song file; it would be overwritten";
                return false;
            }

            struct stat info {};
           #ifdef _WIN32
            const auto empty = [] (int fd) { return ::_chsize (fd, 0); };
           #else
            const auto empty = [] (int fd) { return ::ftruncate (fd, 0); };
           #endif
            if (::fstat (fileno (file), &info) == 0 && S_ISREG (info.st_mode) && empty (fileno (file)) != 0)
            {
                problem = "cannot write " + path + ": " + std::strerror (errno);
                return false;
            }
        }

        std::fprintf (file, "# tunewright-cli install log: time (seconds since 1970)\tin/out\tbytes\tdescription\n");
        std::fflush (file);
        return true;
    }

    ~TransferLog() override
    {
        if (file != nullptr && file != stderr)
            std::fclose (file);
    }

    void messageReceived (const juce::MidiMessage& message) override { write ("in", message); }
    void messageSent (const juce::MidiMessage& message) override { write ("out", message); }

    void note (const juce::String& text)
    {
        line ("--", text);
    }

private:
    void write (const char* direction, const juce::MidiMessage& message)
    {
        line (direction, juce::String::toHexString (message.getRawData(), message.getRawDataSize()).toUpperCase()
                             + "\t" + device::describeMidiMessage (message));
    }

    void line (const char* direction, const juce::String& text)
    {
        const std::lock_guard<std::mutex> sl (mutex);
        if (file == nullptr)
            return;
        std::fprintf (file, "%.3f\t%s\t%s\n", wallClockSeconds(), direction, text.toRawUTF8());
        std::fflush (file);
    }

    std::mutex mutex;
    std::FILE* file = nullptr;
};

#ifdef _WIN32
//==============================================================================
// Windows has no signals to wait for: Ctrl-C, Ctrl-Break and the console's
// closing come to a control handler on a thread the system starts for each.
// It only notes them as SIGINT (Ctrl-C) or SIGTERM; a thread of our own runs
// the reaction as ordinary code, as on other systems.
class SignalWatch
{
public:
    using Reaction = std::function<void (int signal)>;

    SignalWatch()
    {
        current = this;
        SetConsoleCtrlHandler (&consoleEvent, TRUE);
        watcher = std::thread ([this] { run(); });
    }

    ~SignalWatch()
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

    static inline std::atomic<SignalWatch*> current { nullptr };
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
class SignalWatch
{
public:
    using Reaction = std::function<void (int signal)>;

    SignalWatch()
    {
        sigemptyset (&signals);
        sigaddset (&signals, SIGINT);
        sigaddset (&signals, SIGTERM);
        sigaddset (&signals, wakeSignal);
        pthread_sigmask (SIG_BLOCK, &signals, &previousMask);
        watcher = std::thread ([this] { run(); });
    }

    ~SignalWatch()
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

//==============================================================================
// Message thread (or a MIDI input thread holding its lock): follows the
// session, prints what the window would show and decides when it is over.
class Installer final : public session::SessionListener, private juce::Timer
{
public:
    Installer (session::TransferSession& s, std::ostream& o, std::ostream& e, bool terminal, double timeout)
        : session (s), out (o), err (e), onTerminal (terminal), timeoutMs (timeout * 1000.0)
    {
    }

    ~Installer() override { stopTimer(); }

    void start()
    {
        started = lastHeard = juce::Time::getMillisecondCounterHiRes();
        session.pressUpdate (slot);
        startTimer (onTerminal ? 100 : 50);
    }

    void interrupted (int signal)
    {
        finish (exitSignalBase + signal);
        endProgressLine();
        const auto& state = session.getTransferState();
        err << "tunewright-cli: " << (signal == SIGINT ? "interrupted" : "terminated") << " after "
            << (state.transmitting ? state.packetsSent : 0) << " of " << device::packetCount
            << " packets; nothing more is sent\n";
        finalLine = signal == SIGINT ? "Interrupted" : "Terminated";
    }

    int slot = 0;
    std::optional<int> exitStatus;
    std::atomic<bool> over { false }; // exitStatus is set; for the watchdog
    double timeoutMilliseconds() const noexcept { return timeoutMs; }
    double lastHeardAt() const noexcept { return lastHeard; }
    std::atomic<bool> signalled { false }; // set under the session's send lock
    juce::String finalLine;

    void statusTextChanged (const juce::String& text) override
    {
        // A send refused after a signal is no news to the user.
        if (exitStatus || signalled)
            return;

        // Progress texts are shown as the bar instead; an empty box prints nothing.
        if (text.isEmpty() || text.startsWith ("Transmit") || text == "Completed!")
            return;

        printStatus (text);
    }

    void updateEnabledChanged (bool) override {}

    // The window's alert box, as a line.
    void songRefusedForSize() override { printStatus (song::sizeRefusalMessage); }

    void deviceMessageHandled (const device::Classification& received) override
    {
        if (exitStatus)
            return;

        lastHeard = juce::Time::getMillisecondCounterHiRes();
        
        const auto& state = session.getTransferState();

        switch (received.kind)
        {
            case device::MessageKind::dataStartRequest:
                allSent = false;
                if (state.transmitting)
                    progress (true);
                return;

            case device::MessageKind::deviceStatus:
                if (received.statusCode != 0)
                {
                    deviceError (received.statusCode);
                    return;
                }

                if (allSent)
                {
                    complete();
                    return;
                }

                allSent = state.transmitting && state.packetsSent == device::packetCount;
                progress (allSent);
                return;

            case device::MessageKind::songSelectRequest:
            case device::MessageKind::otherDeviceMessage:
            case device::MessageKind::notDeviceMessage:
                return;
        }
    }

    void printStatus (const juce::String& text)
    {
        endProgressLine();
        out << text << '\n';
        out.flush();
        lastPrinted = text;
    }

    void endProgressLine()
    {
        if (barShown)
            err << '\n' << std::flush;
        barShown = false;
    }

    void printFinal()
    {
        endProgressLine();
        if (finalLine != lastPrinted || finalLine.isEmpty())
            out << finalLine << '\n';
        out.flush();
    }

private:
    void timerCallback() override
    {
        if (exitStatus)
            return;

        if (juce::Time::getMillisecondCounterHiRes() - lastHeard >= timeoutMs)
        {
            // The window shows "Completed!" as soon as the last packet is sent;
            // only the unit's answer to it says the song was stored.
            if (allSent)
            {
                finish (exitNoAnswer);
                endProgressLine();
                err << "tunewright-cli: the unit did not confirm the last packet within " << timeoutMs / 1000.0
                    << " s; all " << device::packetCount << " packets were sent, but the song may not be stored\n";
                finalLine = "The unit did not confirm the last packet: the song may not be stored";
                return;
            }

            finish (exitNoAnswer);
            endProgressLine();
            err << "tunewright-cli: no answer from the device for " << timeoutMs / 1000.0 << " s"
                << (session.getTransferState().transmitting ? ", in the middle of the transfer" : "")
                << ".\nAre --in and --out the unit's ports (see tunewright-cli list)? "
                   "Is the unit waiting for an update?\n";
            finalLine = "no answer from the device";
            return;
        }

        if (onTerminal && session.getTransferState().transmitting && ! allSent)
            progress (false);
    }

    void complete()
    {
        progress (true);
        finish (exitSuccess);
        finalLine = session.getStatusText();
    }

    void deviceError (int code)
    {
        finish (exitDeviceError);
        endProgressLine();
        const auto text = session.getStatusText();
        err << "tunewright-cli: the unit answered with error code " << code;
        if (text.isNotEmpty())
            err << " (" << text << ")";
        err << '\n';
        finalLine = text.isNotEmpty() ? text : "Error : device status " + juce::String (code);
    }

    void finish (int status)
    {
        exitStatus = status;
        over = true;
        stopTimer();
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    // The bar on a terminal, redrawn in place; otherwise a line at the start and
    // at each quarter.
    void progress (bool force)
    {
        const auto& state = session.getTransferState();
        const int sent = state.transmitting ? state.packetsSent : 0;
        const double elapsed = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        const double rate = elapsed > 0 ? sent / elapsed : 0;
        const int percent = sent * 100 / device::packetCount;

        char figures[96];
        std::snprintf (figures, sizeof (figures), "packets %3d/%d %3d%%  %5.1f s  %5.1f packets/s", sent,
                       device::packetCount, percent, elapsed, rate);

        if (onTerminal)
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (! force && now - lastDrawn < 100)
                return;
            lastDrawn = now;

            constexpr int width = 24;
            const int filled = sent * width / device::packetCount;
            err << "\r[" << std::string (size_t (filled), '#') << std::string (size_t (width - filled), '.') << "] "
                << figures << std::flush;
            barShown = true;
            return;
        }

        if (sent == lastReported)
            return;

        if (sent == 0 || sent % (device::packetCount / 4) == 0)
        {
            err << figures << '\n' << std::flush;
            lastReported = sent;
        }
    }

    session::TransferSession& session;
    std::ostream& out;
    std::ostream& err;
    const bool onTerminal;
    const double timeoutMs;
    double started = 0, lastDrawn = 0;
    std::atomic<double> lastHeard { 0 }; // read by the watchdog too
    bool allSent = false, barShown = false;
    int lastReported = -1;
    juce::String lastPrinted;
};

// Message thread. The MIDI input's handling and the signal reaction reach the
// session through the message loop, so it must take messages posted from other
// threads. Under Wine without a graphics driver JUCE 7.0.5 cannot create its
// hidden message window (juce_win32_Messaging.cpp), and such messages go to the
// posting thread's own queue, where nobody reads them: the install would wait
// for ever after the unit's first answer.
bool messageLoopHearsOtherThreads()
{
    const auto arrived = std::make_shared<std::atomic<bool>> (false);
    std::thread ([arrived] { juce::MessageManager::callAsync ([arrived] { *arrived = true; }); }).join();

    const auto end = juce::Time::getMillisecondCounter() + 3000;
    while (! *arrived && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    return *arrived;
}

// Message thread.
int install (const Options& options, SignalWatch& signals, std::ostream& out, std::ostream& err, bool terminal)
{
    std::unique_ptr<midi::MidiSystem> system;
    emulator::EmulatedMidiSystem* demo = nullptr;

    if (options.demo)
    {
        auto emulated = std::make_unique<emulator::EmulatedMidiSystem>();
        demo = emulated.get();
        demo->getPorts().keepReceivedMessages (false); // the emulator has them; nobody else asks
        if (options.fault)
            demo->getEmulator().addFault (*options.fault);
        if (options.demoSilent)
            demo->getEmulator().setAnswering (false);
        if (options.demoInputBusy)
            demo->getPorts().setOpenFails (demo->getEmulator().getInputIdentifier(), true);
        if (options.demoOutputBusy)
            demo->getPorts().setOpenFails (demo->getEmulator().getOutputIdentifier(), true);
        system = std::move (emulated);
    }
    else
    {
        system = std::make_unique<midi::JuceMidiSystem>();
    }

    auto session = std::make_unique<session::TransferSession> (*system);

    // Ports first: a usage error should not wait for the file.
    auto pick = [&] (const juce::Array<juce::MidiDeviceInfo>& devices, const std::optional<juce::String>& query,
                     const char* direction) {
        if (! query && devices.size() == 1)
            return PortChoice { devices.getReference (0).identifier, {} }; // the emulator's only port
        return choosePort (devices, query.value_or (juce::String()), direction);
    };
    const auto input = pick (session->getInputDevices(), options.in, "input");
    const auto output = pick (session->getOutputDevices(), options.out, "output");

    for (const auto* choice : { &input, &output })
        if (choice->identifier.isEmpty())
            return usageError (err, choice->problem.toStdString());

    Installer installer (*session, out, err, terminal, options.timeoutSeconds);
    installer.slot = options.slot;
    session->setListener (&installer);

    // --prepare loads the prepared song from memory; otherwise the file as it
    // is, kept for the advice after the load.
    std::vector<uint8_t> prepared;
    if (options.prepare && ! prepareInMemory (options.file, prepared, err, err))
    {
        out << "Not prepared\n";
        session->setListener (nullptr);
        return exitFailure;
    }

    std::optional<FileSource> source;
    std::optional<RecordingSource> recorded;
    MemorySongSource memory (prepared);
    if (! options.prepare)
    {
        source.emplace (options.file);
        if (! source->isOpen())
            err << "tunewright-cli: cannot read " << options.file << ": " << source->openError() << '\n';
        recorded.emplace (*source);
    }

    const auto outcome = session->loadSong (recorded ? static_cast<song::SongSource&> (*recorded) : memory);

    if (! outcome.succeeded())
    {
        if (outcome.kind == song::LoadOutcome::TooLarge)
            err << "tunewright-cli: " << options.file << ": " << outcome.fileLength
                << " bytes; a song file must be under " << song::sourceBufferSize << " bytes\n";
        else if (! source || source->isOpen())
            err << "tunewright-cli: " << options.file << ": not loaded: " << session->getStatusText() << '\n';
        if (recorded)
            adviseAfterLoad (options.file, outcome, recorded->seen, err);
        session->setListener (nullptr);
        return exitFailure;
    }

    err << "Song: " << std::filesystem::path (options.file).filename().string() << ", " << outcome.contentLength
        << " bytes of content, division " << outcome.division << "\n";
    if (recorded)
        adviseAfterLoad (options.file, outcome, recorded->seen, err);

    if (! messageLoopHearsOtherThreads())
    {
        err << "tunewright-cli: the system's message loop does not run, so the unit's answers could not be\n"
               "handled; nothing was sent. Under Wine: give the prefix a graphics driver (a display,\n"
               "or Graphics=null in HKCU\\Software\\Wine\\Drivers).\n";
        installer.finalLine = "Error : no message loop";
        installer.printFinal();
        session->setListener (nullptr);
        return exitFailure;
    }

    // Only now: a refused file leaves no log behind, and the song is read
    // before anything could empty it.
    TransferLog log;
    if (options.log)
    {
        std::string problem;
        if (! log.open (*options.log, songIdentity (options.file), problem))
        {
            err << "tunewright-cli: " << problem << '\n';
            installer.finalLine = "Error : " + juce::String (problem) + "; nothing sent";
            installer.printFinal();
            session->setListener (nullptr);
            return exitUsage;
        }
        session->setMessageObserver (&log);
    }

    const bool opened = session->chooseInput (input.identifier) && session->chooseOutput (output.identifier);

    if (! opened)
    {
        err << "tunewright-cli: cannot open the MIDI " << (session->hasInput() ? "output " + output.identifier
                                                                                : "input " + input.identifier)
            << '\n';
        installer.finalLine = session->getStatusText();
        installer.printFinal();
        session->closePorts();
        session->setListener (nullptr);
        return exitPortFailed;
    }

    // While the loop runs, a signal stops the sending at once, under the send
    // lock, then ends the loop on the message thread.
    signals.setReaction ([&] (int signal) {
        session->stopSending ([&] {
            installer.signalled = true;
            log.note ("stopped by signal " + juce::String (signal));
        });
        juce::MessageManager::callAsync ([&installer, signal] {
            if (! installer.exitStatus)
                installer.interrupted (signal);
        });
    });

    installer.start();

    // The timeout must fire even if the message loop stops taking messages: the
    // watchdog ends the command a second after the installer's timer should have.
    std::atomic<bool> loopEnded { false };
    std::thread watchdog ([&] {
        while (! loopEnded)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            const double silentFor = juce::Time::getMillisecondCounterHiRes() - installer.lastHeardAt();

            if (loopEnded || installer.over || silentFor < installer.timeoutMilliseconds() + 1000)
                continue;

            session->stopSending();
            err << "\ntunewright-cli: no answer from the device for " << silentFor / 1000.0
                << " s, and the program's message loop stopped handling messages\n" << std::flush;
            out << "no answer from the device\n" << std::flush;
            std::_Exit (exitNoAnswer);
        }
    });

    juce::MessageManager::getInstance()->runDispatchLoop();
    loopEnded = true;
    watchdog.join();
    signals.setReaction ({}); // before what it refers to goes

    session->closePorts();
    session->setListener (nullptr);

    // What the emulated unit saw, after the progress so the two do not mix.
    installer.endProgressLine();
    if (demo != nullptr)
        for (const auto& line : demo->getEmulator().getLog())
            err << "emulator: " << line << '\n';

    installer.printFinal();
    return installer.exitStatus.value_or (exitFailure);
}

} // namespace

int runInstall (const Args& args, std::ostream& out, std::ostream& err)
{
    Options options;
    bool help = false;

    if (const auto problem = parse (args, options, help))
        return usageError (err, *problem);

    if (help)
    {
        printInstallUsage (out);
        return exitSuccess;
    }

    // Before the framework starts any thread, so they all inherit the blocked signals.
    SignalWatch signals;
    const juce::ScopedJuceInitialiser_GUI framework;
    const bool terminal = &err == &std::cerr && isatty (STDERR_FILENO) != 0;
    return install (options, signals, out, err, terminal);
}

} // namespace tunewright::cli
