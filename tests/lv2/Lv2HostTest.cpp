// Loads the built ORX640.lv2 bundle through lilv, Debian's LV2 host library, the way LV2 hosts
// do: reads its description, instantiates it with the features it requires, runs it, and talks
// to its parameters with patch messages. Part of orx_host_test, so the latency it reports can be
// compared with the VST3 build's.
//
// ORX640's parameters reach LV2 hosts as the framework's LV2 wrapper publishes them:
// as LV2 parameters (patch:writable properties, set through the atom control port), not as
// control ports. The control ports are the latency output and the host's free-wheeling and
// enable inputs.
#include "ParameterTable.h"
#include "CompareSides.h"
#include "MidiRigState.h"
#include "UserCabinetState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// From the VST3 host test in this program.
std::unique_ptr<juce::AudioPluginInstance> loadVst3ForComparison(double rate, int block);
float guitarPluck(double rate, std::int64_t i);
bool hostTestHasDisplay();
void pumpHostMessages(int milliseconds);

namespace
{

// The URID map a host provides: URIs to small integers, the same both ways for the whole run.
struct UridMap
{
    std::mutex lock;
    std::vector<std::string> uris;
    LV2_URID_Map map { this, &UridMap::mapUri };
    LV2_URID_Unmap unmap { this, &UridMap::unmapUrid };

    LV2_URID uri(const char* text) { return map.map(map.handle, text); }
    // The key the framework stores ORX640's state string under, and the string's type.
    LV2_URID stateKey() { return uri((std::string(ORX_LV2_URI) + ":StateString").c_str()); }
    LV2_URID stringType() { return uri(LV2_ATOM__String); }

    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<UridMap*>(handle);
        const std::lock_guard<std::mutex> guard(self.lock);
        for (std::size_t i = 0; i < self.uris.size(); ++i)
            if (self.uris[i] == uri)
                return static_cast<LV2_URID>(i + 1);
        self.uris.emplace_back(uri);
        return static_cast<LV2_URID>(self.uris.size());
    }

    static const char* unmapUrid(LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        auto& self = *static_cast<UridMap*>(handle);
        const std::lock_guard<std::mutex> guard(self.lock);
        return urid >= 1 && urid <= self.uris.size() ? self.uris[urid - 1].c_str() : nullptr;
    }
};

struct World
{
    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;

    World()
    {
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, ORX_LV2_PATH);
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
        LilvNode* uri = lilv_new_uri(world, ORX_LV2_URI);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
    }

    ~World() { lilv_world_free(world); }

    LilvNode* node(const char* uri) { return lilv_new_uri(world, uri); }
};

// Frees a node lilv handed over.
struct Node
{
    LilvNode* n;
    explicit Node(LilvNode* node) : n(node) {}
    ~Node() { lilv_node_free(n); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    std::string text() const { return n != nullptr ? lilv_node_as_string(n) : std::string(); }
};

// One running instance with its ports connected, as a host keeps it.
struct Instance
{
    World& w;
    UridMap& urids;
    double rate;
    int maxBlock;
    LilvInstance* instance = nullptr;

    std::vector<float> input, left, right;
    float latency = -1.0f;
    float freeWheeling = 0.0f;
    float enabled = 1.0f;
    alignas(8) std::array<std::uint8_t, 16384> control {};
    alignas(8) std::array<std::uint8_t, 16384> notify {};
    std::uint32_t audioIn = 0, audioOutLeft = 0, audioOutRight = 0;

    // The host's log: every line the plug-in writes to it.
    std::vector<std::string> logged;
    LV2_Log_Log log { this, &Instance::logPrintf, &Instance::logVprintf };

    static int logVprintf(LV2_Log_Handle handle, LV2_URID, const char* format, va_list arguments)
    {
        char line[1024];
        const int n = std::vsnprintf(line, sizeof line, format, arguments);
        static_cast<Instance*>(handle)->logged.emplace_back(line);
        return n;
    }

    static int logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...)
    {
        va_list arguments;
        va_start(arguments, format);
        const int n = logVprintf(handle, type, format, arguments);
        va_end(arguments);
        return n;
    }

    Instance(World& world, UridMap& map, double sampleRate, int maximumBlock)
        : w(world), urids(map), rate(sampleRate), maxBlock(maximumBlock)
    {
        const LV2_URID atomInt = urids.map.map(urids.map.handle, LV2_ATOM__Int);
        const std::int32_t blockValue = maxBlock;
        const float rateValue = static_cast<float>(rate);
        const LV2_Options_Option options[] = {
            { LV2_OPTIONS_INSTANCE, 0, urids.map.map(urids.map.handle, LV2_BUF_SIZE__maxBlockLength), sizeof(std::int32_t), atomInt, &blockValue },
            { LV2_OPTIONS_INSTANCE, 0, urids.map.map(urids.map.handle, LV2_BUF_SIZE__nominalBlockLength), sizeof(std::int32_t), atomInt, &blockValue },
            { LV2_OPTIONS_INSTANCE, 0, urids.map.map(urids.map.handle, "http://lv2plug.in/ns/ext/parameters#sampleRate"), sizeof(float),
              urids.map.map(urids.map.handle, LV2_ATOM__Float), &rateValue },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        const LV2_Feature mapFeature { LV2_URID__map, &urids.map };
        const LV2_Feature unmapFeature { LV2_URID__unmap, &urids.unmap };
        const LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options) };
        const LV2_Feature bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_Feature logFeature { LV2_LOG__log, &log };
        const LV2_Feature* features[] = { &mapFeature, &unmapFeature, &optionsFeature, &bounded, &logFeature, nullptr };
        instance = lilv_plugin_instantiate(w.plugin, rate, features);
        if (instance == nullptr)
            return;

