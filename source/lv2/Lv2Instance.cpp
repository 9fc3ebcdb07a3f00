/*
 * Wraps the framework's LV2 instance so that the host's ports, events and block lengths reach it
 * in a form it accepts. create gathers the host's features, supplies its own map, block-length
 * option and boundedBlockLength where needed, and starts the framework with its event, latency,
 * freewheeling and enabled ports tied to buffers this instance owns. run cuts each host block into
 * pieces of at most maxBlock samples. For each piece, composeEvents builds the framework's input
 * sequence from moved control ports and host events, the audio pointers are moved to the piece,
 * and passOnEvents copies the framework's output events to the host. passOnEvents also records
 * patch:Set values in the sentValue and sentPending atomics for the editor's idle call to collect.
 */
#include "Lv2Instance.h"

#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace orx::lv2
{

namespace
{

// Room for the events of one block in each direction: far more than a block's parameter
// messages, MIDI and transport positions; a host's event beyond it is dropped.
constexpr std::size_t eventBytes = 65536;

// Scans the null-terminated feature list; a null list, a null URI or no match gives nullptr.
const void* featureData(const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if ((*f)->URI != nullptr && std::strcmp((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

// A whole-number option of the host's, or 0.
std::uint32_t blockOption(const LV2_Options_Option* options, LV2_URID key, LV2_URID atomInt, LV2_URID atomLong)
{
    // The options array ends at the entry whose key is 0.
    for (auto* o = options; o != nullptr && o->key != 0; ++o)
    {
        if (o->key != key || o->value == nullptr)
            continue;
        std::int64_t value = 0;
        // Only a 4-byte Int or an 8-byte Long is read; any other type leaves value at 0, so the
        // entry is skipped and the search goes on.
        if (o->type == atomInt && o->size == sizeof(std::int32_t))
            value = *static_cast<const std::int32_t*>(o->value);
        else if (o->type == atomLong && o->size == sizeof(std::int64_t))
            value = *static_cast<const std::int64_t*>(o->value);
        // Accepts 1 to 1048576 samples; 0, a negative value or 2^21 is passed over for a later
        // entry with the same key.
        if (value > 0 && value <= (1 << 20))
            return static_cast<std::uint32_t>(value);
    }
    return 0;
}

// Whether an event with a body of `bodyBytes` (its header included) still fits, time stamp and
// padding included: an event is written whole or not at all.
bool fits(const LV2_Atom_Forge& forge, std::uint32_t bodyBytes) noexcept
{
    // The body is padded to 8 bytes and the 8-byte frame time is added: a 20-byte body needs 8 +
    // 24 = 32 bytes.
    const std::uint64_t needed = sizeof(std::int64_t) + lv2_atom_pad_size(bodyBytes);
    return forge.buf != nullptr && forge.offset + needed <= forge.size;
}

// Ports are compared by bit pattern: -0.0 after 0.0 counts as moved, and a NaN that stays NaN
// counts as unchanged.
std::uint32_t bitsOf(float value) noexcept
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

} // namespace

std::unique_ptr<Instance> Instance::create(const LV2_Descriptor& framework, const LV2_Descriptor* descriptor,
                                           double rate, const char* bundlePath, const LV2_Feature* const* features)
{
    std::unique_ptr<Instance> self(new Instance());
    self->framework = &framework;
    self->map = const_cast<LV2_URID_Map*>(static_cast<const LV2_URID_Map*>(featureData(features, LV2_URID__map)));
    // Without a usable host map, ownMap holds one for the instance's whole life, and map points
    // into it.
    if (self->map == nullptr || self->map->map == nullptr)
    {
        self->ownMap = std::make_unique<UridMap>();
        self->map = self->ownMap->feature();
    }
    const auto id = [&](const char* uri) { return self->map->map(self->map->handle, uri); };

    // The block length: the host's maximum, else its nominal length, else a default.
    const auto* options = static_cast<const LV2_Options_Option*>(featureData(features, LV2_OPTIONS__options));
    const LV2_URID atomInt = id(LV2_ATOM__Int), atomLong = id(LV2_ATOM__Long);
    std::uint32_t block = blockOption(options, id(LV2_BUF_SIZE__maxBlockLength), atomInt, atomLong);
    if (block == 0)
        block = blockOption(options, id(LV2_BUF_SIZE__nominalBlockLength), atomInt, atomLong);
    // defaultBlockLength is used only when the host gives neither length.
    self->maxBlock = block > 0 ? block : defaultBlockLength;

    // The framework gets every feature it requires: the host's where it has them, else ours.
    const auto blockLength = static_cast<std::int32_t>(self->maxBlock);
    // The option array, the three features and the list are locals that exist only during the
    // framework's instantiate call below.
    const LV2_Options_Option ownOptions[] {
        { LV2_OPTIONS_INSTANCE, 0, id(LV2_BUF_SIZE__maxBlockLength), sizeof(std::int32_t), atomInt, &blockLength },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    LV2_Feature mapFeature { LV2_URID__map, self->map };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(ownOptions) };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    std::vector<const LV2_Feature*> given;
    // The host's map, options and boundedBlockLength are left out and replaced, so the framework
    // sees exactly one of each, and the block length it is told is the one run splits by.
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if ((*f)->URI != nullptr && std::strcmp((*f)->URI, LV2_URID__map) != 0 &&
            std::strcmp((*f)->URI, LV2_OPTIONS__options) != 0 &&
            std::strcmp((*f)->URI, LV2_BUF_SIZE__boundedBlockLength) != 0)
            given.push_back(*f);
    given.push_back(&mapFeature);
    given.push_back(&optionsFeature);
    given.push_back(&boundedFeature);
    given.push_back(nullptr);

    // On failure self is destroyed; handle is null, so the destructor calls no framework cleanup.
    self->handle = framework.instantiate(descriptor, rate, bundlePath, given.data());
    if (self->handle == nullptr)
        return nullptr;

    const std::string uri = framework.URI;
    self->terms.programKey = id((uri + ":Program").c_str());
    self->terms.stateKey = id((uri + ":StateString").c_str());
    self->terms.atomInt = atomInt;
    self->terms.atomString = id(LV2_ATOM__String);
    self->terms.logError = id(LV2_LOG__Error);
    self->terms.log = static_cast<const LV2_Log_Log*>(featureData(features, LV2_LOG__log));
    // Each control port's property URI is the framework URI, ":" and the parameter ID;
    // passOnEvents matches patch:Set properties against these.
    for (int port = 0; port < numControlPorts; ++port)
        self->propertyIds[static_cast<std::size_t>(port)] =
            id((uri + ":" + orx::info(controlPortParameter(port)).id).c_str());
    self->patchSet = id(LV2_PATCH__Set);
    self->patchProperty = id(LV2_PATCH__property);
    self->patchValue = id(LV2_PATCH__value);
    self->atomFloat = id(LV2_ATOM__Float);
    self->atomUrid = id(LV2_ATOM__URID);
    self->atomObject = id(LV2_ATOM__Object);
    self->atomSequence = id(LV2_ATOM__Sequence);
    lv2_atom_forge_init(&self->inForge, self->map);
    lv2_atom_forge_init(&self->outForge, self->map);

    // silence stands in for an unconnected guitar and scratch for unconnected outputs, each one
    // piece long. The event buffers are 64-bit words, 8192 of them, so the atoms in them start
    // 8-byte aligned.
    self->silence.assign(self->maxBlock, 0.0f);
    self->scratch[0].assign(self->maxBlock, 0.0f);
    self->scratch[1].assign(self->maxBlock, 0.0f);
    self->inBuffer.assign(eventBytes / sizeof(std::uint64_t), 0);
    self->outBuffer.assign(eventBytes / sizeof(std::uint64_t), 0);
    for (auto& pending : self->sentPending)
        pending.store(false);

    // Until the host connects them, the framework's ports lead to the plug-in's own buffers.
    framework.connect_port(self->handle, eventsInPort, self->inBuffer.data());
    framework.connect_port(self->handle, eventsOutPort, self->outBuffer.data());
    framework.connect_port(self->handle, latencyPort, &self->latencyScratch);
    framework.connect_port(self->handle, freeWheelingPort, &self->freeWheelingScratch);
    framework.connect_port(self->handle, enabledPort, &self->enabledScratch);
    return self;
}

Instance::~Instance()
{
    if (handle != nullptr)
        framework->cleanup(handle);
}

void Instance::connect(std::uint32_t port, void* data) noexcept
{
    // Audio and event pointers are kept and not passed on, because run reconnects the framework to
    // each piece. A null latency, freewheeling or enabled port returns the framework to its
    // scratch value.
    switch (port)
    {
        case guitarPort: guitar = static_cast<const float*>(data); return;
        case leftPort: outputs[0] = static_cast<float*>(data); return;
        case rightPort: outputs[1] = static_cast<float*>(data); return;
        case eventsInPort: eventsIn = static_cast<const LV2_Atom_Sequence*>(data); return;
        case eventsOutPort: eventsOut = static_cast<LV2_Atom_Sequence*>(data); return;
        case latencyPort: framework->connect_port(handle, port, data != nullptr ? data : &latencyScratch); return;
        case freeWheelingPort:
            framework->connect_port(handle, port, data != nullptr ? data : &freeWheelingScratch);
            return;
        case enabledPort: framework->connect_port(handle, port, data != nullptr ? data : &enabledScratch); return;
        default: break;
    }
    // Control ports outside the range are ignored; a null pointer makes composeEvents skip the
    // port.
    if (port >= firstControlPort && port < firstControlPort + static_cast<std::uint32_t>(numControlPorts))
        controls[port - firstControlPort] = static_cast<const float*>(data);
}

void Instance::run(std::uint32_t sampleCount) noexcept
{
    // The host's event output, when connected, receives the framework's events of every piece.
    // Hosts give the room in atom.size, some counting the atom's header in it and some not: the
    // smaller reading is taken.
    writingOut = eventsOut != nullptr && eventsOut->atom.size >= sizeof(LV2_Atom_Sequence);
    if (writingOut)
    {
        // The host's buffer is reused from its start: the forge writes the sequence header over
        // it.
        lv2_atom_forge_set_buffer(&outForge, reinterpret_cast<std::uint8_t*>(eventsOut), eventsOut->atom.size);
        lv2_atom_forge_sequence_head(&outForge, &outFrame, 0);
    }

    std::uint32_t offset = 0;
    // The loop always runs at least once, so a run of 0 samples still hands events to the
    // framework. Example: 1000 samples with maxBlock 256 gives pieces of 256, 256, 256 and 232 at
    // offsets 0, 256, 512 and 768, and only the last is marked last.
    do
    {
        const std::uint32_t length = std::min(sampleCount - offset, maxBlock);
        composeEvents(offset, length, offset + length >= sampleCount);
        framework->connect_port(handle, guitarPort,
                                const_cast<float*>(guitar != nullptr ? guitar + offset : silence.data()));
        for (int c = 0; c < 2; ++c)
            framework->connect_port(handle, leftPort + static_cast<std::uint32_t>(c),
                                    outputs[c] != nullptr ? outputs[c] + offset : scratch[c].data());
        // The output sequence is reset to its full capacity before each piece so that the
        // framework can write into it again.
        auto* out = reinterpret_cast<LV2_Atom_Sequence*>(outBuffer.data());
        out->atom.size = static_cast<std::uint32_t>(eventBytes - sizeof(LV2_Atom));
        out->atom.type = 0;
        framework->run(handle, length);
        // Must follow framework->run, since it reads what the framework just wrote into outBuffer.
        passOnEvents(offset);
        offset += length;
    } while (offset < sampleCount);

    // Closing the frame sets the size of the host's sequence to the events written into it.
    if (writingOut)
        lv2_atom_forge_pop(&outForge, &outFrame);
}

// The events the framework hears for the piece [offset, offset + length): first the ports the
// host moved (on the first piece), then the host's own events of that piece, in time order.
void Instance::composeEvents(std::uint32_t offset, std::uint32_t length, bool last) noexcept
{
    // Moved ports are sent only once per host block, at time 0 of the first piece.
    const bool first = offset == 0;
    lv2_atom_forge_set_buffer(&inForge, reinterpret_cast<std::uint8_t*>(inBuffer.data()), eventBytes);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&inForge, &sequence, 0);

    if (first)
    {
        // exchange clears the flag, so it applies to one run only. While it is set, port values
        // are recorded as heard but not sent, and later moves are measured against them.
        const bool adopt = adoptPorts.exchange(false);
        for (int port = 0; port < numControlPorts; ++port)
        {
            const float* value = controls[static_cast<std::size_t>(port)];
            if (value == nullptr)
                continue;
            const auto i = static_cast<std::size_t>(port);
            const std::uint32_t bits = bitsOf(*value);
            // A port's first reading counts as moved, so the host's starting values reach the
            // framework on the first run.
            const bool moved = !heardAny[i] || heard[i] != bits;
            heard[i] = bits;
            heardAny[i] = true;
            if (!moved || adopt || !fits(inForge, 64))
                continue;
            // What the host wrote last is what the port shows: an older value the plug-in sent is
            // not written back over it.
            sentPending[i].store(false);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time(&inForge, 0);
            lv2_atom_forge_object(&inForge, &object, 0, patchSet);
            lv2_atom_forge_key(&inForge, patchProperty);
            lv2_atom_forge_urid(&inForge, propertyIds[i]);
            lv2_atom_forge_key(&inForge, patchValue);
            // Percent ports are converted to the parameter's plain value: a port at 50 sends 0.5.
            lv2_atom_forge_float(&inForge, plainFromPort(controlPortParameter(port), *value));
            lv2_atom_forge_pop(&inForge, &object);
        }
    }

    // A host sequence of the wrong type, or one shorter than a sequence body, contributes no
    // events.
    if (eventsIn != nullptr && eventsIn->atom.type == atomSequence &&
        eventsIn->atom.size >= sizeof(LV2_Atom_Sequence_Body))
    {
        for (const auto* event = lv2_atom_sequence_begin(&eventsIn->body);
             !lv2_atom_sequence_is_end(&eventsIn->body, eventsIn->atom.size, event); event = lv2_atom_sequence_next(event))
        {
            const std::int64_t frames = event->time.frames;
            // Events before this piece went out with an earlier piece, except on the first piece,
            // which also takes stray negative times. Events past the piece's end wait for a later
            // piece unless this piece is the last.
            if (frames < static_cast<std::int64_t>(offset) && !first)
                continue;
            if (frames >= static_cast<std::int64_t>(offset + length) && !last)
                break;
            const std::uint32_t bytes = static_cast<std::uint32_t>(sizeof(LV2_Atom)) + event->body.size;
            // The first event that does not fit ends the piece's copying; the events after it are
            // not delivered in this piece.
            if (!fits(inForge, bytes))
                break;
            // Times become piece-relative and are clamped into it: on the last piece at offset 768
            // of length 232, an event at frame 1000 plays at 231.
            const std::int64_t at = std::clamp<std::int64_t>(frames - offset, 0, length > 0 ? length - 1 : 0);
            lv2_atom_forge_frame_time(&inForge, at);
            lv2_atom_forge_write(&inForge, &event->body, bytes);
        }
    }
    lv2_atom_forge_pop(&inForge, &sequence);
}

// Hands the framework's events of a piece to the host, and keeps what it said of the control
// ports' parameters for the editor to pass to the host's ports.
void Instance::passOnEvents(std::uint32_t offset) noexcept
{
    const auto* out = reinterpret_cast<const LV2_Atom_Sequence*>(outBuffer.data());
    // An output that is not a sequence, or whose size exceeds the buffer, is ignored as a whole.
    if (out->atom.type != atomSequence || out->atom.size < sizeof(LV2_Atom_Sequence_Body) ||
        out->atom.size > eventBytes - sizeof(LV2_Atom))
        return;
    for (const auto* event = lv2_atom_sequence_begin(&out->body); !lv2_atom_sequence_is_end(&out->body, out->atom.size, event);
         event = lv2_atom_sequence_next(event))
    {
        if (event->body.type == atomObject)
        {
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            // Only patch:Set objects are read for values; every event is still forwarded below.
            if (object->body.otype == patchSet)
                lv2_atom_object_get(object, patchProperty, &property, patchValue, &value, 0);
            if (property != nullptr && value != nullptr && property->type == atomUrid && value->type == atomFloat)
            {
                const LV2_URID which = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
                // A matching port gets the value in port units, so 0.5 on a percent parameter is
                // stored as 50. sentPending marks it for the editor's idle call to write to the
                // host's port.
                for (int port = 0; port < numControlPorts; ++port)
                    if (propertyIds[static_cast<std::size_t>(port)] == which)
                    {
                        const float plain = reinterpret_cast<const LV2_Atom_Float*>(value)->body;
                        sentValue[static_cast<std::size_t>(port)].store(portFromPlain(controlPortParameter(port), plain));
                        sentPending[static_cast<std::size_t>(port)].store(true);
                    }
            }
        }
        const std::uint32_t bytes = static_cast<std::uint32_t>(sizeof(LV2_Atom)) + event->body.size;
        // Events go to the host only when its output is connected and has room; the rest are
        // dropped.
        if (writingOut && fits(outForge, bytes))
        {
            // Piece-relative times are moved back onto the host's block by adding the piece's
            // offset.
            lv2_atom_forge_frame_time(&outForge, event->time.frames + offset);
            lv2_atom_forge_write(&outForge, &event->body, bytes);
        }
    }
}

} // namespace orx::lv2
