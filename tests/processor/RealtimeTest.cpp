// The audio thread must never allocate: every allocation made while processBlock runs is
// counted through replacements of the global allocation functions.
#include "ORXProcessor.h"
#include "TestScale.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <cstdlib>
#include <new>

namespace
{
// Only the thread that calls processBlock is watched: the convolution's background loader may
// allocate at any time, and that is allowed.
thread_local bool watching = false;
std::atomic<long> allocations { 0 };

void note()
{
    if (watching)
        allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);

extern "C" void* malloc(std::size_t size)
{
    note();
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t n, std::size_t size)
{
    note();
    return __libc_calloc(n, size);
}

extern "C" void* realloc(void* p, std::size_t size)
{
    note();
    return __libc_realloc(p, size);
}

void* operator new(std::size_t size)
{
    note();
    if (void* p = __libc_malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    note();
    return __libc_malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    note();
    return __libc_malloc(size == 0 ? 1 : size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{

long allocationsWhile(ORXProcessor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    allocations.store(0);
    watching = true;
    p.processBlock(buffer, midi);
    watching = false;
    return allocations.load();
}

TEST(Realtime, HookSeesAllocations)
{
    // The hook itself works: a vector allocated while watching is counted.
    allocations.store(0);
    watching = true;
    auto* v = new std::vector<float>(100);
    watching = false;
    delete v;
    EXPECT_GE(allocations.load(), 2);
}

TEST(Realtime, ProcessBlockNeverAllocates)
{
    const auto signal = orxtest::pluckedString(48000.0, 0.5);
    for (const int blockSize : { 1, 7, 64, 128, 480, 1024, 4096 })
    {
        ORXProcessor p;
        p.prepareToPlay(48000.0, blockSize);
        juce::AudioBuffer<float> buffer(2, blockSize);
        long total = 0;
        for (int block = 0; block < 24; ++block)
        {
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample(0, i, signal[static_cast<std::size_t>((block * blockSize + i) % static_cast<int>(signal.size()))]);
            // Parameter moves, a cabinet switch and a program change between blocks.
            if (block == 4)
                p.setCurrentProgram(block % 4);
            if (block == 8)
                p.set("cab", 0.0f);
            if (block == 12)
                p.set("voice", 1.0f);
            if (block == 16)
                p.set("width", 0.0f);
            total += allocationsWhile(p, buffer);
        }
        EXPECT_EQ(total, 0) << "block size " << blockSize;
    }
}

// A user cabinet is built on this thread and handed to processBlock, which switches to it, away
// from it, to a new one and away after it is cleared, without allocating (the slot it leaves goes
// back to this thread to be freed).
TEST(Realtime, UserCabinetsLoadAndSwitchWithoutAllocatingOnTheAudioThread)
{
    const auto response = [](int channels, double decay) {
        juce::AudioBuffer<float> h(channels, 9600);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < h.getNumSamples(); ++i)
                h.setSample(c, i, static_cast<float>(std::exp(-i / decay) * std::sin(0.3 * i + c)));
        juce::String error;
        return *orx::UserImpulse::make("cab.wav", 48000.0, h, error);
    };
    const auto signal = orxtest::pluckedString(48000.0, 0.5);
    for (const int blockSize : { 64, 480 })
    {
        ORXProcessor p;
        p.prepareToPlay(48000.0, blockSize);
        juce::AudioBuffer<float> buffer(2, blockSize);
        long total = 0;
        for (int block = 0; block < 60; ++block)
        {
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample(0, i, signal[static_cast<std::size_t>((block * blockSize + i) % static_cast<int>(signal.size()))]);
            if (block == 2)
            {
                p.loadUserCabinet(response(2, 400.0));
                EXPECT_TRUE(p.waitForUserCabinet());
            }
            if (block == 15)
                p.set("usercab", 0.0f);
            if (block == 25)
                p.set("usercab", 1.0f);
            if (block == 35)
            {
                p.loadUserCabinet(response(1, 900.0));
                EXPECT_TRUE(p.waitForUserCabinet());
            }
            if (block == 50)
                p.clearUserCabinet();
            total += allocationsWhile(p, buffer);
        }
        EXPECT_EQ(total, 0) << "block size " << blockSize;
        EXPECT_EQ(p.getActiveCab(), 3);
    }
}

// A/B switched while the audio runs, once while the other side's cabinet is still being built:
// the audio thread allocates nothing, and each side ends up with its own cabinet.
TEST(Realtime, ABSwitchesNeverAllocateOnTheAudioThread)
{
    juce::AudioBuffer<float> h(2, 9600);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < h.getNumSamples(); ++i)
            h.setSample(c, i, static_cast<float>(std::exp(-i / 500.0) * std::sin(0.3 * i + c)));
    juce::String error;
    const auto response = *orx::UserImpulse::make("side b.wav", 48000.0, h, error);
    const auto signal = orxtest::pluckedString(48000.0, 0.5);
    constexpr int blockSize = 128;
    ORXProcessor p;
    p.prepareToPlay(48000.0, blockSize);
    juce::AudioBuffer<float> buffer(2, blockSize);
    long total = 0;
    int block = 0;
    const auto playUntil = [&](std::function<bool()> done)
    {
        for (int n = 0; n < 2000 && !done(); ++n, ++block)
        {
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample(0, i, signal[static_cast<std::size_t>((block * blockSize + i) % static_cast<int>(signal.size()))]);
            total += allocationsWhile(p, buffer);
            juce::Thread::sleep(1);
        }
        return done();
    };
    p.switchCompare(); // B: a copy of A
    ASSERT_TRUE(playUntil([&] { return p.getCompareSlot() == 1 && !p.isSoundPending(); }));
    p.loadUserCabinet(response);
    p.switchCompare(); // back to A while B's cabinet is being built
    ASSERT_TRUE(playUntil([&] { return p.getCompareSlot() == 0 && !p.isSoundPending(); }));
    EXPECT_EQ(p.getUserCabinetName(), "");
    p.switchCompare();
    ASSERT_TRUE(playUntil([&] { return p.getCompareSlot() == 1 && !p.isSoundPending() && p.getSoundFade() == 1.0f; }));
    EXPECT_EQ(p.getUserCabinetName(), "side b.wav");
    EXPECT_GT(p.value("usercab"), 0.5f);
    ASSERT_TRUE(playUntil([&] { return p.getActiveCab() == 6; }));
    EXPECT_EQ(total, 0);
}

TEST(Realtime, LiveRigNeverAllocates)
{
    // Input level gliding, the gate opening and closing, the tuner watched (its ring written on
    // every block) and the output muted for tuning, at the block sizes hosts use.
    const auto signal = orxtest::pluckedString(48000.0, 0.5, 110.0, 0.25);
    for (const int blockSize : { 1, 64, 480, 4096 })
    {
        ORXProcessor p;
        p.prepareToPlay(48000.0, blockSize);
        p.getTuner().startWatching();
        p.set("gate", -40.0f);
        p.set("tunerMute", 1.0f);
        juce::AudioBuffer<float> buffer(2, blockSize);
        long total = 0;
        for (int block = 0; block < 24; ++block)
        {
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample(0, i, signal[static_cast<std::size_t>((block * blockSize + i) % static_cast<int>(signal.size()))]);
            p.set("input", block % 2 == 0 ? 18.0f : -12.0f);
            if (block == 12)
                p.set("tunerMute", 0.0f);
            total += allocationsWhile(p, buffer);
        }
        p.getTuner().stopWatching();
        EXPECT_EQ(total, 0) << "block size " << blockSize;
    }
}

// A quality chosen on every block for a minute, as a host's or a user's wild clicking might: the
// audio thread allocates nothing, and the output never leaves the fade's envelope (at most the
// safety clip's level times the larger of the fade's values at the block's two ends).
TEST(Realtime, QualitySwitchedOnEveryBlockNeverAllocatesAndStaysInsideTheFade)
{
    const auto signal = orxtest::pluckedString(48000.0, 0.5, 110.0, 0.25, 0.6f);
    constexpr int blockSize = 480;
    const int blocks = static_cast<int>(60.0 * 48000.0 / blockSize * orxtest::longRunScale());
    ORXProcessor p;
    p.prepareToPlay(48000.0, blockSize);
    juce::AudioBuffer<float> buffer(2, blockSize);
    long total = 0;
    int switches = 0;
    auto playing = p.getPlayingQuality();
    for (int block = 0; block < blocks; ++block)
    {
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample(0, i, signal[static_cast<std::size_t>((block * blockSize + i) % static_cast<int>(signal.size()))]);
        // Mostly every block; now and then long enough on one choice for it to fade in fully.
        if (block % 50 < 40)
            p.set("quality", static_cast<float>((block * 7 / 3) % 3));
        const float fadeBefore = p.getQualityFade();
        total += allocationsWhile(p, buffer);
        const float bound = 0.98f * std::max(fadeBefore, p.getQualityFade()) + 1.0e-6f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_LE(std::fabs(buffer.getSample(c, i)), bound) << block << " " << i;
        if (p.getPlayingQuality() != playing)
        {
            playing = p.getPlayingQuality();
            ++switches;
        }
    }
    EXPECT_EQ(total, 0);
    EXPECT_GT(switches, blocks / 20);
}

// Values written between the preparation and the first block (a program, a cabinet, a quality, a
// user cabinet built meanwhile, a restored state) take over at once inside that block, without a
// fade and without allocating.
TEST(Realtime, ValuesWrittenBeforeTheFirstBlockTakeOverAtOnceWithoutAllocating)
{
    const auto userResponse = [] {
        juce::AudioBuffer<float> h(2, 9600);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < h.getNumSamples(); ++i)
                h.setSample(c, i, static_cast<float>(std::exp(-i / 700.0) * std::sin(0.2 * i + c)));
        juce::String error;
        return *orx::UserImpulse::make("hall.wav", 48000.0, h, error);
    };
    struct Case
    {
        const char* name;
        std::function<void(ORXProcessor&)> write;
        int cabinet;
        amp::Quality quality;
    };
    const Case cases[] = {
        { "program PD001", [](ORXProcessor& p) { p.setCurrentProgram(0); }, 1, amp::Quality::standard },
        { "original filter", [](ORXProcessor& p) { p.set("cab", 0.0f); }, 0, amp::Quality::standard },
        { "quality Eco", [](ORXProcessor& p) { p.set("quality", 0.0f); }, 3, amp::Quality::eco },
        { "user cabinet", [&](ORXProcessor& p) { p.loadUserCabinet(userResponse()); }, 6, amp::Quality::standard },
        { "a restored state", [](ORXProcessor& p) {
              ORXProcessor other;
              other.set("cab", 4.0f);
              other.set("quality", 2.0f);
              other.set("power", 0.0f);
              juce::MemoryBlock state;
              other.getStateInformation(state);
              p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
          }, 4, amp::Quality::high },
    };
    const auto signal = orxtest::pluckedString(48000.0, 0.1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ORXProcessor p;
        p.prepareToPlay(48000.0, 256);
        c.write(p);
        ASSERT_TRUE(p.waitForUserCabinet());
        juce::AudioBuffer<float> buffer(2, 256);
        for (int i = 0; i < 256; ++i)
            buffer.setSample(0, i, signal[static_cast<std::size_t>(i)]);
        EXPECT_EQ(allocationsWhile(p, buffer), 0);
        EXPECT_EQ(p.getActiveCab(), c.cabinet);
        EXPECT_EQ(p.getCabFade(), 1.0f);
        EXPECT_EQ(p.getPlayingQuality(), c.quality);
        EXPECT_EQ(p.getQualityFade(), 1.0f);
        EXPECT_EQ(p.getPowerFade(), p.value("power") > 0.5f ? 1.0f : 0.0f);
    }
}

TEST(Realtime, LargerBlockThanPreparedDoesNotAllocate)
{
    ORXProcessor p;
    p.prepareToPlay(44100.0, 64);
    juce::AudioBuffer<float> buffer(2, 1000);
    buffer.clear();
    for (int i = 0; i < 1000; ++i)
        buffer.setSample(0, i, 0.2f * std::sin(0.05f * static_cast<float>(i)));
    EXPECT_EQ(allocationsWhile(p, buffer), 0);
}

} // namespace

namespace
{
// MIDI on the audio thread: floods of controllers, long system exclusive messages, program changes
// to a factory voice and to a user sound with its own cabinet, switched while playing.
TEST(Realtime, MidiAndSoundSwitchesNeverAllocateOnTheAudioThread)
{
    const auto folder = juce::File::createTempFile("orx640-sounds");
    folder.createDirectory();
    {
        ORXProcessor author;
        juce::AudioBuffer<float> h(2, 4800);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < h.getNumSamples(); ++i)
                h.setSample(c, i, static_cast<float>(std::exp(-i / 500.0) * std::sin(0.3 * i + c)));
        juce::String error;
        author.loadUserCabinet(*orx::UserImpulse::make("cab.wav", 48000.0, h, error));
        ASSERT_TRUE(author.waitForUserCabinet());
        ASSERT_TRUE(author.savePreset(folder.getChildFile("Mine.orx640")));
    }
    std::vector<juce::uint8> sysex(4000, 0x33);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;