        input.assign(static_cast<std::size_t>(4 * maxBlock), 0.0f);
        left = right = input;
        for (std::uint32_t i = 0; i < lilv_plugin_get_num_ports(w.plugin); ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index(w.plugin, i);
            const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(w.plugin, port));
            if (symbol == "audio_in_1")
                audioIn = i;
            else if (symbol == "audio_out_1")
                audioOutLeft = i;
            else if (symbol == "audio_out_2")
                audioOutRight = i;
            else if (symbol == "latency")
                lilv_instance_connect_port(instance, i, &latency);
            else if (symbol == "freeWheeling")
                lilv_instance_connect_port(instance, i, &freeWheeling);
            else if (symbol == "enabled")
                lilv_instance_connect_port(instance, i, &enabled);
            else if (symbol == "in")
                lilv_instance_connect_port(instance, i, control.data());
            else if (symbol == "out")
                lilv_instance_connect_port(instance, i, notify.data());
        }
        lilv_instance_connect_port(instance, audioIn, input.data());
        lilv_instance_connect_port(instance, audioOutLeft, left.data());
        lilv_instance_connect_port(instance, audioOutRight, right.data());
        clearControl();
        lilv_instance_activate(instance);
    }

    ~Instance()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
    }

    void clearControl(const std::vector<std::pair<const char*, float>>& changes = {})
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &urids.map);
        lv2_atom_forge_set_buffer(&forge, control.data(), control.size());
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        for (const auto& [id, value] : changes)
        {
            const std::string property = std::string(ORX_LV2_URI) + ":" + id;
            lv2_atom_forge_frame_time(&forge, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object(&forge, &object, 0, urids.map.map(urids.map.handle, LV2_PATCH__Set));
            lv2_atom_forge_key(&forge, urids.map.map(urids.map.handle, LV2_PATCH__property));
            lv2_atom_forge_urid(&forge, urids.map.map(urids.map.handle, property.c_str()));
            lv2_atom_forge_key(&forge, urids.map.map(urids.map.handle, LV2_PATCH__value));
            lv2_atom_forge_float(&forge, value);
            lv2_atom_forge_pop(&forge, &object);
            // A host takes what it wrote as the parameter's value.
            hostView[id] = value;
        }
        lv2_atom_forge_pop(&forge, &sequence);
        // The plug-in writes into the notification port: give it the whole buffer each time.
        auto* out = reinterpret_cast<LV2_Atom*>(notify.data());
        out->size = static_cast<std::uint32_t>(notify.size() - sizeof(LV2_Atom));
        out->type = urids.map.map(urids.map.handle, LV2_ATOM__Chunk);
    }

    // Puts raw MIDI messages into the control port for the next run, as midi:MidiEvent atoms.
    void sendMidi(const std::vector<std::vector<std::uint8_t>>& events)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &urids.map);
        lv2_atom_forge_set_buffer(&forge, control.data(), control.size());
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        const LV2_URID midiEvent = urids.uri(LV2_MIDI__MidiEvent);
        std::int64_t frame = 0;
        for (const auto& bytes : events)
        {
            lv2_atom_forge_frame_time(&forge, frame);
            frame = std::min<std::int64_t>(frame + 1, maxBlock - 1);
            lv2_atom_forge_atom(&forge, static_cast<std::uint32_t>(bytes.size()), midiEvent);
            lv2_atom_forge_write(&forge, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        }
        lv2_atom_forge_pop(&forge, &sequence);
    }

    // The control ports, by symbol, once connected: a host's own floats, starting at the defaults
    // the description gives.
    std::map<std::string, float> ports;

    void connectControls()
    {
        for (std::uint32_t i = 8; i < lilv_plugin_get_num_ports(w.plugin); ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index(w.plugin, i);
            LilvNode* initial = nullptr;
            lilv_port_get_range(w.plugin, port, &initial, nullptr, nullptr);
            float& value = ports[lilv_node_as_string(lilv_port_get_symbol(w.plugin, port))];
            value = initial != nullptr ? lilv_node_as_float(initial) : 0.0f;
            lilv_node_free(initial);
            lilv_instance_connect_port(instance, i, &value);
        }
    }

    // lilv's port value callbacks, on `ports`.
    static const void* portValue(const char* symbol, void* self, std::uint32_t* size, std::uint32_t* type)
    {
        auto& instance = *static_cast<Instance*>(self);
        const auto found = instance.ports.find(symbol);
        if (found == instance.ports.end())
            return nullptr;
        *size = sizeof(float);
        *type = instance.urids.uri(LV2_ATOM__Float);
        return &found->second;
    }

    static void setPortValue(const char* symbol, void* self, const void* value, std::uint32_t size, std::uint32_t type)
    {
        auto& instance = *static_cast<Instance*>(self);
        const auto found = instance.ports.find(symbol);
        if (found != instance.ports.end() && size == sizeof(float) && type == instance.urids.uri(LV2_ATOM__Float))
            std::memcpy(&found->second, value, sizeof(float));
    }

    // The plug-in's parameter values, as the state it saves holds them (plain values).
    std::map<std::string, float> values();

    // What this host believes each parameter's value is, by ID: what it wrote itself, updated by
    // every patch:Set the plug-in sends on its notification port, as LV2 hosts keep it.
    std::map<std::string, float> hostView;

    void readNotifications()
    {
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(notify.data());
        const LV2_URID set = urids.map.map(urids.map.handle, LV2_PATCH__Set);
        const LV2_URID property = urids.map.map(urids.map.handle, LV2_PATCH__property);
        const LV2_URID value = urids.map.map(urids.map.handle, LV2_PATCH__value);
        const LV2_URID floatType = urids.map.map(urids.map.handle, LV2_ATOM__Float);
        const LV2_URID objectType = urids.map.map(urids.map.handle, LV2_ATOM__Object);
        const std::string prefix = std::string(ORX_LV2_URI) + ":";
        LV2_ATOM_SEQUENCE_FOREACH(sequence, event)
        {
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            if (event->body.type != objectType || object->body.otype != set)
                continue;
            const LV2_Atom* key = nullptr;
            const LV2_Atom* newValue = nullptr;
            lv2_atom_object_get(object, property, &key, value, &newValue, 0);
            if (key == nullptr || newValue == nullptr || newValue->type != floatType)
                continue;
            const char* uri = urids.unmap.unmap(urids.unmap.handle, reinterpret_cast<const LV2_Atom_URID*>(key)->body);
            if (uri != nullptr && std::string(uri).rfind(prefix, 0) == 0)
                hostView[std::string(uri).substr(prefix.size())] = reinterpret_cast<const LV2_Atom_Float*>(newValue)->body;
        }
    }

    // The plug-in's state as an LV2 host saves it (key by key through the state interface), and
    // restores it.
    using State = std::map<LV2_URID, std::pair<LV2_URID, std::string>>;

    State saveState()
    {
        const auto* state = static_cast<const LV2_State_Interface*>(
            lilv_instance_get_extension_data(instance, LV2_STATE__interface));
        State saved;
        if (state == nullptr)
            return saved;
        const auto store = [](LV2_State_Handle handle, std::uint32_t key, const void* value, std::size_t size,
                              std::uint32_t type, std::uint32_t) -> LV2_State_Status {
            (*static_cast<State*>(handle))[key] = { type, std::string(static_cast<const char*>(value), size) };
            return LV2_STATE_SUCCESS;
        };
        state->save(lilv_instance_get_handle(instance), store, &saved, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
        return saved;
    }

    bool restoreState(const State& saved) { return restoreStatus(saved) == LV2_STATE_SUCCESS; }

    LV2_State_Status restoreStatus(const State& saved)
    {
        const auto* state = static_cast<const LV2_State_Interface*>(
            lilv_instance_get_extension_data(instance, LV2_STATE__interface));
        if (state == nullptr)
            return LV2_STATE_ERR_NO_FEATURE;
        const auto retrieve = [](LV2_State_Handle handle, std::uint32_t key, std::size_t* size, std::uint32_t* type,
                                 std::uint32_t* flags) -> const void* {
            const auto& all = *static_cast<const State*>(handle);
            const auto found = all.find(key);
            if (found == all.end())
                return nullptr;
            *size = found->second.second.size();
            *type = found->second.first;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return found->second.second.data();
        };
        return state->restore(lilv_instance_get_handle(instance), retrieve, const_cast<State*>(&saved),
                              LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
    }

    // Runs `seconds` of the pluck in blocks of `block` samples; returns the output peak, or
    // infinity when a sample is not finite, and the sum of squares of the last `tail` seconds.
    struct Result
    {
        float peak = 0.0f;
        double tailEnergy = 0.0;
        float lastPeak = 0.0f;
        std::vector<float> samples; // left and right in turn, when asked to keep them
    };

    Result run(double seconds, int block, double tail = 0.0, std::int64_t* position = nullptr, bool keep = false)
    {
        Result r;
        std::int64_t start = position != nullptr ? *position : 0;
        const auto total = static_cast<std::int64_t>(seconds * rate);
        const auto tailStart = total - static_cast<std::int64_t>(tail * rate);
        for (std::int64_t done = 0; done < total; done += block)
        {
            for (int i = 0; i < block; ++i)
                input[static_cast<std::size_t>(i)] = guitarPluck(rate, start + done + i);
            lilv_instance_run(instance, static_cast<std::uint32_t>(block));
            readNotifications();
            clearControl();
            r.lastPeak = 0.0f;
            for (int i = 0; i < block; ++i)
                for (const float v : { left[static_cast<std::size_t>(i)], right[static_cast<std::size_t>(i)] })
                {
                    if (!std::isfinite(v))
                        r.peak = std::numeric_limits<float>::infinity();
                    else
                        r.peak = std::max(r.peak, std::fabs(v));
                    r.lastPeak = std::max(r.lastPeak, std::fabs(v));
                    if (done + i >= tailStart)
                        r.tailEnergy += static_cast<double>(v) * v;
                    if (keep)
                        r.samples.push_back(v);
                }
        }
        if (position != nullptr)
            *position = start + total;
        return r;
    }
};

// The parameters as the control ports a host shows, and how their values read there: the editor's
// units, percent for the knobs that run from 0 to 1.
struct PortOf
{
    const orx::ParameterInfo& info;
    std::uint32_t index;
    float scale; // port value = plain value * scale
};

std::vector<PortOf> controlPorts()
{
    std::vector<PortOf> ports;
    std::uint32_t index = 8;
    for (const auto& info : orx::parameterTable)
    {
        const bool percent = info.kind == orx::ParamKind::floating && info.minimum == 0.0f && info.maximum == 1.0f &&
                             info.unit[0] == '\0';
        ports.push_back({ info, index++, percent ? 100.0f : 1.0f });
    }
    return ports;
}

TEST(Lv2Host, BundleDescribesItsPortsAndParameters)
{
    World w;
    ASSERT_NE(w.plugin, nullptr) << "no " << ORX_LV2_URI << " in " << ORX_LV2_PATH;
    EXPECT_EQ(Node(lilv_plugin_get_name(w.plugin)).text(), "ORX640");
    EXPECT_EQ(Node(lilv_plugin_get_author_name(w.plugin)).text(), "Maltrec Labs");

    Node audio(w.node(LV2_CORE__AudioPort)), control(w.node(LV2_CORE__ControlPort));
    Node in(w.node(LV2_CORE__InputPort)), out(w.node(LV2_CORE__OutputPort));
    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(w.plugin, audio.n, in.n, nullptr), 1u);
    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(w.plugin, audio.n, out.n, nullptr), 2u);
    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(w.plugin, control.n, out.n, nullptr), 1u);
    ASSERT_TRUE(lilv_plugin_has_latency(w.plugin));
    const auto* latencyPort = lilv_plugin_get_port_by_index(w.plugin, lilv_plugin_get_latency_port_index(w.plugin));
    EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(w.plugin, latencyPort)), "latency");

    // Nothing is required of a host.
    LilvNodes* required = lilv_plugin_get_required_features(w.plugin);
    EXPECT_EQ(lilv_nodes_size(required), 0u);
    lilv_nodes_free(required);

    // Every parameter is a control input port after the framework's eight, in the order of the
    // parameter table, with the editor's names, units, ranges and defaults; the quality says that
    // it is not for automation.
    const auto ports = controlPorts();
    EXPECT_EQ(lilv_plugin_get_num_ports(w.plugin), 8u + ports.size());
    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(w.plugin, control.n, in.n, nullptr), 2u + ports.size());
    Node integer(w.node(LV2_CORE__integer)), enumeration(w.node(LV2_CORE__enumeration)), toggled(w.node(LV2_CORE__toggled));
    for (const auto& port : ports)
    {
        SCOPED_TRACE(port.info.id);
        const auto* p = lilv_plugin_get_port_by_index(w.plugin, port.index);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(lilv_port_is_a(w.plugin, p, control.n) && lilv_port_is_a(w.plugin, p, in.n));
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(w.plugin, p)), port.info.id);
        EXPECT_EQ(Node(lilv_port_get_name(w.plugin, p)).text(), port.info.name);
        LilvNode *low = nullptr, *high = nullptr, *initial = nullptr;
        lilv_port_get_range(w.plugin, p, &initial, &low, &high);
        Node lowNode(low), highNode(high), initialNode(initial);
        ASSERT_TRUE(low != nullptr && high != nullptr && initial != nullptr);
        EXPECT_NEAR(lilv_node_as_float(low), port.info.minimum * port.scale, 1e-4f);
        EXPECT_NEAR(lilv_node_as_float(high), port.info.maximum * port.scale, 1e-4f);
        EXPECT_NEAR(lilv_node_as_float(initial), port.info.defaultValue * port.scale, 1e-4f);
        EXPECT_EQ(lilv_port_has_property(w.plugin, p, integer.n), port.info.kind != orx::ParamKind::floating);
        EXPECT_EQ(lilv_port_has_property(w.plugin, p, enumeration.n), port.info.kind == orx::ParamKind::choice);
        EXPECT_EQ(lilv_port_has_property(w.plugin, p, toggled.n), port.info.kind == orx::ParamKind::toggle);
        Node notAutomatic(w.node("http://lv2plug.in/ns/ext/port-props#notAutomatic"));
        EXPECT_EQ(lilv_port_has_property(w.plugin, p, notAutomatic.n), std::string(port.info.id) == "quality");
    }

    // A parameter appears once: none is a patch property any more.
    Node writable(w.node(LV2_PATCH__writable)), self(w.node(ORX_LV2_URI));
    LilvNodes* parameters = lilv_world_find_nodes(w.world, self.n, writable.n, nullptr);
    EXPECT_EQ(lilv_nodes_size(parameters), 0u);
    lilv_nodes_free(parameters);
}

