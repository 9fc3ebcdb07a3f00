// The VST3 build's controller link: recognises the framework's edit controller when it registers
// with the processor, and tells it of values the way the framework's wrapper does on its message
// thread (beginEdit, its own value, performEdit, endEdit), on whatever thread the host called.
// Compiled into the VST3 bundle only.
#include <juce_core/system/juce_TargetPlatform.h>
#include <juce_core/system/juce_CompilerWarnings.h>
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include "HostControllerLink.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

namespace
{
using Steinberg::Vst::EditController;
using Steinberg::Vst::ParameterInfo;
using Steinberg::Vst::ParamID;

juce::String titleOf(const ParameterInfo& info)
{
    return juce::String(juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(info.title)));
}

class Vst3Controller final : public HostController
{
public:
    Vst3Controller(EditController& c, juce::AudioProcessor& p) : controller(c), processor(p) {}

    bool isReady() override
    {
        if (controller.getComponentHandler() == nullptr)
            return false;
        const std::lock_guard<std::mutex> guard(mapping);
        if (!mapped)
            map();
        return valid;
    }

    void tellEdit(int index, float value) override
    {
        if (!juce::isPositiveAndBelow(index, static_cast<int>(ids.size())))
            return;
        const ParamID id = ids[static_cast<std::size_t>(index)];
        const auto normalised = static_cast<Steinberg::Vst::ParamValue>(value);
        controller.beginEdit(id);
        controller.setParamNormalized(id, normalised);
        controller.performEdit(id, normalised);
        controller.endEdit(id);
    }

    bool holds(int index, float value) override
    {
        if (!juce::isPositiveAndBelow(index, static_cast<int>(ids.size())))
            return false;
        const auto own = static_cast<float>(controller.getParamNormalized(ids[static_cast<std::size_t>(index)]));
        return own == value || (std::isnan(own) && std::isnan(value));
    }

    void showProgram(int program) override
    {
        // Setting the controller's program value calls back into the processor's program change
        // when the two differ; they never do here, but a call back changes nothing.
        if (settingProgram.exchange(true))
            return;
        if (programSteps > 0)
            controller.setParamNormalized(programId, static_cast<double>(juce::jlimit(0, programSteps, program)) /
                                                         static_cast<double>(programSteps));
        settingProgram.store(false);
    }

private:
    // Finds every parameter of the processor in the controller's list, in its order, under the
    // title and the ID the framework gives it (its ID's hash, with or without the top bit), and
    // the program parameter by its flag. Anything else leaves the link unused.
    void map()
    {
        mapped = true;
        const auto& params = processor.getParameters();
        const int count = controller.getParameterCount();
        if (count < params.size())
            return;
        std::vector<ParamID> found;
        for (int i = 0; i < params.size(); ++i)
        {
            auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(params[i]);
            ParameterInfo info {};
            if (withId == nullptr || controller.getParameterInfo(i, info) != Steinberg::kResultOk)
                return;
            const auto hash = static_cast<ParamID>(withId->getParameterID().hashCode());
            const bool idMatches = info.id == hash || info.id == (hash & 0x7fffffffu);
            if (!idMatches || titleOf(info) != params[i]->getName(128))
                return;
            found.push_back(info.id);
        }
        for (int i = 0; i < count; ++i)
        {
            ParameterInfo info {};
            if (controller.getParameterInfo(i, info) == Steinberg::kResultOk &&
                (info.flags & ParameterInfo::kIsProgramChange) != 0)
            {
                programId = info.id;
                programSteps = info.stepCount;
            }
        }
        if (programSteps != juce::jmax(0, processor.getNumPrograms() - 1))
            return;
        ids = std::move(found);
        valid = true;
    }

    EditController& controller;
    juce::AudioProcessor& processor;
    std::mutex mapping;
    bool mapped = false;
    bool valid = false;
    std::vector<ParamID> ids;
    ParamID programId = 0;
    int programSteps = 0;
    std::atomic<bool> settingProgram { false };
};

std::unique_ptr<HostController> recognise(juce::AudioProcessorListener& listener, juce::AudioProcessor& processor)
{
    if (auto* controller = dynamic_cast<EditController*>(&listener))
        return std::make_unique<Vst3Controller>(*controller, processor);
    return nullptr;
}

// Set when the bundle's library loads, before the host can create a processor.
[[maybe_unused]] const bool recogniserSet = (HostControllerLink::setRecogniser(&recognise), true);
} // namespace