    const auto signal = orxtest::pluckedString(48000.0, 0.5);
    ORXProcessor p;
    p.getSoundList().setFolder(folder);
    p.getMidiControl().learn(orx::index(orx::Param::gain));
    p.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    midi.ensureSize(200000);
    long total = 0;
    for (int block = 0; block < 150; ++block)
    {
        for (int i = 0; i < 256; ++i)
            buffer.setSample(0, i, signal[static_cast<std::size_t>((block * 256 + i) % static_cast<int>(signal.size()))]);
        midi.clear();
        for (int i = 0; i < 2000; ++i)
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, (block + i) % 128), i % 256);
        midi.addEvent(sysex.data(), static_cast<int>(sysex.size()), 10);
        if (block % 50 == 10)
            midi.addEvent(juce::MidiMessage::programChange(1, 4), 20);
        if (block % 50 == 35)
            midi.addEvent(juce::MidiMessage::programChange(1, 1), 20);
        allocations.store(0);
        watching = true;
        p.processBlock(buffer, midi);
        watching = false;
        total += allocations.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(total, 0);
    EXPECT_TRUE(p.waitForSound());
    EXPECT_EQ(p.getCurrentSound(), 1); // the last program change
    folder.deleteRecursively();
}
} // namespace

// The LV2 bundle as a host that offers no feature runs it: every control port moves on every
// block (choices and switches through their steps, knobs across their ranges, not-a-number and
// values out of range among them), the events in and out are connected, and runs come longer than
// the block length the plug-in took for itself. The audio thread allocates nothing.
#ifdef ORX_LV2_BINARY
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>