TEST(Lv2Host, PlaysGuitarAndReportsTheVst3Latency)
{
    World w;
    ASSERT_NE(w.plugin, nullptr);
    UridMap urids;
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const int block : { 64, 512 })
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << block << " samples");
            Instance lv2(w, urids, rate, block);
            ASSERT_NE(lv2.instance, nullptr);
            std::int64_t position = 0;
            const auto played = lv2.run(0.4, block, 0.0, &position);
            EXPECT_LE(played.peak, 0.98f);
            EXPECT_GT(played.peak, 0.01f);

            auto vst3 = loadVst3ForComparison(rate, block);
            ASSERT_NE(vst3, nullptr);
            vst3->prepareToPlay(rate, block);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
            EXPECT_EQ(static_cast<int>(lv2.latency), vst3->getLatencySamples());
            EXPECT_GT(lv2.latency, 0.0f);

            // A host that sends four times the block it announced: still finite and in range.
            const auto longer = lv2.run(0.1, 4 * block, 0.0, &position);
            EXPECT_LE(longer.peak, 0.98f);
            EXPECT_GT(longer.peak, 0.01f);
        }
    }
}

// The quality written by the host as it plays: the latency port follows, to the VST3's latency at
// the same quality, once the plug-in's message thread has passed the change on.
TEST(Lv2Host, LatencyFollowsTheQuality)
{
    World w;
    ASSERT_NE(w.plugin, nullptr);
    UridMap urids;
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    Instance lv2(w, urids, rate, block);
    ASSERT_NE(lv2.instance, nullptr);
    auto vst3 = loadVst3ForComparison(rate, block);
    ASSERT_NE(vst3, nullptr);
    vst3->prepareToPlay(rate, block);
    auto* vst3Quality = vst3->getParameters()[orx::index(orx::Param::quality)];
    std::int64_t position = 0;
    std::map<int, int> latencies;
    for (const int quality : { 2, 0, 1 })
    {
        SCOPED_TRACE(orx::qualityNames[static_cast<std::size_t>(quality)]);
        lv2.clearControl({ { "quality", static_cast<float>(quality) } });
        vst3Quality->setValueNotifyingHost(static_cast<float>(quality) / 2.0f);
        int expected = -1;
        for (int tries = 0; tries < 100; ++tries)
        {
            lv2.run(0.02, block, 0.0, &position);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
            expected = vst3->getLatencySamples();
            if (static_cast<int>(lv2.latency) == expected)
                break;
        }
        EXPECT_EQ(static_cast<int>(lv2.latency), expected);
        latencies[quality] = static_cast<int>(lv2.latency);
    }
    // Each choice its own: High the longest, Eco the shortest.
    EXPECT_GT(latencies[2], latencies[1]);
    EXPECT_LT(latencies[0], latencies[1]);
}

