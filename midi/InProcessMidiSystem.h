// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "midi/GatedInput.h"

#include <functional>
#include <memory>
#include <vector>

namespace tunewright::midi
{

// Virtual MIDI devices inside the process, for tests and for the demo build.
//
// An input device carries messages from a device INTO the program; an output
// device receives what the program sends. Underneath, the ports behave like
// the framework's Linux client (JUCE 7.0.5, juce_linux_Midi.cpp), or like its
// Windows input (juce_win32_Midi.cpp) when built for Platform::windows, so
// that tests on them meet the framework's faults. Linux:
// - one delivery thread serves every input. It runs while at least one input
//   is started; when the last one stops it is only asked to end, and notices
//   within its 100 ms wait. Starting an input before it has ended does not
//   start it again, so that input never receives;
// - messages wait in one bounded queue, in arrival order; what does not fit is
//   lost, as in the sequencer's input pool;
// - one callback lock for the whole system: every delivery holds it during the
//   callback, and opening and closing any port, outputs included, take it.
// Windows:
// - each started input has 32 buffers for SysEx. A SysEx message that arrives
//   fills the oldest buffer the driver holds, marks it done and queues its
//   callback (none free: the message is lost). When a callback returns, every
//   buffer marked done goes back to the driver with its byte count set to 0,
//   so a message that arrived during the callback, and whose own callback has
//   not run yet, is delivered as 0 bytes and lost. Other messages need no buffer;
// - one delivery thread, running while the system exists.
// openInput() gives the program's ports, which work around the faults exactly
// as the framework's ports in JuceMidiSystem do on that platform (see
// GatedInput.h); openRawInput() gives the bare model. A send returns after the
// output device's receiver has run.
//
// Every member may be called from any thread. Ports may outlive the system.
class InProcessMidiSystem final : public MidiSystem
{
public:
    // Runs on the sending thread, inside the program's sendMessageNow, one
    // message at a time per output device.
    using Receiver = std::function<void (const juce::MidiMessage&)>;

    enum class Platform
    {
        linuxAlsa,
        windows
    };

    explicit InProcessMidiSystem (Platform platform = Platform::linuxAlsa);
    ~InProcessMidiSystem() override;

    // SysEx buffers per input in the Windows model, as JUCE 7.0.5 prepares them.
    static constexpr int windowsBufferCount = 32;

    // Whether openInput()'s ports deliver on a thread of their own instead of
    // inside the model's callback; by default, as JuceMidiSystem does on the
    // modelled platform. For ports opened after the call.
    void setInputHandOff (bool handOff);

    // Adds a device at the end of its list and returns its unique identifier.
    juce::String addInputDevice (const juce::String& name);
    juce::String addOutputDevice (const juce::String& name, Receiver receiver = {});

    // Replaces an output device's receiver; waits for a send in progress, so
    // the old receiver is not called any more once this returns.
    void setReceiver (const juce::String& outputIdentifier, Receiver receiver);

    // Unplugs a device: it leaves its list and can no longer be opened; ports
    // still open on it stay valid but carry nothing.
    void removeDevice (const juce::String& identifier);

    // Makes later opens of the device fail (or succeed again).
    void setOpenFails (const juce::String& identifier, bool fails);

    // The device sends a message into the program: it is queued for every port
    // open on the input device and delivered on the delivery thread. Returns the
    // number of started ports it was queued for; 0 means nobody listened (or the
    // queue was full) and the message is lost, as on a cable.
    int sendToProgram (const juce::String& inputIdentifier, const juce::MidiMessage& message);

    // How many messages the input queue holds at most.
    static constexpr int queueCapacity = 1024;

    // Waits until nothing is queued for the ports open on the input device and
    // no delivery to them runs. False on timeout, e.g. when no thread delivers.
    bool waitUntilDelivered (const juce::String& inputIdentifier, int timeoutMs) const;

    // What tests assert on. Received messages are kept unless a long-running
    // user such as the demo turns that off.
    void keepReceivedMessages (bool shouldKeep);
    std::vector<juce::MidiMessage> getReceivedMessages (const juce::String& outputIdentifier) const;
    void clearReceivedMessages (const juce::String& outputIdentifier);
    int getOpenCount (const juce::String& identifier) const;  // successful opens
    int getCloseCount (const juce::String& identifier) const;
    bool isOpen (const juce::String& identifier) const;       // at least one port open
    bool isStarted (const juce::String& identifier) const;    // at least one input port started
    int getDeliveredCount (const juce::String& inputIdentifier) const; // callbacks made

    // What the program did with its ports, in order: "open ID", "start ID",
    // "stop ID", "close ID" or "open failed ID"; and "release ID" when the
    // model's port behind a closed input really closes.
    juce::StringArray getPortEvents() const;

    // Times the delivery thread has been started.
    int getDeliveryThreadStarts() const;

    // The model's input without the program's workaround: start() registers it
    // with the delivery thread, deleting it stops and closes it. Null when the
    // device cannot be opened. Records no port events.
    std::unique_ptr<RawInput> openRawInput (const juce::String& identifier, juce::MidiInputCallback& callback);

    std::unique_ptr<MidiInputPort> openInput (const juce::String& identifier,
                                              juce::MidiInputCallback& callback) override;
    std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) override;

    juce::Array<juce::MidiDeviceInfo> getInputDevices() override;
    juce::Array<juce::MidiDeviceInfo> getOutputDevices() override;

    struct Core;

private:
    std::shared_ptr<Core> core;
    std::shared_ptr<RetiredInputs> retired = std::make_shared<RetiredInputs>();

    JUCE_DECLARE_NON_COPYABLE (InProcessMidiSystem)
};

} // namespace tunewright::midi