#include <dlfcn.h>

TEST(Realtime, Lv2InstanceNeverAllocatesWhileEveryPortMovesEveryBlock)
{
    void* library = dlopen(ORX_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Entry = const LV2_Descriptor* (*)(std::uint32_t);
    const auto entry = reinterpret_cast<Entry>(dlsym(library, "lv2_descriptor"));
    ASSERT_NE(entry, nullptr);
    const LV2_Descriptor* plugin = entry(0);
    ASSERT_NE(plugin, nullptr);
    constexpr double rate = 48000.0;
    const std::string bundle = juce::File(ORX_LV2_BINARY).getParentDirectory().getFullPathName().toStdString() + "/";
    LV2_Handle instance = plugin->instantiate(plugin, rate, bundle.c_str(), nullptr);
    ASSERT_NE(instance, nullptr);

    constexpr int longest = 3 * 4096 + 17; // the plug-in's own block length is 4096 without options
    const auto signal = orxtest::pluckedString(rate, 0.5);
    std::vector<float> input(longest), left(longest), right(longest);
    std::array<float, orx::numParameters> ports {};
    float latency = 0.0f;
    alignas(8) std::array<std::uint8_t, 4096> eventsIn {}, eventsOut {};
    plugin->connect_port(instance, 0, input.data());
    plugin->connect_port(instance, 1, left.data());
    plugin->connect_port(instance, 2, right.data());
    plugin->connect_port(instance, 5, &latency);
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(orx::numParameters); ++i)
    {
        ports[i] = orx::parameterTable[i].defaultValue;
        plugin->connect_port(instance, 8 + i, &ports[i]);
    }
    if (plugin->activate != nullptr)
        plugin->activate(instance);
    plugin->run(instance, 256); // before the event ports are connected
    plugin->connect_port(instance, 3, eventsIn.data());
    plugin->connect_port(instance, 4, eventsOut.data());

    juce::Random random(5);
    long total = 0;
    std::size_t position = 0;
    for (int block = 0; block < 60; ++block)
    {
        const int length = block % 10 == 9 ? longest : 1 + random.nextInt(1024);
        for (int i = 0; i < length; ++i)
            input[static_cast<std::size_t>(i)] = signal[(position + static_cast<std::size_t>(i)) % signal.size()];
        position += static_cast<std::size_t>(length);
        for (std::size_t i = 0; i < ports.size(); ++i)
        {
            const auto& info = orx::parameterTable[i];
            const bool percent = info.kind == orx::ParamKind::floating && info.minimum == 0.0f && info.maximum == 1.0f &&
                                 info.unit[0] == '\0';
            const float low = percent ? 0.0f : info.minimum, high = percent ? 100.0f : info.maximum;
            const int pick = random.nextInt(20);
            ports[i] = pick == 0   ? std::numeric_limits<float>::quiet_NaN()
                       : pick == 1 ? high + 1000.0f
                       : pick == 2 ? low - 1000.0f
                       : info.kind == orx::ParamKind::floating
                           ? low + random.nextFloat() * (high - low)
                           : static_cast<float>(random.nextInt(static_cast<int>(high - low) + 1)) + low;
        }
        // An empty event sequence in, the room for the plug-in's events out.
        auto* in = reinterpret_cast<LV2_Atom_Sequence*>(eventsIn.data());
        in->atom.size = sizeof(LV2_Atom_Sequence_Body);
        in->atom.type = 0;
        auto* out = reinterpret_cast<LV2_Atom_Sequence*>(eventsOut.data());
        out->atom.size = static_cast<std::uint32_t>(eventsOut.size() - sizeof(LV2_Atom));
        allocations.store(0);
        watching = true;
        plugin->run(instance, static_cast<std::uint32_t>(length));
        watching = false;
        total += allocations.load();
    }
    EXPECT_EQ(total, 0);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float v) { return std::isfinite(v); }));
    if (plugin->deactivate != nullptr)
        plugin->deactivate(instance);
    plugin->cleanup(instance);
}
#endif