TEST(Lv2Host, ParametersFollowPatchMessages)
{
    World w;
    ASSERT_NE(w.plugin, nullptr);
    UridMap urids;
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    Instance lv2(w, urids, rate, block);
    ASSERT_NE(lv2.instance, nullptr);
    std::int64_t position = 0;
    const auto before = lv2.run(0.5, block, 0.2, &position);
    ASSERT_GT(before.peak, 0.01f);

    // The master 20 dB down: the level follows, 20 dB within half a decibel.
    lv2.clearControl({ { "master", orx::info(orx::Param::master).defaultValue - 20.0f } });
    const auto quieter = lv2.run(0.5, block, 0.2, &position);
    EXPECT_NEAR(10.0 * std::log10(quieter.tailEnergy / before.tailEnergy), -20.0, 1.5);

    // Power off: exact silence once the 10 ms fade is over.
    lv2.clearControl({ { "power", 0.0f } });
    const auto off = lv2.run(0.1, block, 0.05, &position);
    EXPECT_EQ(off.tailEnergy, 0.0);
    EXPECT_EQ(off.lastPeak, 0.0f);

    // And back on.
    lv2.clearControl({ { "power", 1.0f } });
    const auto on = lv2.run(0.3, block, 0.2, &position);
    EXPECT_GT(on.tailEnergy, 0.0);
    EXPECT_LE(on.peak, 0.98f);
}

// The plain values a saved LV2 state holds, by parameter ID: the framework stores ORX640's state
// chunk as text in its own base-64 form under one key.
// ORX640's state chunk inside a saved LV2 state; empty when there is none.
juce::MemoryBlock chunkIn(const Instance::State& saved, UridMap& urids)
{
    juce::MemoryBlock chunk;
    const auto found = saved.find(urids.stateKey());
    if (found == saved.end() || !chunk.fromBase64Encoding(juce::String(found->second.second.c_str())))
        return {};
    return chunk;
}

// The LV2 state that holds `chunk`, as the framework saves it: its base-64 text with the
// terminating zero, as a string under ORX640's key.
Instance::State lv2StateOf(const juce::MemoryBlock& chunk, UridMap& urids)
{
    const auto text = chunk.toBase64Encoding();
    return Instance::State { { urids.stateKey(),
                               { urids.stringType(), std::string(text.toRawUTF8(), text.getNumBytesAsUTF8() + 1) } } };
}

std::map<std::string, float> valuesIn(const Instance::State& saved, UridMap& urids)
{
    std::map<std::string, float> values;
    const auto chunk = chunkIn(saved, urids);
    if (chunk.isEmpty())
        return values;
    const auto xml = juce::AudioProcessor::getXmlFromBinary(chunk.getData(), static_cast<int>(chunk.getSize()));
    if (xml == nullptr)
        return values;
    for (const auto* child : xml->getChildWithTagNameIterator("PARAM"))
        values[child->getStringAttribute("id").toStdString()] = static_cast<float>(child->getDoubleAttribute("value"));
    return values;
}

std::map<std::string, float> Instance::values()
{
    return valuesIn(saveState(), urids);
}

// Plain values a host might write: anywhere in each parameter's range, fractions of a step
// included, as automation lanes and validators write them.
std::vector<std::pair<const char*, float>> randomWrites(juce::Random& random)
{
    std::vector<std::pair<const char*, float>> writes;
    for (const auto& p : orx::parameterTable)
        writes.emplace_back(p.id, p.minimum + random.nextFloat() * (p.maximum - p.minimum));
    return writes;
}

// A user cabinet travels inside the LV2 state: restored into an instance that never saw its
// file, it plays, and the state saved again restores into another instance byte for byte and
// sample for sample.
TEST(Lv2Host, UserCabinetTravelsInsideTheState)
{
    World w;
    ASSERT_NE(w.plugin, nullptr);
    UridMap urids;
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    const auto lv2State = [&](const juce::MemoryBlock& chunk) { return lv2StateOf(chunk, urids); };
    const auto restoredAndPlayed = [&](const Instance::State& state, Instance::State* savedAgain) {
        Instance lv2(w, urids, rate, block);
        EXPECT_NE(lv2.instance, nullptr);
        EXPECT_TRUE(lv2.restoreState(state));
        juce::Thread::sleep(300); // the response is made ready in the background
        std::int64_t position = 0;
        const auto result = lv2.run(1.0, block, 0.5, &position);
        if (savedAgain != nullptr)
            *savedAgain = lv2.saveState();
        return result;
    };
    Instance::State saved;
    const auto withCabinet = restoredAndPlayed(lv2State(orxtest::stateWithUserCabinet(true)), &saved);
    const auto without = restoredAndPlayed(lv2State(orxtest::stateWithUserCabinet(false)), nullptr);
    EXPECT_GT(withCabinet.tailEnergy, 0.0);
    EXPECT_GT(std::fabs(10.0 * std::log10(withCabinet.tailEnergy / without.tailEnergy)), 0.5)
        << "the user cabinet plays, not the built-in one";

    Instance::State savedThirdTime;
    const auto again = restoredAndPlayed(saved, &savedThirdTime);
    EXPECT_EQ(savedThirdTime, saved);
    EXPECT_EQ(again.tailEnergy, withCabinet.tailEnergy);
    EXPECT_EQ(again.peak, withCabinet.peak);
}

// A/B travels in the host's state as it does in the VST3's.
TEST(Lv2Host, ABTravelsInsideTheState)
{
    World w;
    ASSERT_NE(w.plugin, nullptr);
    UridMap urids;
    Instance first(w, urids, 48000.0, 256);
    ASSERT_NE(first.instance, nullptr);
    const auto base = chunkIn(first.saveState(), urids);
    ASSERT_EQ(orxtest::compareIn(base), "");

    Instance second(w, urids, 48000.0, 256);
    ASSERT_NE(second.instance, nullptr);
    ASSERT_TRUE(second.restoreState(lv2StateOf(orxtest::withCompare(base, -31.5), urids)));
    const auto again = orxtest::compareIn(chunkIn(second.saveState(), urids));
    EXPECT_TRUE(again.contains("active=\"B\""));
    EXPECT_TRUE(again.contains("value=\"-31.5\""));
    ASSERT_TRUE(second.restoreState(lv2StateOf(base, urids)));
    EXPECT_EQ(orxtest::compareIn(chunkIn(second.saveState(), urids)), "");
}

