#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <mutex>
#include <vector>

// A plug-in format's controller side that the plug-in can tell of a value directly, inside the
// host's call. Only the VST3 build has one (source/vst3/Vst3Controller.cpp); the LV2, the standalone
// app and the renderer never do, and the plug-in leaves the telling to the framework there.
class HostController
{
public:
    virtual ~HostController() = default;
    // True when the host can hear an edit now: it has given the controller its handler, and every
    // parameter of the processor was found in the controller's list under the ID it expects.
    virtual bool isReady() = 0;
    // Tells the host that parameter `index` (of the processor's getParameters()) holds `value` now,
    // as an edit made on the plug-in's side, on the calling thread.
    virtual void tellEdit(int index, float value) = 0;
    // True when the controller's own value of parameter `index` is `value` (not-a-number equal to
    // not-a-number): what it holds just after the host wrote the value through it.
    virtual bool holds(int index, float value) = 0;
    // The controller's own program value follows the processor's program; the host is not told,
    // since it was the host that chose it.
    virtual void showProgram(int program) = 0;
};

// Where the framework's wrapper tells a host of a parameter change made off its message thread
// (the VST3 wrapper on Linux with no editor open, where the framework runs a message thread of its
// own and every host call arrives on the host's), it keeps the value for the next block's output,
// which the host takes over whatever it wrote in between. The link lets the plug-in do on the
// host's thread what the wrapper does on its message thread.
//
// The wrapper's controller registers itself as a listener of the processor. The processor hands
// every listener to adopt(): a listener the format recognises as its controller is registered
// through a forwarder instead, which passes everything on except what the calling thread makes
// inside a Quiet scope (parameter changes and the program-changed notice); the plug-in tells
// those to the controller itself.
class HostControllerLink
{
public:
    // Recognises the format's controller among the processor's listeners; set once by a format's
    // own source file when its library loads.
    using Recogniser = std::unique_ptr<HostController> (*)(juce::AudioProcessorListener&, juce::AudioProcessor&);
    static void setRecogniser(Recogniser recogniser) noexcept;

    explicit HostControllerLink(juce::AudioProcessor& processor);
    ~HostControllerLink();

    // What the processor registers in place of `listener` (the listener itself unless it is the
    // controller), and what it removes.
    juce::AudioProcessorListener* adopt(juce::AudioProcessorListener* listener);
    juce::AudioProcessorListener* release(juce::AudioProcessorListener* listener);

    // The controller, when it can be told now; empty otherwise. The caller decides whether its
    // thread is a host's own.
    std::shared_ptr<HostController> controller() const;

    // While one lives on a thread, the controller hears nothing through the framework of the
    // parameter changes and program notices made on that thread.
    class Quiet
    {
    public:
        Quiet() noexcept;
        ~Quiet();
        Quiet(const Quiet&) = delete;
        Quiet& operator=(const Quiet&) = delete;
    };

private:
    class Forwarder;

    juce::AudioProcessor& processor;
    mutable std::mutex lock;
    std::shared_ptr<HostController> linked;
    juce::AudioProcessorListener* linkedListener = nullptr;
    // Every forwarder registered so far: one a host thread may still be calling is never deleted
    // before the processor.
    std::vector<std::unique_ptr<Forwarder>> forwarders;
};
