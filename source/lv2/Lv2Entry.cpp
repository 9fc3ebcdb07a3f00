// The LV2 bundle's entry point: the framework's LV2 plug-in, with two guards in front of it.
//
// - Restoring a state: the framework decodes the saved string trusting the byte count written at
//   its start, so a project damaged on disk would take the host down (see StateText.h). The text
//   is checked first; a state that fails is refused (the instance keeps playing what it had) and
//   the reason goes to the host's log where the host offers one.
// - Describing the plug-in: the framework writes the description (dsp.ttl) when the bundle is
//   built; the scale points in it are rewritten on the parameters' own scale (see ScalePoints.h).
//
// The framework's LV2 code is compiled with its entry point renamed to juce_lv2_descriptor
// (cmake/Plugin.cmake); everything else (ports, running, the editor, presets) is the framework's,
// reached through its own descriptor, and the instance handle a host holds is the framework's, so
// the editor finds its instance as before.
#undef lv2_descriptor

#include "ScalePoints.h"
#include "StateText.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

extern "C" const LV2_Descriptor* juce_lv2_descriptor(uint32_t index);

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

// What restoring a state needs to know of each instance's host: the URIDs of the keys the
// framework stores under, and the host's log.
struct HostTerms
{
    LV2_URID programKey = 0, stateKey = 0, atomInt = 0, atomString = 0, logError = 0;
    const LV2_Log_Log* log = nullptr;
};

std::mutex instancesLock;
std::map<LV2_Handle, HostTerms> instances;

const void* featureData(const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundlePath,
                       const LV2_Feature* const* features)
{
    LV2_Handle handle = framework().instantiate(descriptor, rate, bundlePath, features);
    const auto* map = static_cast<const LV2_URID_Map*>(featureData(features, LV2_URID__map));
    if (handle == nullptr || map == nullptr)
        return handle;
    const std::string uri = framework().URI;
    HostTerms terms;
    terms.programKey = map->map(map->handle, (uri + ":Program").c_str());
    terms.stateKey = map->map(map->handle, (uri + ":StateString").c_str());
    terms.atomInt = map->map(map->handle, LV2_ATOM__Int);
    terms.atomString = map->map(map->handle, LV2_ATOM__String);
    terms.logError = map->map(map->handle, LV2_LOG__Error);
    terms.log = static_cast<const LV2_Log_Log*>(featureData(features, LV2_LOG__log));
    const std::lock_guard<std::mutex> guard(instancesLock);
    instances[handle] = terms;
    return handle;
}

void cleanup(LV2_Handle handle)
{
    {
        const std::lock_guard<std::mutex> guard(instancesLock);
        instances.erase(handle);
    }
    framework().cleanup(handle);
}

const LV2_State_Interface* frameworkState()
{
    return static_cast<const LV2_State_Interface*>(framework().extension_data(LV2_STATE__interface));
}

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t flags,
                      const LV2_Feature* const* features)
{
    return frameworkState()->save(handle, store, state, flags, features);
}

LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                         uint32_t flags, const LV2_Feature* const* features)
{
    HostTerms terms;
    bool known = false;
    {
        const std::lock_guard<std::mutex> guard(instancesLock);
        const auto found = instances.find(handle);
        if (found != instances.end())
        {
            terms = found->second;
            known = true;
        }
    }
    if (known && retrieve != nullptr)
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
    return frameworkState()->restore(handle, retrieve, state, flags, features);
}

// Writes the framework's description of the plug-in, then puts the scale points on the
// parameters' own scale.
int describe(const char* libraryPath)
{
    const auto* frameworkDescribe = static_cast<const DescribeExtension*>(framework().extension_data(describeExtension));
    if (frameworkDescribe == nullptr || frameworkDescribe->write == nullptr)
        return 1;
    const int result = frameworkDescribe->write(libraryPath);
    if (result != 0)
        return result;

    const auto dspFile = std::filesystem::absolute(libraryPath).parent_path() / "dsp.ttl";
    std::stringstream written;
    {
        std::ifstream in(dspFile, std::ios::binary);
        if (!in)
            return 1;
        written << in.rdbuf();
    }
    std::ofstream out(dspFile, std::ios::binary | std::ios::trunc);
    out << orx::lv2::withPlainScalePoints(written.str());
    return out.good() ? 0 : 1;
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

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    if (index != 0)
        return nullptr;
    static const LV2_Descriptor descriptor {
        framework().URI,         instantiate,          framework().connect_port, framework().activate,
        framework().run,         framework().deactivate, cleanup,                 extensionData,
    };
    return &descriptor;
}