TEST(Lv2Host, HostLearnsEveryValueAtStartAfterRestoreAndAfterPresetLoad)
{
    World w;
    ASSERT_NE(w.plugin, nullptr);
    UridMap urids;
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    const double oneBlock = block / rate;
    Instance lv2(w, urids, rate, block);
    ASSERT_NE(lv2.instance, nullptr);

    // A new instance: the host hears every default with the first block it runs, exactly as the
    // plug-in holds it (a default can sit a rounding away from its step on the value grid).
    lv2.run(oneBlock, block);
    const auto defaults = valuesIn(lv2.saveState(), urids);
    for (const auto& p : orx::parameterTable)
    {
        ASSERT_EQ(lv2.hostView.count(p.id), 1u) << p.id;
        EXPECT_EQ(lv2.hostView[p.id], defaults.at(p.id)) << p.id;
        EXPECT_NEAR(lv2.hostView[p.id], p.defaultValue, 1.0e-5f) << p.id;
    }

    for (int seed = 1; seed <= 12; ++seed)
    {
        juce::Random random(seed);
        lv2.clearControl(randomWrites(random));
        lv2.run(oneBlock, block);
        const auto saved = lv2.saveState();
        const auto expected = valuesIn(saved, urids);
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(orx::numParameters));

        lv2.clearControl(randomWrites(random));
        lv2.run(oneBlock, block);
        ASSERT_TRUE(lv2.restoreState(saved));
        lv2.run(oneBlock, block);
        for (const auto& p : orx::parameterTable)
            EXPECT_EQ(lv2.hostView[p.id], expected.at(p.id)) << p.id << ", seed " << seed;
        EXPECT_EQ(lv2.saveState(), saved) << "seed " << seed;
    }

    // A factory preset, as hosts load it from the bundle: the host hears what it changed.
    const auto program = urids.map.map(urids.map.handle, (std::string(ORX_LV2_URI) + ":Program").c_str());
    const auto atomInt = urids.map.map(urids.map.handle, LV2_ATOM__Int);
    const std::int32_t lead = 1;
    ASSERT_TRUE(lv2.restoreState({ { program, { atomInt, std::string(reinterpret_cast<const char*>(&lead), sizeof lead) } } }));
    lv2.run(oneBlock, block);
    const auto afterPreset = valuesIn(lv2.saveState(), urids);
    EXPECT_EQ(afterPreset.at("voice"), 1.0f);
    for (const auto& p : orx::parameterTable)
        EXPECT_EQ(lv2.hostView[p.id], afterPreset.at(p.id)) << p.id;
}

// The four factory voices are LV2 presets, in the plug-in's program order, and a host that
// restores one hears that voice.
TEST(Lv2Host, FactoryVoicesArePresets)
{
    World w;
    ASSERT_NE(w.plugin, nullptr);
    Node presetClass(w.node(LV2_PRESETS__Preset)), label(w.node("http://www.w3.org/2000/01/rdf-schema#label"));
    LilvNodes* presets = lilv_plugin_get_related(w.plugin, presetClass.n);
    ASSERT_NE(presets, nullptr);
    std::vector<std::pair<std::string, const LilvNode*>> found; // label, preset
    LILV_FOREACH (nodes, i, presets)
    {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        lilv_world_load_resource(w.world, preset);
        found.emplace_back(Node(lilv_world_get(w.world, preset, label.n, nullptr)).text(), preset);
    }
    ASSERT_EQ(found.size(), orx::voiceNames.size());
    for (const auto* voice : orx::voiceNames)
        EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const auto& p) { return p.first == voice; })) << voice;

    // Each voice restored through lilv's state interface, as hosts load presets, sounds as that
    // voice: two different voices differ, the same voice restored again sounds the same.
    UridMap urids;
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    const auto levelWith = [&](const std::string& name) {
        const auto it = std::find_if(found.begin(), found.end(), [&](const auto& p) { return p.first == name; });
        Instance lv2(w, urids, rate, block);
        LilvState* state = lilv_state_new_from_world(w.world, &urids.map, it->second);
        EXPECT_NE(state, nullptr) << name;
        const LV2_Feature mapFeature { LV2_URID__map, &urids.map };
        const LV2_Feature* features[] = { &mapFeature, nullptr };
        if (state != nullptr)
            lilv_state_restore(state, lv2.instance, nullptr, nullptr, 0, features);
        lilv_state_free(state);
        std::int64_t position = 0;
        return 10.0 * std::log10(lv2.run(0.6, block, 0.3, &position).tailEnergy + 1.0e-30);
    };
    const auto lead = levelWith("Lead");
    const auto tight = levelWith("Tight");
    EXPECT_NEAR(levelWith("Lead"), lead, 0.01);
    EXPECT_GT(std::fabs(lead - tight), 0.5) << "Lead " << lead << " dB, Tight " << tight << " dB";
    lilv_nodes_free(presets);
}


// A project file damaged on disk: the state string's byte count, its base 64 or its length broken.
// The framework would allocate whatever the count says and throw out of the host; each is refused
// with an error the host sees and a line in its log, and the instance plays on exactly as an
// untouched twin does, its state unchanged.
TEST(Lv2Host, DamagedStatesAreRefusedAndTheInstancePlaysOn)
{
    World w;
    ASSERT_NE(w.plugin, nullptr);
    UridMap urids;
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    const auto key = urids.stateKey();
    const auto stringType = urids.stringType();

    Instance damaged(w, urids, rate, block), twin(w, urids, rate, block);
    ASSERT_TRUE(damaged.instance != nullptr && twin.instance != nullptr);
    juce::Random random(5);
    const auto writes = randomWrites(random);
    damaged.clearControl(writes);
    twin.clearControl(writes);
    std::int64_t position = 0, twinPosition = 0;
    damaged.run(0.2, block, 0.0, &position);
    twin.run(0.2, block, 0.0, &twinPosition);
    const auto saved = damaged.saveState();
    ASSERT_EQ(saved.count(key), 1u);
    const std::string good = saved.at(key).second.c_str(); // without its terminating zero
    const auto dot = good.find('.');
    ASSERT_NE(dot, std::string::npos);
    const std::string digits = good.substr(0, dot), body = good.substr(dot + 1);

    // A valid state with its tail cut, its count made to match what is left.
    juce::MemoryBlock chunk;
    ASSERT_TRUE(chunk.fromBase64Encoding(juce::String(good)));
    juce::MemoryBlock cutChunk(chunk.getData(), chunk.getSize() / 2);
    const std::string consistentlyCut = cutChunk.toBase64Encoding().toStdString();

    const std::vector<std::pair<const char*, std::string>> cases {
        { "count -1", "-1." + body },
        { "count 4294967295", "4294967295." + body },
        { "count of twenty nines", "99999999999999999999." + body },
        { "count not a number", "twelve." + body },
        { "count with a sign", "+" + good },
        { "count larger than the text", std::to_string(std::stoll(digits) + 1000) + "." + body },
        { "no count", body },
        { "empty", "" },
        { "only a dot", "." },
        { "base 64 cut short", good.substr(0, good.size() - 40) },
        { "foreign characters", good.substr(0, dot + 50) + "*%$ " + good.substr(dot + 54) },
        { "a zero inside", good.substr(0, dot + 50) + std::string(1, '\0') + good.substr(dot + 51) },
        { "tail cut, count to match", consistentlyCut },
        { "bytes that are not a state", juce::MemoryBlock("not an ORX640 state at all", 26).toBase64Encoding().toStdString() },
    };
    for (const auto& [name, text] : cases)
    {
        SCOPED_TRACE(name);
        damaged.logged.clear();
        const Instance::State state { { key, { stringType, text + std::string(1, '\0') } } };
        EXPECT_NE(damaged.restoreStatus(state), LV2_STATE_SUCCESS);
        ASSERT_FALSE(damaged.logged.empty());
        EXPECT_NE(damaged.logged.front().find("not restored"), std::string::npos) << damaged.logged.front();
        EXPECT_EQ(damaged.saveState(), saved);
        // Without the terminating zero, as some hosts store strings.
        EXPECT_NE(damaged.restoreStatus({ { key, { stringType, text } } }), LV2_STATE_SUCCESS);
    }

    const auto afterDamage = damaged.run(0.5, block, 0.0, &position, true);
    const auto untouched = twin.run(0.5, block, 0.0, &twinPosition, true);
    EXPECT_GT(untouched.peak, 0.01f);
    EXPECT_EQ(afterDamage.samples, untouched.samples);

    // The intact state still restores.
    EXPECT_TRUE(damaged.restoreState(saved));
}

