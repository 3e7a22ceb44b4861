// SPDX-License-Identifier: GPL-3.0-or-later
// tunewright-emulator: the emulated VT9R as MIDI ports of the operating system,
// so the real program, or any MIDI tool, can be tried where no unit is attached.
#include "emulator/FaultOption.h"
#include "emulator/Vt9rEmulator.h"
#include "tunewright/ProgramInfo.h"

#include <csignal>
#include <cstdio>
#include <iostream>

namespace
{
using tunewright::emulator::Vt9rEmulator;

constexpr const char* usage =
    "Usage: tunewright-emulator [--name NAME] [--cable] [--reply-timeout MS] [--fault FAULT]...\n"
    "  or:  tunewright-emulator --help | --version\n"
    "\n"
    "Presents an emulated VT9R as a MIDI input and output named NAME (default \"VT9R Emulator\")\n"
    "and prints one line per thing the emulated unit sees or does. Stops on Ctrl-C.\n"
    "\n"
    "  --name NAME          the ports' name\n"
    "  --cable              answer at the speed of a 31250-baud MIDI cable\n"
    "  --reply-timeout MS   end a transfer with status 7 when the program is silent that long\n"
    "  --fault FAULT        misbehave once; FAULT is one of\n"
    "                       status:PACKET:CODE | silent:PACKET | restart:PACKET | silent\n"
    "                       (PACKET 0..255, or start for the data start reply;\n"
    "                       silent: never answer)\n"
    "\n"
    "Exit status: 0 after Ctrl-C or SIGTERM, 1 when the ports cannot be made, 2 usage error.\n";

int usageError (const juce::String& message)
{
    std::cerr << "tunewright-emulator: " << message << "\n\n" << usage;
    return 2;
}

// The ports the world sees, joined to the emulator's in-process ports: what a
// program sends to the virtual input reaches the emulator, and what the
// emulator answers leaves through the virtual output.
class PortBridge final : private juce::MidiInputCallback
{
public:
    PortBridge (tunewright::midi::InProcessMidiSystem& ports, Vt9rEmulator& emulator, const juce::String& name)
    {
        toEmulator = ports.openOutput (emulator.getOutputIdentifier());
        fromEmulator = ports.openInput (emulator.getInputIdentifier(), answers);
        worldOut = juce::MidiOutput::createNewDevice (name);
        answers.out = worldOut.get();
        worldIn = juce::MidiInput::createNewDevice (name, this);

        if (isReady())
        {
            fromEmulator->start();
            worldIn->start();
        }
    }

    ~PortBridge() override
    {
        if (worldIn != nullptr)
            worldIn->stop();
        worldIn.reset();
        if (fromEmulator != nullptr)
            fromEmulator->stop();
        fromEmulator.reset();
    }

    bool isReady() const { return toEmulator && fromEmulator && worldIn && worldOut; }
    juce::String inputIdentifier() const { return worldIn->getIdentifier(); }
    juce::String outputIdentifier() const { return worldOut->getIdentifier(); }

private:
    // The framework's MIDI input thread: only queues into the emulator.
    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
    {
        toEmulator->sendMessageNow (message);
    }

    struct Answers final : juce::MidiInputCallback
    {
        juce::MidiOutput* out = nullptr;

        // The in-process delivery thread.
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
        {
            out->sendMessageNow (message);
        }
    };

    Answers answers;
    std::unique_ptr<tunewright::midi::MidiOutputPort> toEmulator;
    std::unique_ptr<tunewright::midi::MidiInputPort> fromEmulator;
    std::unique_ptr<juce::MidiOutput> worldOut;
    std::unique_ptr<juce::MidiInput> worldIn;
};
} // namespace

int main (int argc, char* argv[])
{
    juce::ArgumentList args (argc, argv);

    if (args.containsOption ("--help|-h"))
    {
        std::cout << usage;
        return 0;
    }

    if (args.containsOption ("--version"))
    {
        std::cout << "tunewright-emulator " << tunewright::program::version << '\n';
        return 0;
    }

    juce::String name = "VT9R Emulator";
    bool cable = false;
    int replyTimeoutMs = 0;
    std::vector<tunewright::emulator::FaultOption> faults;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto arg = args[i];
        auto value = [&]() -> std::optional<juce::String> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i].text;
        };

        if (arg == "--cable")
            cable = true;
        else if (arg == "--name")
        {
            const auto v = value();
            if (! v || v->trim().isEmpty())
                return usageError ("--name needs a name");
            name = *v;
        }
        else if (arg == "--reply-timeout")
        {
            const auto v = value();
            if (! v || ! v->containsOnly ("0123456789") || v->isEmpty() || v->length() > 7)
                return usageError ("--reply-timeout needs a number of milliseconds");
            replyTimeoutMs = v->getIntValue();
        }
        else if (arg == "--fault")
        {
            const auto v = value();
            const auto fault = v ? tunewright::emulator::parseFault (*v) : std::nullopt;
            // Real ports are opened by the other program: there is nothing to make busy here.
            if (! fault || fault->kind == tunewright::emulator::FaultOption::Kind::inputBusy
                || fault->kind == tunewright::emulator::FaultOption::Kind::outputBusy)
                return usageError ("--fault needs " + juce::String (tunewright::emulator::faultSyntax));
            faults.push_back (*fault);
        }
        else
            return usageError ("unknown argument '" + arg.text + "'");
    }

    // Every thread made from here on inherits the blocked signals; main waits for them.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);

    tunewright::midi::InProcessMidiSystem ports;
    ports.keepReceivedMessages (false);
    Vt9rEmulator emulator (ports, name, name);

    // The emulator's thread: one line per event.
    emulator.setObserver ([] (const juce::String& line) {
        std::printf ("%s\n", line.toRawUTF8());
        std::fflush (stdout);
    });
    emulator.setTiming (cable ? Vt9rEmulator::Timing::midiCable : Vt9rEmulator::Timing::immediate);
    emulator.setReplyTimeout (std::chrono::milliseconds (replyTimeoutMs));
    for (const auto& f : faults)
    {
        if (f.kind == tunewright::emulator::FaultOption::Kind::silent)
            emulator.setAnswering (false);
        else
            emulator.addFault (f.fault);
    }

    {
        PortBridge bridge (ports, emulator, name);

        if (! bridge.isReady())
        {
            std::cerr << "tunewright-emulator: cannot make the MIDI ports (is the ALSA sequencer there? /dev/snd/seq)\n";
            return 1;
        }

        // Said as the program that talks to it takes them: it reads what the
        // emulator's output sends (--in) and writes to its input (--out), by
        // ALSA's "client:port", or by the name both share (-p).
        const auto alsa = [] (const juce::String& id) { return id.replaceCharacter ('-', ':'); };
        std::printf ("ready: \"%s\": --in %s --out %s, or -p \"%s\"\n", name.toRawUTF8(),
                     alsa (bridge.outputIdentifier()).toRawUTF8(), alsa (bridge.inputIdentifier()).toRawUTF8(),
                     name.toRawUTF8());
        std::fflush (stdout);

        int signalNumber = 0;
        sigwait (&stopSignals, &signalNumber);
        std::printf ("stopping on signal %d\n", signalNumber);
        std::fflush (stdout);
    }

    return 0;
}
