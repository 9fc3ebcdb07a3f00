/*
 * Puts a forwarder between the processor and the format's controller, so the plug-in can tell that
 * controller of its own edits without the framework telling it a second time. adopt() asks the
 * process-wide recogniser whether a listener is the controller; if it is, the HostController is
 * kept under the mutex and a new forwarder is handed back for the processor to register. release()
 * hands back the forwarder to remove. controller() gives out a shared copy only once isReady()
 * holds. Quiet scopes are counted per thread and may nest.
 */
#include "HostControllerLink.h"

#include <atomic>

namespace
{
// Atomic, so that setRecogniser and adopt() need no lock between them. While it is null, adopt()
// returns every listener unchanged.
std::atomic<HostControllerLink::Recogniser> recogniserOfFormat { nullptr };
// How many Quiet scopes the calling thread is inside.
thread_local int quietDepth = 0;
} // namespace

class HostControllerLink::Forwarder final : public juce::AudioProcessorListener
{
public:
    explicit Forwarder(juce::AudioProcessorListener& t) : target(t) {}

    juce::AudioProcessorListener& target;

    void audioProcessorParameterChanged(juce::AudioProcessor* p, int index, float value) override
    {
        if (quietDepth == 0)
            target.audioProcessorParameterChanged(p, index, value);
    }

    void audioProcessorChanged(juce::AudioProcessor* p, const ChangeDetails& details) override
    {
        // Outside a Quiet scope, or when the program did not change, the notice passes on whole.
        if (quietDepth == 0 || !details.programChanged)
        {
            target.audioProcessorChanged(p, details);
            return;
        }
        // The controller's program was set directly; whatever else changed is still news.
        const auto rest = details.withProgramChanged(false);
        if (rest.latencyChanged || rest.parameterInfoChanged || rest.nonParameterStateChanged)
            target.audioProcessorChanged(p, rest);
    }

    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor* p, int index) override
    {
        if (quietDepth == 0)
            target.audioProcessorParameterChangeGestureBegin(p, index);
    }

    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor* p, int index) override
    {
        if (quietDepth == 0)
            target.audioProcessorParameterChangeGestureEnd(p, index);
    }
};

void HostControllerLink::setRecogniser(Recogniser recogniser) noexcept
{
    recogniserOfFormat.store(recogniser);
}

HostControllerLink::HostControllerLink(juce::AudioProcessor& p) : processor(p)
{
}

HostControllerLink::~HostControllerLink() = default;

juce::AudioProcessorListener* HostControllerLink::adopt(juce::AudioProcessorListener* listener)
{
    const auto recognise = recogniserOfFormat.load();
    if (listener == nullptr || recognise == nullptr)
        return listener;
    auto found = recognise(*listener, processor);
    if (found == nullptr)
        return listener;
    const std::lock_guard<std::mutex> guard(lock);
    // A later controller replaces the earlier one as the link, but the earlier forwarder stays in
    // the vector.
    linked = std::move(found);
    linkedListener = listener;
    forwarders.push_back(std::make_unique<Forwarder>(*listener));
    return forwarders.back().get();
}

juce::AudioProcessorListener* HostControllerLink::release(juce::AudioProcessorListener* listener)
{
    const std::lock_guard<std::mutex> guard(lock);
    // Only the listener adopted last is recognised here; any other comes back unchanged, for the
    // processor to remove itself.
    if (listener == nullptr || listener != linkedListener)
        return listener;
    linked.reset();
    linkedListener = nullptr;
    // The newest forwarder is the one registered for it.
    return forwarders.back().get();
}

std::shared_ptr<HostController> HostControllerLink::controller() const
{
    std::shared_ptr<HostController> found;
    {
        const std::lock_guard<std::mutex> guard(lock);
        // Only the copy is taken under the lock; isReady() runs after the mutex is released.
        found = linked;
    }
    if (found == nullptr || !found->isReady())
        return nullptr;
    return found;
}

HostControllerLink::Quiet::Quiet() noexcept
{
    // A thread-local counter, so one thread's scope never quiets another's, and nested scopes end
    // only with the outermost.
    ++quietDepth;
}

HostControllerLink::Quiet::~Quiet()
{
    --quietDepth;
}