// A host writes values that are not numbers through patch messages. Not-a-number leaves every
// parameter as it was, and the host hears the value kept; an infinity is out of range like any
// other value and takes the range's end (the framework limits it before the plug-in sees it). A
// new instance restored from the state saved afterwards plays the same samples, bit for bit.
TEST(Lv2Host, ValuesThatAreNotNumbersPlayAsTheStateSavesThem)
{
    World w;
    ASSERT_NE(w.plugin, nullptr);
    UridMap urids;
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    constexpr float infinity = std::numeric_limits<float>::infinity();
    const auto allTo = [](float v) {
        std::vector<std::pair<const char*, float>> writes;
        for (const auto& p : orx::parameterTable)
            writes.emplace_back(p.id, v);
        return writes;
    };
    Instance lv2(w, urids, rate, block);
    ASSERT_NE(lv2.instance, nullptr);
    std::int64_t position = 0;
    const double oneBlock = block / rate;
    const auto hostHearsWhatIsHeld = [&](const std::map<std::string, float>& held) {
        lv2.run(oneBlock, block, 0.0, &position); // the plug-in answers with the next block
        for (const auto& p : orx::parameterTable)
            EXPECT_EQ(lv2.hostView[p.id], held.at(p.id)) << p.id;
    };

    juce::Random random(17);
    lv2.clearControl(randomWrites(random));
    lv2.run(oneBlock, block, 0.0, &position);
    const auto before = lv2.saveState();
    lv2.clearControl(allTo(std::numeric_limits<float>::quiet_NaN()));
    lv2.run(oneBlock, block, 0.0, &position);
    EXPECT_EQ(lv2.saveState(), before) << "not-a-number changed a value";
    hostHearsWhatIsHeld(valuesIn(before, urids));

    for (const float end : { -infinity, infinity })
    {
        lv2.clearControl(allTo(end));
        lv2.run(oneBlock, block, 0.0, &position);
        const auto held = valuesIn(lv2.saveState(), urids);
        ASSERT_EQ(held.size(), static_cast<std::size_t>(orx::numParameters));
        for (const auto& p : orx::parameterTable)
            EXPECT_EQ(held.at(p.id), end > 0.0f ? p.maximum : p.minimum) << p.id;
    }

    // A new instance whose first block brings random values and then not-a-number for every
    // parameter, and another restored from the state the first saved: the same samples.
    auto writes = randomWrites(random);
    // Powered on and audible, so that the comparison below compares sound: values written before
    // the first block play from its first sample.
    writes.emplace_back("power", 1.0f);
    writes.emplace_back("master", -20.0f);
    writes.emplace_back("cab", 1.0f);
    writes.emplace_back("gate", -100.0f);
    writes.emplace_back("input", 0.0f);
    const auto notNumbers = allTo(std::numeric_limits<float>::quiet_NaN());
    writes.insert(writes.end(), notNumbers.begin(), notNumbers.end());
    Instance written(w, urids, rate, block);
    ASSERT_NE(written.instance, nullptr);
    written.clearControl(writes);
    std::int64_t writtenPosition = 0;
    const auto played = written.run(1.0, block, 0.0, &writtenPosition, true);
    const auto saved = written.saveState();
    Instance restored(w, urids, rate, block);
    ASSERT_NE(restored.instance, nullptr);
    ASSERT_TRUE(restored.restoreState(saved));
    std::int64_t restoredPosition = 0;
    const auto replayed = restored.run(1.0, block, 0.0, &restoredPosition, true);
    EXPECT_GT(played.peak, 0.01f);
    EXPECT_EQ(replayed.samples, played.samples);
    EXPECT_EQ(restored.saveState(), saved);
}

// A host drives ORX640 through its control ports: a value written to a port plays from that block
// on, in the port's units. A port the host did not move changes nothing, so a state restored (and
// the port values a host sets along with it) is not played over; a port moved afterwards is.
// Not-a-number leaves a parameter as it was; values out of range take the end of the range.
TEST(Lv2Host, ControlPortsPlayWhatTheHostWritesAndNeverOverwriteARestore)
{
    World w;
    ASSERT_NE(w.plugin, nullptr);
    UridMap urids;
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    Instance lv2(w, urids, rate, block);
    ASSERT_NE(lv2.instance, nullptr);
    lv2.connectControls();
    lv2.run(0.02, block);
    auto values = lv2.values();
    EXPECT_FLOAT_EQ(values["master"], -13.05f) << "ports at their defaults change nothing";

    lv2.ports["master"] = -30.0f;
    lv2.ports["width"] = 20.0f; // percent
    lv2.ports["voice"] = 1.0f;
    lv2.run(0.01, block);
    values = lv2.values();
    EXPECT_FLOAT_EQ(values["master"], -30.0f);
    EXPECT_FLOAT_EQ(values["width"], 0.2f);
    EXPECT_FLOAT_EQ(values["voice"], 1.0f);

    // Another sound, saved by a second instance.
    Instance other(w, urids, rate, block);
    other.clearControl({ { "master", -40.0f }, { "gain", 30.0f } });
    other.run(0.01, block);
    const auto saved = other.saveState();
    ASSERT_TRUE(lv2.restoreState(saved));
    lv2.run(0.01, block);
    values = lv2.values();
    EXPECT_FLOAT_EQ(values["master"], -40.0f) << "a port left as it was does not play over a restore";
    EXPECT_FLOAT_EQ(values["gain"], 30.0f);

    // A host restores, then writes the port values it saved beside the state (as lilv does).
    ASSERT_TRUE(lv2.restoreState(saved));
    lv2.ports["master"] = -33.0f;
    lv2.run(0.01, block);
    EXPECT_FLOAT_EQ(lv2.values()["master"], -40.0f) << "ports set with a restore are taken as heard";

    struct Write
    {
        float port;
        float plays;
    };
    const Write writes[] = { { -20.0f, -20.0f },
                             { std::numeric_limits<float>::quiet_NaN(), -20.0f },
                             { std::numeric_limits<float>::infinity(), 0.0f },
                             { -1.0e9f, -60.0f },
                             { -25.0f, -25.0f } };
    for (const auto& write : writes)
    {
        lv2.ports["master"] = write.port;
        const auto played = lv2.run(0.02, block);
        EXPECT_TRUE(std::isfinite(played.peak)) << write.port;
        EXPECT_FLOAT_EQ(lv2.values()["master"], write.plays) << "port written " << write.port;
    }
}

// A host that offers no feature at all (ecasound, lv2file, ffmpeg's filter offer no URID map or no
// block length) gets a working instance; it may run before it connects any port, and run blocks
// of any length. Each block division plays the same samples as a host that announces its blocks
// and keeps to them.
TEST(Lv2Host, NeedsNoFeatureAndPlaysAnyBlockLength)
{
    World w;
    ASSERT_NE(w.plugin, nullptr);
    constexpr double rate = 48000.0;
    LilvInstance* bare = lilv_plugin_instantiate(w.plugin, rate, nullptr);
    ASSERT_NE(bare, nullptr);
    lilv_instance_activate(bare);
    lilv_instance_run(bare, 256); // nothing connected yet

    constexpr int total = 3 * 4096 + 1000; // longer than the block length it takes for itself
    std::vector<float> input(total), left(total), right(total);
    for (int i = 0; i < total; ++i)
        input[static_cast<std::size_t>(i)] = guitarPluck(rate, i);
    float master = -30.0f, gain = 12.0f;
    lilv_instance_connect_port(bare, 0, input.data());
    lilv_instance_connect_port(bare, 1, left.data());
    lilv_instance_connect_port(bare, 2, right.data());
    lilv_instance_connect_port(bare, 13, &master);
    lilv_instance_connect_port(bare, 9, &gain);
    lilv_instance_run(bare, total);
    lilv_instance_deactivate(bare);
    lilv_instance_free(bare);

    // The same values through a host with every feature, in blocks of 256 after one of 256 that
    // played nothing (as the bare instance ran once before).
    UridMap urids;
    Instance full(w, urids, rate, 256);
    ASSERT_NE(full.instance, nullptr);
    full.connectControls();
    std::fill(full.input.begin(), full.input.end(), 0.0f);
    lilv_instance_run(full.instance, 256);
    full.ports["master"] = -30.0f;
    full.ports["gain"] = 12.0f;
    std::int64_t position = 0;
    const auto played = full.run(static_cast<double>(total) / rate, 256, 0.0, &position, true);
    ASSERT_GE(played.samples.size(), static_cast<std::size_t>(2 * total));
    int differing = 0;
    for (int i = 0; i < total; ++i)
        differing += played.samples[static_cast<std::size_t>(2 * i)] != left[static_cast<std::size_t>(i)] ||
                     played.samples[static_cast<std::size_t>(2 * i + 1)] != right[static_cast<std::size_t>(i)];
    EXPECT_EQ(differing, 0);
    EXPECT_GT(*std::max_element(left.begin(), left.end()), 0.001f);
}

