// The LV2 bundle's entry points: the framework's LV2 plug-in and editor, with ORX640's own front.
//
// - The instance (Lv2Instance.h): every automatable parameter is a control port, no feature is
//   required of a host, and any port may stay unconnected.
// - Restoring a state: the framework decodes the saved string trusting the byte count written at
//   its start, so a project damaged on disk would take the host down (see StateText.h). The text
//   is checked first; a state that fails is refused (the instance keeps playing what it had) and
//   the reason goes to the host's log where the host offers one.
// - Describing the plug-in: the framework writes the description (dsp.ttl, manifest.ttl) when the
//   bundle is built; the scale points in it are rewritten on the parameters' own scale (see
//   ScalePoints.h), the control ports added and the factory presets given their port values (see
//   ControlPorts.h).
// - The editor: the framework's, reached with the framework's instance; the values the plug-in
//   sends for the control ports' parameters while it is open (a knob turned, a program chosen) are
//   written to the host's ports through the editor's host, so that a host's controls and
//   automation lanes follow the hand.
//
// The framework's LV2 code is compiled with its entry points renamed to juce_lv2_descriptor and
// juce_lv2ui_descriptor (cmake/Plugin.cmake); everything else (running, the editor, presets) is
// the framework's, reached through its own descriptors.
#undef lv2_descriptor
#undef lv2ui_descriptor

#include "ControlPorts.h"
#include "Lv2Instance.h"
#include "ScalePoints.h"
#include "StateText.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/state/state.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>
#include <sstream>
#include <string>

extern "C" const LV2_Descriptor* juce_lv2_descriptor(uint32_t index);
extern "C" const LV2UI_Descriptor* juce_lv2ui_descriptor(uint32_t index);

