// SPDX-License-Identifier: GPL-3.0-or-later
#include "InstallCommand.h"
#include "Cli.h"
#include "ExitStatus.h"
#include "FileSource.h"
#include "MidiSystemNotes.h"
#include "OutputFile.h"
#include "PortChoice.h"
#include "PrepareCommand.h"
#include "song/MemorySource.h"
#include "ProgressDisplay.h"
#include "SignalWatch.h"
#include "TransferLog.h"

#include "device/DeviceMessages.h"
#include "emulator/Vt9rEmulator.h"
#include "midi/JuceMidiSystem.h"
#include "session/TransferSession.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <ostream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tunewright::cli
{
namespace
{
//==============================================================================
// Message thread (or a MIDI input thread holding its lock): follows the
// session, prints what the window would show and decides when it is over,
// from the session's transfer events.
class Installer final : public session::SessionListener, private juce::Timer
{
public:
    Installer (session::TransferSession& s, std::ostream& o, std::ostream& e, bool terminal, double timeout)
        : session (s), out (o), err (e), progress (e, terminal, ProgressDisplay::standardErrorColumns()),
          timeoutMs (timeout * 1000.0)
    {
    }

    ~Installer() override { stopTimer(); }

    void start()
    {
        progress.start();
        lastHeard = juce::Time::getMillisecondCounterHiRes();
        session.pressUpdate (slot);
        startTimer (progress.onTerminal() ? 100 : 50);
    }

    void interrupted (int signal)
    {
        finish (exitSignalBase + signal);
        endProgressLine();
        err << "tunewright-cli: " << (signal == SIGINT ? "interrupted" : "terminated") << " after " << sent << " of "
            << device::packetCount << " packets; nothing more is sent\n";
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

        // Held until it is known whether a packet event follows it: the
        // texts that come with packets are shown as the bar instead.
        flushPending();
        pending = text;
    }

    void updateEnabledChanged (bool) override {}

    // The window's alert box, as a line.
    void songRefusedForSize() override { printStatus (song::sizeRefusalMessage); }

    void deviceMessageHandled (const device::Classification&) override
    {
        flushPending();
        if (! exitStatus)
            lastHeard = juce::Time::getMillisecondCounterHiRes();
    }

    void transferEvent (const device::TransferEvent& event) override
    {
        using Kind = device::TransferEvent::Kind;

        if (exitStatus)
            return;

        if (event.kind == Kind::packetSent || event.kind == Kind::acknowledgedWhenDone)
            pending.reset();
        else
            flushPending();

        switch (event.kind)
        {
            case Kind::started:
                allSent = false;
                sent = 0;
                progress.show (0, true);
                return;

            case Kind::packetSent:
                sent = event.packetsSent;
                allSent = sent == device::packetCount;
                progress.show (sent, allSent);
                return;

            // The window shows "Completed!" as soon as the last packet is
            // sent; only the unit's acknowledgement of it says it was stored.
            case Kind::acknowledgedWhenDone:
                if (allSent)
                    complete();
                return;

            case Kind::deviceError:
                deviceError (event.statusCode);
                return;

            case Kind::sendFailed:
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

    void endProgressLine() { progress.endLine(); }

    void printFinal()
    {
        flushPending();
        endProgressLine();
        if (finalLine != lastPrinted || finalLine.isEmpty())
            out << finalLine << '\n';
        out.flush();
    }

    void flushPending()
    {
        // An empty box prints nothing.
        if (pending && pending->isNotEmpty())
            printStatus (*pending);
        pending.reset();
    }

    // The log's first failed write, said once, between the bar's redraws.
    void reportLogFailure()
    {
        if (const auto problem = log != nullptr ? log->takeFailure() : std::nullopt)
        {
            endProgressLine();
            err << "tunewright-cli: " << *problem << '\n';
        }
    }

    TransferLog* log = nullptr;

private:
    void timerCallback() override
    {
        reportLogFailure();

        if (exitStatus)
            return;

        if (juce::Time::getMillisecondCounterHiRes() - lastHeard >= timeoutMs)
        {
            flushPending();
            finish (exitNoAnswer);
            endProgressLine();

            if (allSent)
            {
                err << "tunewright-cli: the unit did not confirm the last packet within " << timeoutMs / 1000.0
                    << " s; all " << device::packetCount << " packets were sent, but the song may not be stored\n";
                finalLine = "The unit did not confirm the last packet: the song may not be stored";
                return;
            }

            err << "tunewright-cli: no answer from the device for " << timeoutMs / 1000.0 << " s"
                << (session.getTransferState().transmitting ? ", in the middle of the transfer" : "")
                << ".\nAre the ports the unit's (see tunewright-cli list)? Is the unit waiting for an update?\n";
            finalLine = "no answer from the device";
            return;
        }

        if (progress.onTerminal() && session.getTransferState().transmitting && ! allSent)
            progress.show (sent, false);
    }

    void complete()
    {
        progress.show (sent, true);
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

    session::TransferSession& session;
    std::ostream& out;
    std::ostream& err;
    ProgressDisplay progress;
    const double timeoutMs;
    std::atomic<double> lastHeard { 0 }; // read by the watchdog too
    bool allSent = false;
    int sent = 0;
    std::optional<juce::String> pending;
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

    // Steps of 1 ms: runDispatchLoopUntil runs for its whole time even once the
    // message has arrived, and every step of it here delays the first send.
    const auto end = juce::Time::getMillisecondCounter() + 3000;
    while (! *arrived && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    return *arrived;
}

// Message thread.
int install (const InstallOptions& options, SignalWatch& signals, std::ostream& out, std::ostream& err, bool terminal)
{
    std::unique_ptr<midi::MidiSystem> system;
    emulator::EmulatedMidiSystem* demo = nullptr;

    if (options.demo)
    {
        auto emulated = std::make_unique<emulator::EmulatedMidiSystem>();
        demo = emulated.get();
        demo->getPorts().keepReceivedMessages (false); // the emulator has them; nobody else asks
        if (options.fault)
            options.fault->applyTo (*demo);
        system = std::move (emulated);
    }
    else
    {
        keepMidiSystemErrorsBack (options.verbose);
        system = std::make_unique<midi::JuceMidiSystem>();
    }

    auto session = std::make_unique<session::TransferSession> (*system);

    // Ports first: a usage error should not wait for the file. The emulator
    // has one port each way, taken when none is named.
    auto pick = [&] (const juce::Array<juce::MidiDeviceInfo>& devices, const std::optional<std::string>& query,
                     const char* direction) {
        if (! query && devices.size() == 1)
            return PortChoice { devices.getReference (0).identifier, {} };
        return choosePort (devices, juce::String::fromUTF8 (query.value_or (std::string()).c_str()), direction);
    };
    const auto input = pick (session->getInputDevices(), options.port ? options.port : options.in, "input");
    const auto output = pick (session->getOutputDevices(), options.port ? options.port : options.out, "output");

    for (const auto* choice : { &input, &output })
        if (choice->identifier.isEmpty())
            return usageError (err, "install", choice->problem.toStdString());

    Installer installer (*session, out, err, terminal, options.timeoutSeconds);
    installer.slot = options.slot - 1;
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
    song::MemorySource memory (prepared);
    if (! options.prepare)
    {
        source.emplace (options.file);
        if (! source->isOpen())
            err << "tunewright-cli: cannot read " << shellQuoted (options.file) << ": " << source->openError()
                << '\n';
        recorded.emplace (*source);
    }

    const auto outcome = session->loadSong (recorded ? static_cast<song::SongSource&> (*recorded) : memory);
    installer.flushPending();

    if (! outcome.succeeded())
    {
        if (outcome.kind == song::LoadOutcome::TooLarge)
            err << "tunewright-cli: " << shellQuoted (options.file) << ": " << outcome.fileLength
                << " bytes; a song file must be under " << song::sourceBufferSize << " bytes\n";
        else if (! source || source->isOpen())
            err << "tunewright-cli: " << shellQuoted (options.file) << ": not loaded: " << session->getStatusText()
                << '\n';
        if (recorded)
            adviseAfterLoad (options.file, outcome, recorded->seen, err);
        session->setListener (nullptr);
        return exitFailure;
    }

    err << "Song: " << shellQuoted (std::filesystem::path (options.file).filename().string()) << ", "
        << outcome.contentLength << " bytes of content, division " << outcome.division << "\n";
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
        if (! log.open (*options.log, identifyInput (options.file).key, problem))
        {
            err << "tunewright-cli: " << problem << '\n';
            installer.finalLine = "Error : " + juce::String (problem) + "; nothing sent";
            installer.printFinal();
            session->setListener (nullptr);
            return exitUsage;
        }
        session->setMessageObserver (&log);
        installer.log = &log;
    }

    const bool opened = session->chooseInput (input.identifier) && session->chooseOutput (output.identifier);

    if (! opened)
    {
        // JUCE says only that it failed; a port held by another program is the usual cause.
        err << "tunewright-cli: cannot open the MIDI "
            << (session->hasInput() ? "output " + shownIdentifier (output.identifier)
                                    : "input " + shownIdentifier (input.identifier))
            << "; another program may be using it"
           #ifdef _WIN32
            << " (on Windows one program at a time may open a MIDI port: close the others)"
           #endif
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
    // Its tick is a wait the loop's end cuts short, so the exit never waits it out.
    std::mutex watchdogMutex;
    std::condition_variable loopEndedChanged;
    bool loopEnded = false; // guarded by watchdogMutex
    std::thread watchdog ([&] {
        std::unique_lock<std::mutex> lock (watchdogMutex);

        while (! loopEndedChanged.wait_for (lock, std::chrono::milliseconds (100), [&] { return loopEnded; }))
        {
            const double silentFor = juce::Time::getMillisecondCounterHiRes() - installer.lastHeardAt();

            if (installer.over || silentFor < installer.timeoutMilliseconds() + 1000)
                continue;

            session->stopSending();
            err << "\ntunewright-cli: no answer from the device for " << silentFor / 1000.0
                << " s, and the program's message loop stopped handling messages\n" << std::flush;
            out << "no answer from the device\n" << std::flush;
            std::_Exit (exitNoAnswer);
        }
    });

    juce::MessageManager::getInstance()->runDispatchLoop();
    {
        const std::lock_guard<std::mutex> lock (watchdogMutex);
        loopEnded = true;
    }
    loopEndedChanged.notify_one();
    watchdog.join();
    signals.setReaction ({}); // before what it refers to goes

    session->closePorts();
    session->setListener (nullptr);
    log.close();
    installer.reportLogFailure();

    // What the emulated unit saw, after the progress so the two do not mix.
    installer.endProgressLine();
    if (demo != nullptr)
        for (const auto& line : demo->getEmulator().getLog())
            err << "emulator: " << line << '\n';

    installer.printFinal();

    // The transfer's own failure says more; a whole transfer with a partial log is not a success.
    const int status = installer.exitStatus.value_or (exitFailure);
    return status == exitSuccess && log.incomplete() ? exitLogIncomplete : status;
}

} // namespace

int runInstall (const InstallOptions& options, std::ostream& out, std::ostream& err)
{
    // However it is spelt: links, "./", hard links. Standard input is the file it
    // reads; `--log -` writes where standard error does, `2>> song.mid` too.
    if (const auto song = identifyInput (options.file); ! song.key.empty())
    {
        if (identifyOutput ("-").key == song.key)
            return usageError (err, "install", "standard output is the song file");
        if (options.log && *options.log == "-" && identifyStandardError().key == song.key)
            return usageError (err, "install", "--log -: standard error is the song file");
        if (const auto log = options.log && *options.log != "-" ? identify (*options.log) : FileIdentity {};
            ! log.characterDevice && log.key == song.key)
            return usageError (err, "install", "--log names the song file; it would be overwritten");
    }

    // Before the framework starts any thread, so they all inherit the blocked signals.
    SignalWatch signals;
    const juce::ScopedJuceInitialiser_GUI framework;
    const bool terminal = &err == &std::cerr && isatty (STDERR_FILENO) != 0;
    return install (options, signals, out, err, terminal);
}

} // namespace tunewright::cli