// The factory voices as LV2 presets set the ports, and a preset a host saves of ORX640 (its port
// values and its state, through lilv) loads back into a new instance exactly.
TEST(Lv2Host, PresetsSetThePortsAndASavedPresetLoadsBackExactly)
{
    World w;
    ASSERT_NE(w.plugin, nullptr);
    UridMap urids;
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    const LV2_Feature mapFeature { LV2_URID__map, &urids.map };
    const LV2_Feature* features[] = { &mapFeature, nullptr };

    Node lead(w.node((std::string(ORX_LV2_URI) + ":preset2").c_str()));
    lilv_world_load_resource(w.world, lead.n);
    LilvState* preset = lilv_state_new_from_world(w.world, &urids.map, lead.n);
    ASSERT_NE(preset, nullptr);
    Instance lv2(w, urids, rate, block);
    lv2.connectControls();
    lv2.ports["master"] = -50.0f;
    lv2.run(0.01, block);
    lilv_state_restore(preset, lv2.instance, &Instance::setPortValue, &lv2, 0, features);
    lilv_state_free(preset);
    EXPECT_FLOAT_EQ(lv2.ports["voice"], 1.0f);
    EXPECT_FLOAT_EQ(lv2.ports["master"], -16.8f);
    EXPECT_FLOAT_EQ(lv2.ports["width"], 8.0f);
    lv2.run(0.01, block);
    auto values = lv2.values();
    EXPECT_FLOAT_EQ(values["voice"], 1.0f);
    EXPECT_FLOAT_EQ(values["master"], -16.8f);
    EXPECT_FLOAT_EQ(values["width"], 0.08f);

    // The user's own preset: knobs moved, saved by the host, loaded into a fresh instance.
    lv2.ports["gain"] = 31.0f;
    lv2.ports["cab"] = 4.0f;
    lv2.ports["input"] = -6.5f;
    lv2.run(0.01, block);
    const auto before = lv2.values();
    const auto folder = juce::File::createTempFile("orx640-preset");
    folder.createDirectory();
    LilvState* state = lilv_state_new_from_instance(w.plugin, lv2.instance, &urids.map, nullptr, nullptr, nullptr,
                                                    nullptr, &Instance::portValue, &lv2, LV2_STATE_IS_POD, nullptr);
    ASSERT_NE(state, nullptr);
    lilv_state_set_label(state, "Mine");
    ASSERT_EQ(lilv_state_save(w.world, &urids.map, &urids.unmap, state, nullptr,
                              folder.getFullPathName().toRawUTF8(), "mine.ttl"), 0);
    lilv_state_free(state);

    LilvState* loaded = lilv_state_new_from_file(w.world, &urids.map, nullptr,
                                                 folder.getChildFile("mine.ttl").getFullPathName().toRawUTF8());
    ASSERT_NE(loaded, nullptr);
    Instance fresh(w, urids, rate, block);
    fresh.connectControls();
    fresh.run(0.01, block);
    lilv_state_restore(loaded, fresh.instance, &Instance::setPortValue, &fresh, 0, features);
    lilv_state_free(loaded);
    fresh.run(0.01, block);
    EXPECT_EQ(fresh.values(), before);
    EXPECT_FLOAT_EQ(fresh.ports["gain"], 31.0f);
    EXPECT_FLOAT_EQ(fresh.ports["cab"], 4.0f);
    folder.deleteRecursively();
}

// With ORX640's editor open, the values the plug-in sets by itself (here a restored state) are
// written to the host's control ports through the editor's host, in the ports' units, so that a
// host's controls and automation lanes follow; a port the host wrote since is not written over.
TEST(Lv2Host, TheEditorWritesThePluginsOwnChangesToTheHostsPorts)
{
    if (!hostTestHasDisplay())
        GTEST_SKIP() << "no X display and no Xvfb to start one";
    World w;
    ASSERT_NE(w.plugin, nullptr);
    UridMap urids;
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    Instance lv2(w, urids, rate, block);
    ASSERT_NE(lv2.instance, nullptr);
    lv2.connectControls();
    lv2.run(0.01, block);

    void* library = dlopen((std::string(ORX_LV2_PATH) + "libORX640.so").c_str(), RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    using UiEntry = const LV2UI_Descriptor* (*)(std::uint32_t);
    const auto entry = reinterpret_cast<UiEntry>(dlsym(library, "lv2ui_descriptor"));
    ASSERT_NE(entry, nullptr);
    const LV2UI_Descriptor* ui = entry(0);
    ASSERT_NE(ui, nullptr);

    juce::Component parent;
    parent.setSize(1100, 660);
    parent.addToDesktop(0);
    parent.setVisible(true);
    pumpHostMessages(100);

    struct Written
    {
        std::map<std::uint32_t, float> ports;
    } written;
    const auto write = [](LV2UI_Controller controller, std::uint32_t port, std::uint32_t size, std::uint32_t format,
                          const void* buffer) {
        if (size == sizeof(float) && format == 0)
            std::memcpy(&static_cast<Written*>(controller)->ports[port], buffer, sizeof(float));
    };
    const LV2_Feature access { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(lv2.instance) };
    const LV2_Feature parentFeature { LV2_UI__parent, parent.getWindowHandle() };
    const LV2_Feature mapFeature { LV2_URID__map, &urids.map };
    const LV2_Feature idleFeature { LV2_UI__idleInterface, nullptr };
    const LV2_Feature* features[] = { &access, &parentFeature, &mapFeature, &idleFeature, nullptr };
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle editor = ui->instantiate(ui, ORX_LV2_URI, ORX_LV2_PATH, write, &written, &widget, features);
    ASSERT_NE(editor, nullptr);
    const auto* idle = static_cast<const LV2UI_Idle_Interface*>(ui->extension_data(LV2_UI__idleInterface));
    ASSERT_NE(idle, nullptr);

    // Another sound, restored while the editor is open; the host has just moved Gain itself.
    Instance other(w, urids, rate, block);
    other.clearControl({ { "master", -40.0f }, { "width", 0.3f }, { "gain", 30.0f }, { "voice", 1.0f } });
    other.run(0.01, block);
    ASSERT_TRUE(lv2.restoreState(other.saveState()));
    lv2.run(0.01, block);
    lv2.ports["gain"] = 20.0f;
    lv2.run(0.01, block);
    for (int i = 0; i < 20; ++i)
    {
        idle->idle(editor);
        pumpHostMessages(5);
    }
    EXPECT_FLOAT_EQ(written.ports[13], -40.0f); // master
    EXPECT_FLOAT_EQ(written.ports[18], 30.0f);  // width, in percent
    EXPECT_FLOAT_EQ(written.ports[8], 1.0f);    // voice
    EXPECT_EQ(written.ports.count(9), 0u) << "gain, which the host wrote after the restore";
    EXPECT_FLOAT_EQ(lv2.values()["gain"], 20.0f);

    ui->cleanup(editor);
    pumpHostMessages(50);
}

// A session saved by ORX640 0.2.0, before its parameters were control ports (lilv's state file:
// the state string and the values of the framework's two control input ports), restores the same
// sound into a host that connects every port at its default: the values the state holds, and the
// samples of an instance restored from the same state with no port connected.
TEST(Lv2Host, ASessionSavedBeforeThePortsRestoresTheSameSound)
{
    World w;
    ASSERT_NE(w.plugin, nullptr);
    UridMap urids;
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    const std::string file = std::string(ORX_LV2_FIXTURE_DIR) + "/lv2-session-0.2.0/state.ttl";
    const auto text = juce::File(file).loadFileAsString().toStdString();
    const auto keyAt = text.find(":StateString> \"");
    ASSERT_NE(keyAt, std::string::npos) << file;
    const auto start = keyAt + std::strlen(":StateString> \"");
    juce::MemoryBlock chunk;
    ASSERT_TRUE(chunk.fromBase64Encoding(juce::String(text.substr(start, text.find('"', start) - start))));
    const auto expected = valuesIn(lv2StateOf(chunk, urids), urids);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(orx::numParameters));
    EXPECT_FLOAT_EQ(expected.at("master"), -25.5f);

    Instance lv2(w, urids, rate, block);
    ASSERT_NE(lv2.instance, nullptr);
    lv2.connectControls();
    lv2.run(0.01, block);
    LilvState* state = lilv_state_new_from_file(w.world, &urids.map, nullptr, file.c_str());
    ASSERT_NE(state, nullptr);
    const LV2_Feature mapFeature { LV2_URID__map, &urids.map };
    const LV2_Feature* features[] = { &mapFeature, nullptr };
    lilv_state_restore(state, lv2.instance, &Instance::setPortValue, &lv2, 0, features);
    lilv_state_free(state);
    std::int64_t position = 0;
    const auto played = lv2.run(0.5, block, 0.0, &position, true);
    EXPECT_EQ(lv2.values(), expected);
    EXPECT_EQ(chunkIn(lv2.saveState(), urids), chunk);

    Instance bare(w, urids, rate, block);
    ASSERT_NE(bare.instance, nullptr);
    bare.run(0.01, block);
    ASSERT_TRUE(bare.restoreState(lv2StateOf(chunk, urids)));
    std::int64_t barePosition = 0;
    const auto replayed = bare.run(0.5, block, 0.0, &barePosition, true);
    EXPECT_GT(played.peak, 0.01f);
    EXPECT_EQ(played.samples, replayed.samples);
}

