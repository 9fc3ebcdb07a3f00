#pragma once

#include "ControlPorts.h"
#include "UridMap.h"

#include <lv2/atom/atom.h>
// The LV2 headers' inline functions trip -Wparentheses.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#pragma GCC diagnostic pop
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace orx::lv2
{

// One ORX640 instance as an LV2 host holds it: the framework's instance behind it, and in front of
// it what the framework lacks.
//
// - Control ports: each run, a port the host moved since the last run reaches the framework as the
//   patch:Set a host would send for the parameter, at the start of the block, so it plays from
//   that block on, smoothed as any host's write. A port the host did not move changes nothing, so
//   a state restored, a program, a sound loaded or an edit in the editor stand. After a restore
//   the ports as they stand (lilv writes a state's port values right after restoring it) are taken
//   as heard, not played over the state.
// - No feature a host must offer: without a URID map the plug-in uses its own; without options or
//   a maximum block length it takes the host's nominal block length, else 4096 samples, and runs
//   any longer block in pieces of that length.
// - Any port may be left unconnected: the framework always runs on buffers of its own (silence in,
//   scratch out, an empty event sequence).
class Instance
{
public:
    static constexpr std::uint32_t guitarPort = 0, leftPort = 1, rightPort = 2, eventsInPort = 3,
                                   eventsOutPort = 4, latencyPort = 5, freeWheelingPort = 6, enabledPort = 7;
    static constexpr std::uint32_t defaultBlockLength = 4096;

    // The framework's instance, or nothing when the framework refuses.
    static std::unique_ptr<Instance> create(const LV2_Descriptor& framework, const LV2_Descriptor* descriptor,
                                            double rate, const char* bundlePath, const LV2_Feature* const* features);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    LV2_Handle frameworkHandle() const noexcept { return handle; }
    std::uint32_t blockLength() const noexcept { return maxBlock; }

    void connect(std::uint32_t port, void* data) noexcept;
    void run(std::uint32_t sampleCount) noexcept;

    // What restoring a state needs of the host: the URIDs the framework stores under, its log.
    struct StateTerms
    {
        LV2_URID programKey = 0, stateKey = 0, atomInt = 0, atomString = 0, logError = 0;
        const LV2_Log_Log* log = nullptr;
    };
    const StateTerms& stateTerms() const noexcept { return terms; }
    // A state or preset was restored: the ports as the host sets them next are taken as heard.
    void restored() noexcept { adoptPorts.store(true); }

    // The values the plug-in sent out for the control ports' parameters since the last call, in
    // the ports' units (what the editor, a program or a restore set): the plug-in's editor asks the
    // host to write them to its ports. Any thread but the audio thread.
    template <typename Write>
    void takeSentValues(Write&& write)
    {
        for (int port = 0; port < numControlPorts; ++port)
            if (sentPending[static_cast<std::size_t>(port)].exchange(false))
                write(firstControlPort + static_cast<std::uint32_t>(port),
                      sentValue[static_cast<std::size_t>(port)].load());
    }

private:
    Instance() = default;

    void composeEvents(std::uint32_t offset, std::uint32_t length, bool last) noexcept;
    void passOnEvents(std::uint32_t offset) noexcept;

    const LV2_Descriptor* framework = nullptr;
    LV2_Handle handle = nullptr;
    std::unique_ptr<UridMap> ownMap;
    LV2_URID_Map* map = nullptr;
    std::uint32_t maxBlock = defaultBlockLength;
    StateTerms terms;

    // The host's connections.
    const float* guitar = nullptr;
    float* outputs[2] = { nullptr, nullptr };
    const LV2_Atom_Sequence* eventsIn = nullptr;
    LV2_Atom_Sequence* eventsOut = nullptr;
    std::array<const float*, numControlPorts> controls {};

    // What the framework runs on where the host gave nothing.
    std::vector<float> silence, scratch[2];
    std::vector<std::uint64_t> inBuffer, outBuffer;
    float latencyScratch = 0.0f, freeWheelingScratch = 0.0f, enabledScratch = 1.0f;

    // The control ports' values as last heard, bit for bit (a NaN the host leaves in place is not
    // a new write every block).
    std::array<std::uint32_t, numControlPorts> heard {};
    std::array<bool, numControlPorts> heardAny {};
    std::atomic<bool> adoptPorts { false };
    std::array<std::atomic<float>, numControlPorts> sentValue {};
    std::array<std::atomic<bool>, numControlPorts> sentPending {};

    LV2_Atom_Forge inForge {}, outForge {};
    LV2_Atom_Forge_Frame outFrame {};
    bool writingOut = false;
    std::array<LV2_URID, numControlPorts> propertyIds {};
    LV2_URID patchSet = 0, patchProperty = 0, patchValue = 0, atomFloat = 0, atomUrid = 0, atomObject = 0,
             atomSequence = 0;
};

} // namespace orx::lv2
