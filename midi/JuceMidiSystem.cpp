// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/JuceMidiSystem.h"

namespace tunewright::midi
{
namespace
{

// The framework's input. Deleting a juce::MidiInput stops it, then closes it,
// waiting for a delivery in progress (it takes the client's callback lock).
class JuceRawInput final : public RawInput
{
public:
    explicit JuceRawInput (std::unique_ptr<juce::MidiInput> in) : input (std::move (in)) {}
    void start() override { input->start(); }

private:
    std::unique_ptr<juce::MidiInput> input;
};

class JuceOutputPort final : public MidiOutputPort
{
public:
    explicit JuceOutputPort (std::unique_ptr<juce::MidiOutput> outputToUse) : output (std::move (outputToUse)) {}

    void sendMessageNow (const juce::MidiMessage& message) override { output->sendMessageNow (message); }

private:
    std::unique_ptr<juce::MidiOutput> output;
};

} // namespace

juce::Array<juce::MidiDeviceInfo> JuceMidiSystem::getInputDevices()
{
    return juce::MidiInput::getAvailableDevices();
}

juce::Array<juce::MidiDeviceInfo> JuceMidiSystem::getOutputDevices()
{
    return juce::MidiOutput::getAvailableDevices();
}

std::unique_ptr<MidiInputPort> JuceMidiSystem::openInput (const juce::String& identifier,
                                                          juce::MidiInputCallback& callback)
{
    // The gate waits for a delivery in progress when it closes, on every platform:
    // the framework's Linux stop only clears a flag. On Windows the framework's
    // callback must return at once (see DeliveryGate), so the gate delivers on a
    // thread of its own; on Linux a slow callback only delays the sequencer's
    // queue, so the framework's thread delivers, as it always has.
   #if JUCE_WINDOWS
    constexpr auto delivery = Delivery::ownThread;
   #else
    constexpr auto delivery = Delivery::inCallback;
   #endif
    auto gate = std::make_shared<DeliveryGate> (callback, delivery);
    auto input = juce::MidiInput::openDevice (identifier, gate.get());

    if (input == nullptr)
        return nullptr;

    return std::make_unique<GatedInputPort> (retired, std::move (gate),
                                             std::make_unique<JuceRawInput> (std::move (input)));
}

std::unique_ptr<MidiOutputPort> JuceMidiSystem::openOutput (const juce::String& identifier)
{
    auto output = juce::MidiOutput::openDevice (identifier);

    if (output == nullptr)
        return nullptr;

    return std::make_unique<JuceOutputPort> (std::move (output));
}

} // namespace tunewright::midi