// Hosts that list a stepped port's scale points (a menu for Voice, Cabinet and Quality) find one
// point per step, on the parameter's own scale, labelled as the editor labels the step; the noise
// gate's lowest value reads "Off".
TEST(Lv2Host, ScalePointsAreThePlainStepsWithTheEditorsLabels)
{
    World w;
    ASSERT_NE(w.plugin, nullptr);
    const auto ports = controlPorts();
    ASSERT_EQ(ports.size(), static_cast<std::size_t>(orx::numParameters));
    for (const auto& port : ports)
    {
        const auto& p = port.info;
        SCOPED_TRACE(p.id);
        std::vector<std::string> expected;
        if (p.kind == orx::ParamKind::choice)
            for (int i = static_cast<int>(p.minimum); i <= static_cast<int>(p.maximum); ++i)
                expected.emplace_back(std::string(p.id) == "voice"     ? orx::voiceNames[static_cast<std::size_t>(i)]
                                      : std::string(p.id) == "quality" ? orx::qualityNames[static_cast<std::size_t>(i)]
                                                                       : orx::cabinetNames[static_cast<std::size_t>(i)]);
        else if (p.offAtMinimum)
            expected = { "Off" };

        std::map<float, std::string> found; // value, label
        LilvScalePoints* points = lilv_port_get_scale_points(w.plugin, lilv_plugin_get_port_by_index(w.plugin, port.index));
        LILV_FOREACH (scale_points, i, points)
        {
            const LilvScalePoint* point = lilv_scale_points_get(points, i);
            found[lilv_node_as_float(lilv_scale_point_get_value(point))] = lilv_node_as_string(lilv_scale_point_get_label(point));
        }
        lilv_scale_points_free(points);
        ASSERT_EQ(found.size(), expected.size());
        for (std::size_t step = 0; step < expected.size(); ++step)
            EXPECT_EQ(found[p.minimum + static_cast<float>(step)], expected[step]) << "step " << step;
    }
}

} // namespace

namespace
{
// MIDI through the LV2 bundle's atom input: program changes play the sound list (the user's sound
// files come from the sound folder in their documents), controllers bound in the state move their
// parameters on the chosen channel, and damaged streams are read safely.
TEST(Lv2Host, MidiProgramChangesAndBoundControllers)
{
    World w;
    ASSERT_NE(w.plugin, nullptr);
    {
        const auto* port = lilv_plugin_get_port_by_symbol(w.plugin, Node(lilv_new_string(w.world, "in")).n);
        ASSERT_NE(port, nullptr);
        EXPECT_TRUE(lilv_port_supports_event(w.plugin, port, Node(lilv_new_uri(w.world, LV2_MIDI__MidiEvent)).n));
    }
    orxtest::SoundHome home;
    ASSERT_TRUE(home.folder.isDirectory());
    const auto sound = orxtest::stateWithUserCabinet(true);
    ASSERT_TRUE(home.folder.getChildFile("Room.orx640").replaceWithData(sound.getData(), sound.getSize()));

    UridMap urids;
    constexpr double rate = 48000.0;
    constexpr int block = 480;
    {
        Instance lv2(w, urids, rate, block);
        ASSERT_NE(lv2.instance, nullptr);
        std::int64_t position = 0;
        // Plays 10 ms blocks in real time until the saved state shows `done`; false after 2 s.
        const auto playUntil = [&](const std::vector<std::vector<std::uint8_t>>& midi, auto done) {
            lv2.sendMidi(midi);
            for (int n = 0; n < 200; ++n)
            {
                lv2.run(0.01, block, 0.0, &position);
                if (done(valuesIn(lv2.saveState(), urids)))
                    return true;
                juce::Thread::sleep(10);
            }
            return false;
        };
        EXPECT_TRUE(playUntil({ { 0xC0, 1 } }, [](auto v) { return v["voice"] == 1.0f; }));
        EXPECT_TRUE(playUntil({ { 0xC0, 4 } }, [](auto v) { return v["usercab"] == 1.0f && v["master"] == -40.0f; }));

        // Bindings restored with a state: controller 7 on channel 2 moves Gain.
        const auto withBinding = orxtest::withMidiRig(chunkIn(lv2.saveState(), urids), 2, { { 7, "gain" } });
        ASSERT_FALSE(withBinding.isEmpty());
        ASSERT_TRUE(lv2.restoreState(lv2StateOf(withBinding, urids)));
        EXPECT_TRUE(playUntil({ { 0xB1, 7, 127 } }, [](auto v) { return v["gain"] == 36.0f; }));
        // Channel 1 is not listened to; damaged and foreign messages change nothing.
        EXPECT_FALSE(playUntil({ { 0xB0, 7, 0 }, { 0xC0, 0 }, { 0xF0, 1, 2, 3 }, { 0xB1, 7 }, { 0xC1 }, { 0x07, 0x10 },
                                 { 0xF8 }, { 0x91, 60, 100 } },
                               [](auto v) { return v["gain"] != 36.0f || v["voice"] != 3.0f; }));
        EXPECT_TRUE(playUntil({ { 0xB1, 7, 0 } }, [](auto v) { return v["gain"] == 0.0f; }));
    }
}
} // namespace