namespace
{

// The framework's own extension through which its description is written at build time.
constexpr const char* describeExtension = "https://lv2-extensions.juce.com/turtle_recall";
struct DescribeExtension
{
    int (*write)(const char* libraryPath);
};

const LV2_Descriptor& framework()
{
    return *juce_lv2_descriptor(0);
}

const void* featureData(const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if ((*f)->URI != nullptr && std::strcmp((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

orx::lv2::Instance& instanceOf(LV2_Handle handle)
{
    return *static_cast<orx::lv2::Instance*>(handle);
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundlePath,
                       const LV2_Feature* const* features)
{
    return orx::lv2::Instance::create(framework(), descriptor, rate, bundlePath, features).release();
}

void connectPort(LV2_Handle handle, uint32_t port, void* data)
{
    instanceOf(handle).connect(port, data);
}

void activate(LV2_Handle handle)
{
    if (framework().activate != nullptr)
        framework().activate(instanceOf(handle).frameworkHandle());
}

void run(LV2_Handle handle, uint32_t sampleCount)
{
    instanceOf(handle).run(sampleCount);
}

void deactivate(LV2_Handle handle)
{
    if (framework().deactivate != nullptr)
        framework().deactivate(instanceOf(handle).frameworkHandle());
}

void cleanup(LV2_Handle handle)
{
    delete static_cast<orx::lv2::Instance*>(handle);
}

const LV2_State_Interface* frameworkState()
{
    return static_cast<const LV2_State_Interface*>(framework().extension_data(LV2_STATE__interface));
}

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t flags,
                      const LV2_Feature* const* features)
{
    return frameworkState()->save(instanceOf(handle).frameworkHandle(), store, state, flags, features);
}

LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                         uint32_t flags, const LV2_Feature* const* features)
{
    auto& instance = instanceOf(handle);
    const auto& terms = instance.stateTerms();
    if (retrieve != nullptr)
    {
        // A factory voice's preset names its program and nothing else; the framework takes that
        // first. Otherwise the state string is what it decodes.
        std::size_t size = 0;
        uint32_t type = 0, valueFlags = 0;
        const void* program = retrieve(state, terms.programKey, &size, &type, &valueFlags);
        const bool isProgram = program != nullptr && type == terms.atomInt && size == sizeof(int32_t);
        const void* text = isProgram ? nullptr : retrieve(state, terms.stateKey, &size, &type, &valueFlags);
        if (text != nullptr && type == terms.atomString)
        {
            const auto problem = orx::lv2::checkStateText(static_cast<const char*>(text), size);
            if (!problem.empty())
            {
                if (terms.log != nullptr && terms.log->printf != nullptr)
                    terms.log->printf(terms.log->handle, terms.logError,
                                      "ORX640: the saved state was not restored: %s\n", problem.c_str());
                return LV2_STATE_ERR_UNKNOWN;
            }
        }
    }
    const auto status = frameworkState()->restore(instance.frameworkHandle(), retrieve, state, flags, features);
    // The ports a host sets along with a state (lilv sets them right after) hold what it saved
    // beside it; what the state holds plays.
    if (status == LV2_STATE_SUCCESS)
        instance.restored();
    return status;
}

// Reads a file of the bundle whole; false when it cannot.
bool readText(const std::filesystem::path& file, std::string& text)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::stringstream read;
    read << in.rdbuf();
    text = read.str();
    return true;
}

bool writeText(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    return out.good();
}

// Writes the framework's description of the plug-in, then puts the scale points on the
// parameters' own scale, adds the control ports and gives the factory presets their port values.
int describe(const char* libraryPath)
{
    const auto* frameworkDescribe = static_cast<const DescribeExtension*>(framework().extension_data(describeExtension));
    if (frameworkDescribe == nullptr || frameworkDescribe->write == nullptr)
        return 1;
    const int result = frameworkDescribe->write(libraryPath);
    if (result != 0)
        return result;

    const auto bundle = std::filesystem::absolute(libraryPath).parent_path();
    std::string dsp, manifest;
    if (!readText(bundle / "dsp.ttl", dsp) || !readText(bundle / "manifest.ttl", manifest))
        return 1;
    const auto described = orx::lv2::withControlPorts(orx::lv2::withPlainScalePoints(dsp));
    const auto presets = orx::lv2::withPresetPortValues(manifest, framework().URI);
    if (described == dsp || presets == manifest)
        return 1; // the framework's description is not what the rewriting expects
    return writeText(bundle / "dsp.ttl", described) && writeText(bundle / "manifest.ttl", presets) ? 0 : 1;
}

const void* extensionData(const char* uri)
{
    static const LV2_State_Interface state { save, restore };
    static const DescribeExtension description { describe };
    if (std::strcmp(uri, LV2_STATE__interface) == 0)
        return frameworkState() != nullptr ? &state : nullptr;
    if (std::strcmp(uri, describeExtension) == 0)
        return &description;
    return framework().extension_data(uri);
}

// The editor -----------------------------------------------------------------------------------

const LV2UI_Descriptor& frameworkUi()
{
    return *juce_lv2ui_descriptor(0);
}

struct EditorWindow
{
    LV2UI_Handle handle = nullptr;
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    orx::lv2::Instance* instance = nullptr;
};

EditorWindow& windowOf(LV2UI_Handle handle)
{
    return *static_cast<EditorWindow*>(handle);
}

LV2UI_Handle instantiateUi(const LV2UI_Descriptor* descriptor, const char* pluginUri, const char* bundlePath,
                           LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                           const LV2_Feature* const* features)
{
    auto* instance = static_cast<orx::lv2::Instance*>(const_cast<void*>(featureData(features, LV2_INSTANCE_ACCESS_URI)));
    if (instance == nullptr)
        return nullptr;
    // The framework's editor is given the framework's instance.
    LV2_Feature access { LV2_INSTANCE_ACCESS_URI, instance->frameworkHandle() };
    std::vector<const LV2_Feature*> given;
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        given.push_back(std::strcmp((*f)->URI, LV2_INSTANCE_ACCESS_URI) == 0 ? &access : *f);
    given.push_back(nullptr);
    auto window = std::make_unique<EditorWindow>();
    window->handle = frameworkUi().instantiate(descriptor, pluginUri, bundlePath, write, controller, widget, given.data());
    if (window->handle == nullptr)
        return nullptr;
    window->write = write;
    window->controller = controller;
    window->instance = instance;
    return window.release();
}

void cleanupUi(LV2UI_Handle handle)
{
    std::unique_ptr<EditorWindow> window(&windowOf(handle));
    frameworkUi().cleanup(window->handle);
}

void portEventUi(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    if (frameworkUi().port_event != nullptr)
        frameworkUi().port_event(windowOf(handle).handle, port, size, format, buffer);
}

template <typename Interface>
const Interface* frameworkUiInterface(const char* uri)
{
    return static_cast<const Interface*>(frameworkUi().extension_data(uri));
}

int idleUi(LV2UI_Handle handle)
{
    auto& window = windowOf(handle);
    const auto* idle = frameworkUiInterface<LV2UI_Idle_Interface>(LV2_UI__idleInterface);
    const int result = idle != nullptr ? idle->idle(window.handle) : 0;
    if (window.write != nullptr)
        window.instance->takeSentValues([&window](uint32_t port, float value) {
            window.write(window.controller, port, sizeof(float), 0, &value);
        });
    return result;
}

int resizeUi(LV2UI_Feature_Handle handle, int width, int height)
{
    const auto* resize = frameworkUiInterface<LV2UI_Resize>(LV2_UI__resize);
    return resize != nullptr ? resize->ui_resize(windowOf(handle).handle, width, height) : 1;
}

uint32_t getUiOptions(LV2_Handle handle, LV2_Options_Option* options)
{
    const auto* interface = frameworkUiInterface<LV2_Options_Interface>(LV2_OPTIONS__interface);
    return interface != nullptr ? interface->get(windowOf(handle).handle, options) : static_cast<uint32_t>(LV2_OPTIONS_ERR_UNKNOWN);
}

uint32_t setUiOptions(LV2_Handle handle, const LV2_Options_Option* options)
{
    const auto* interface = frameworkUiInterface<LV2_Options_Interface>(LV2_OPTIONS__interface);
    return interface != nullptr ? interface->set(windowOf(handle).handle, options) : static_cast<uint32_t>(LV2_OPTIONS_ERR_UNKNOWN);
}

const void* uiExtensionData(const char* uri)
{
    static const LV2UI_Idle_Interface idle { idleUi };
    static const LV2UI_Resize resize { nullptr, resizeUi };
    static const LV2_Options_Interface options { getUiOptions, setUiOptions };
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0)
        return &idle;
    if (std::strcmp(uri, LV2_UI__resize) == 0)
        return &resize;
    if (std::strcmp(uri, LV2_OPTIONS__interface) == 0)
        return &options;
    return frameworkUi().extension_data(uri);
}

} // namespace


LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    if (index != 0)
        return nullptr;
    static const LV2_Descriptor descriptor {
        framework().URI, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData,
    };
    return &descriptor;
}

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index)
{
    if (index != 0)
        return nullptr;
    static const LV2UI_Descriptor descriptor {
        frameworkUi().URI, instantiateUi, cleanupUi, portEventUi, uiExtensionData,
    };
    return &descriptor;
}
