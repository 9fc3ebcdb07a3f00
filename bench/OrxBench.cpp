// ORX640 speed: real-time factor (seconds of audio per second of CPU) and share of one core for
// the whole processBlock, per host rate, block size, voice and cabinet, and the cost of each
// stage, so that the next bottleneck is visible.
//
//   orx_bench                  the full table (a few minutes)
//   orx_bench --quick          48 kHz / 128 only
//   orx_bench --user-cabinet   a user cabinet's state size, restore time and cost
//   orx_bench --level AVX2     with another kernel variant (reference, scalar, SSE2, AVX2, AVX-512;
//                              on aarch64 reference, scalar, NEON)
//   orx_bench --list           the kernel variants by those names: which this machine runs, which
//                              is used
//   orx_bench --targets        the speed targets' cases for SSE2 (on aarch64 NEON), AVX2 and
//                              AVX-512 (or only the --level given), best of --repeat runs (3) of
//                              --seconds each (10); then the time of single blocks over a minute
//                              of guitar with cabinet switches, program changes and power
//                              toggles, and what orx640-render takes for a 60 s guitar file
//   orx_bench --targets --no-blocks   the targets' cases alone
//   orx_bench --blocks         only the single blocks' times and the render
//   orx_bench --seconds 2 --once   one run of 48 kHz / 128, Tight, V30 / SM57 (for a profiler);
//                              --once-silence the same with silence
//   orx_bench --quality        the Quality choices side by side: aliasing at 48 kHz against its
//                              limits, latency at 44.1, 48 and 96 kHz, level on guitar against
//                              Standard, processBlock's speed at 48 and 96 kHz / 128 for AVX2 and
//                              the widest level (or only the --level given; best of --repeat runs
//                              of --seconds each), and orx640-render's CPU time for a 60 s guitar
//                              file at Eco and at Standard (about a minute)
//
// The live rig's cases show what the input level, the gate and the tuner cost the audio thread;
// the tuner's analysis runs on its own thread, whose cost is shown as a stage of its own.
#include "CpuClock.h"
#include "ORXProcessor.h"
#include "QualityMeasures.h"
#include "TestSignals.h"
#include "amp/HalfBandDesigns.h"
#include "amp/InputLevel.h"
#include "amp/NoiseGate.h"
#include "amp/PartitionedConvolution.h"
#include "amp/PitchDetector.h"
#include "amp/VectorMath.h"

#include <juce_events/juce_events.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace
{

struct Figure
{
    double audioSeconds;
    double cpu;
    double realTimeFactor() const { return audioSeconds / cpu; }
    double coreShare() const { return 100.0 * cpu / audioSeconds; }
};

void print(const std::string& name, const Figure& f)
{
    std::printf("%-52s %8.1f x real time  %6.2f %% of one core\n", name.c_str(), f.realTimeFactor(),
                f.coreShare());
    std::fflush(stdout);
}

// The live rig as a case sets it; the defaults switch every stage of it out.
struct LiveRig
{
    float input = 0.0f;
    float gate = -100.0f;
    bool tunerWatched = false;
};

// Prepares `p` with the live rig set and times `seconds` of the plucked string (or silence)
// through it.
Figure measure(ORXProcessor& p, double rate, int block, double seconds, bool silence = false, LiveRig rig = {})
{
    p.set("input", rig.input);
    p.set("gate", rig.gate);
    p.prepareToPlay(rate, block);
    if (rig.tunerWatched)
        p.getTuner().startWatching();
    const auto signal = silence ? std::vector<float>(static_cast<std::size_t>(rate * seconds), 0.0f)
                                : orxtest::pluckedString(rate, seconds, 82.41, 2.0);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    // One second of warm-up so that the cabinet is loaded and caches are warm.
    for (int i = 0; i < static_cast<int>(rate) / block; ++i)
    {
        buffer.clear();
        p.processBlock(buffer, midi);
    }
    const double start = cpuSeconds();
    for (std::size_t pos = 0; pos + static_cast<std::size_t>(block) <= signal.size();
         pos += static_cast<std::size_t>(block))
    {
        buffer.copyFrom(0, 0, signal.data() + pos, block);
        buffer.clear(1, 0, block);
        p.processBlock(buffer, midi);
    }
    const Figure figure { seconds, cpuSeconds() - start };
    if (rig.tunerWatched)
        p.getTuner().stopWatching();
    return figure;
}

Figure runProcessor(double rate, int block, int voice, int cab, bool silence, double seconds, LiveRig rig = {},
                    amp::Quality quality = amp::Quality::standard)
{
    ORXProcessor p;
    p.setCurrentProgram(voice);
    p.set("cab", static_cast<float>(cab));
    p.set("quality", static_cast<float>(quality));
    return measure(p, rate, block, seconds, silence, rig);
}

// The audio thread's cost of the live rig, each case against the defaults measured right before
// it, so that a busy machine moves both alike.
void liveRigCosts(double seconds)
{
    struct Case
    {
        const char* name;
        LiveRig rig;
    };
    const Case cases[] = {
        { "tuner watched (ring written, analyser running)", { 0.0f, -100.0f, true } },
        { "input +6 dB, gate -60 dBFS", { 6.0f, -60.0f, false } },
        { "input +6 dB, gate -60 dBFS, tuner watched", { 6.0f, -60.0f, true } },
    };
    for (const auto& c : cases)
    {
        const auto defaults = runProcessor(48000.0, 128, 3, 1, false, seconds);
        const auto live = runProcessor(48000.0, 128, 3, 1, false, seconds, c.rig);
        print("48 kHz / 128, Tight, live rig at its defaults", defaults);
        print(std::string("48 kHz / 128, Tight, ") + c.name, live);
    }
}

void stageCosts(double rate, int block, double seconds)
{
    const auto signal = orxtest::pluckedString(rate, seconds, 82.41, 2.0);
    const auto n = signal.size() - signal.size() % static_cast<std::size_t>(block);
    const auto up = static_cast<std::size_t>(8);

    // 8x oversampler up and down, as the processor runs it (M up, M and S down).
    {
        amp::HalfBandOversampler os;
        os.setDesign(amp::engineOversamplerDesign(amp::Quality::standard));
        os.prepare(block);
        juce::AudioBuffer<float> buffer(2, block);
        const double start = cpuSeconds();
        for (std::size_t pos = 0; pos < n; pos += static_cast<std::size_t>(block))
        {
            buffer.copyFrom(0, 0, signal.data() + pos, block);
            os.upsample(buffer.getArrayOfReadPointers(), 1, block);
            std::copy(os.topRate(0), os.topRate(0) + 8 * block, os.topRate(1));
            os.downsample(buffer.getArrayOfWritePointers(), 2, block);
        }
        print("  stage: 8x oversampler up and down", { seconds, cpuSeconds() - start });
    }
    // The upsampled signal, for the engine-rate stages.
    std::vector<float> fast(n * up);
    for (std::size_t i = 0; i < fast.size(); ++i)
        fast[i] = signal[i / up];

    amp::Parameters params;
    params.gain = 24.0f;
    params.asymmetry = 0.41f;
    params.memory = 0.49f;
    params.sustain = 0.75f;
    params.wall = 0.52f;
    params.width = 0.51f;
    params.color = 0.8f;
    params.master = -16.8f;
    params.bass = 5.7f;
    params.mid = 5.8f;
    params.builtInFilter = false;
    // The engine-rate stages as the processor runs them: denormals flushed, in pieces of one
    // 128-sample host block's worth. Marked "per sample": through their per-sample reference path.
    const juce::ScopedNoDenormals noDenormals;
    const std::size_t piece = 8 * 128;
    for (const int code : { 4, 7, 8, 9 })
        for (const bool perSample : { false, true })
        {
            amp::Engine engine;
            params.voice = code;
            engine.setParameters(params);
            engine.prepare(rate * 8.0);
            std::vector<float> out(piece);
            float sink = 0.0f;
            const double start = cpuSeconds();
            for (std::size_t pos = 0; pos + piece <= fast.size(); pos += piece)
            {
                if (perSample)
                    for (std::size_t i = 0; i < piece; ++i)
                        out[i] = engine.process(fast[pos + i]);
                else
                    engine.processBlock(fast.data() + pos, out.data(), static_cast<int>(piece));
                sink += out[piece - 1];
            }
            print("  stage: engine, voice code " + std::to_string(code) + (perSample ? ", per sample" : ""),
                  { seconds, cpuSeconds() - start });
            if (sink == 12345.0f)
                std::puts("");
        }
    for (const bool perSample : { false, true })
    {
        amp::StereoEnergy stereo;
        stereo.prepare(rate * 8.0);
        std::vector<float> out(piece);
        float sink = 0.0f;
        const double start = cpuSeconds();
        for (std::size_t pos = 0; pos + piece <= fast.size(); pos += piece)
        {
            if (perSample)
                for (std::size_t i = 0; i < piece; ++i)
                    out[i] = stereo.process(fast[pos + i], params);
            else
                stereo.processBlock(fast.data() + pos, out.data(), static_cast<int>(piece), params);
            sink += out[piece - 1];
        }
        print(std::string("  stage: stereo energy") + (perSample ? ", per sample" : ""),
              { seconds, cpuSeconds() - start });
        if (sink == 12345.0f)
            std::puts("");
    }
    {
        amp::StereoOutputStage stage;
        stage.prepare(rate, block);
        juce::AudioBuffer<float> buffer(2, block);
        const double start = cpuSeconds();
        for (std::size_t pos = 0; pos < n; pos += static_cast<std::size_t>(block))
        {
            buffer.copyFrom(0, 0, signal.data() + pos, block);
            buffer.copyFrom(1, 0, signal.data() + pos, block);
            buffer.applyGain(1, 0, block, 0.3f);
            stage.process(buffer.getWritePointer(0), buffer.getWritePointer(1), block);
        }
        print("  stage: output stage (4x limiter)", { seconds, cpuSeconds() - start });
    }
    // The first cabinet on M and S: the own convolution, and the framework's that release 0.1.2
    // ran, loaded before prepare as the plug-in did.
    {
        std::unique_ptr<juce::AudioFormatReader> reader(
            juce::WavAudioFormat().createReaderFor(new juce::FileInputStream(juce::File(ORX_RESOURCE_DIR "/V30-SM57.wav")), true));
        juce::AudioBuffer<float> response(1, static_cast<int>(reader->lengthInSamples));
        reader->read(&response, 0, response.getNumSamples(), 0, true, false);
        amp::PartitionedConvolution c;
        c.prepare({ response.getReadPointer(0) }, response.getNumSamples(), 2);
        juce::AudioBuffer<float> buffer(2, block);
        const double start = cpuSeconds();
        for (std::size_t pos = 0; pos < n; pos += static_cast<std::size_t>(block))
        {
            buffer.copyFrom(0, 0, signal.data() + pos, block);
            buffer.copyFrom(1, 0, signal.data() + pos, block);
            c.process(buffer.getArrayOfWritePointers(), block);
        }
        print("  stage: cabinet convolution", { seconds, cpuSeconds() - start });
    }
    {
        juce::dsp::Convolution c;
        juce::MemoryBlock wav;
        juce::File(ORX_RESOURCE_DIR "/V30-SM57.wav").loadFileAsData(wav);
        c.loadImpulseResponse(wav.getData(), wav.getSize(), juce::dsp::Convolution::Stereo::no,
                              juce::dsp::Convolution::Trim::yes, 0, juce::dsp::Convolution::Normalise::yes);
        c.prepare({ rate, static_cast<juce::uint32>(block), 2 });
        juce::AudioBuffer<float> buffer(2, block);
        const double start = cpuSeconds();
        for (std::size_t pos = 0; pos < n; pos += static_cast<std::size_t>(block))
        {
            buffer.copyFrom(0, 0, signal.data() + pos, block);
            buffer.copyFrom(1, 0, signal.data() + pos, block);
            juce::dsp::AudioBlock<float> b(buffer);
            c.process(juce::dsp::ProcessContextReplacing<float>(b));
        }
        print("  stage: cabinet convolution, framework's", { seconds, cpuSeconds() - start });
    }
    {
        amp::InputLevel level;
        level.prepare(rate);
        amp::NoiseGate gate;
        gate.prepare(rate);
        gate.setThreshold(-60.0f);
        std::vector<float> buffer(static_cast<std::size_t>(block));
        float sink = 0.0f;
        const double start = cpuSeconds();
        for (std::size_t pos = 0; pos < n; pos += static_cast<std::size_t>(block))
        {
            std::copy(signal.begin() + static_cast<std::ptrdiff_t>(pos),
                      signal.begin() + static_cast<std::ptrdiff_t>(pos) + block, buffer.begin());
            level.setDecibels(pos % 9600 < 4800 ? 6.0f : 5.0f); // always gliding
            level.process(buffer.data(), block);
            sink += gate.process(buffer.data(), block);
        }
        print("  stage: input level (gliding) and noise gate", { seconds, cpuSeconds() - start });
        if (sink == 12345.0f)
            std::puts("");
    }
    {
        // The tuner's analysis as its thread runs it: everything pushed, one analysis per 25 ms.
        amp::PitchDetector detector;
        detector.prepare(rate);
        const auto interval = static_cast<std::size_t>(0.025 * rate);
        int pitched = 0;
        const double start = cpuSeconds();
        for (std::size_t pos = 0; pos + interval <= n; pos += interval)
        {
            detector.push(signal.data() + pos, static_cast<int>(interval));
            pitched += detector.analyse().pitched ? 1 : 0;
        }
        print("  stage: tuner analysis (its own thread, while shown)", { seconds, cpuSeconds() - start });
        if (pitched < 0)
            std::puts("");
    }
}

// The user cabinet's convolution alone on two channels at 48 kHz / 128, against the framework's
// non-uniform convolution (head of 1,024 samples) it replaced: share of one core, and the slowest
// block (each block's best of three runs, so that other programs' noise is left out).
void userConvolutionCosts()
{
    constexpr double rate = 48000.0;
    constexpr int block = 128;
    const int blocks = static_cast<int>(20.0 * rate) / block;
    juce::AudioBuffer<float> input(2, blocks * block);
    juce::Random random(3);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample(c, i, random.nextFloat() - 0.5f);
    for (const double seconds : { 1.0, 10.0 })
    {
        const int frames = static_cast<int>(rate * seconds);
        juce::AudioBuffer<float> h(2, frames);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                h.setSample(c, i,
                            0.01f * (random.nextFloat() - 0.5f) *
                                std::exp(-4.0f * static_cast<float>(i) / static_cast<float>(frames)));
        for (const bool own : { false, true })
        {
            std::vector<double> best(static_cast<std::size_t>(blocks), 1.0e300);
            double total = 1.0e300;
            for (int run = 0; run < 3; ++run)
            {
                juce::dsp::Convolution framework{ juce::dsp::Convolution::NonUniform{ 1024 } };
                amp::PartitionedConvolution partitioned;
                if (own)
                    partitioned.prepare({ h.getReadPointer(0), h.getReadPointer(1) }, frames, 2);
                else
                {
                    framework.loadImpulseResponse(
                        juce::AudioBuffer<float>(h), rate, juce::dsp::Convolution::Stereo::yes,
                        juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
                    framework.prepare({ rate, static_cast<juce::uint32>(block), 2 });
                }
                juce::AudioBuffer<float> buffer(2, block);
                double sum = 0.0;
                for (int b = 0; b < blocks; ++b)
                {
                    for (int c = 0; c < 2; ++c)
                        buffer.copyFrom(c, 0, input, c, b * block, block);
                    const double start = cpuSeconds();
                    if (own)
                        partitioned.process(buffer.getArrayOfWritePointers(), block);
                    else
                    {
                        juce::dsp::AudioBlock<float> audio(buffer);
                        framework.process(juce::dsp::ProcessContextReplacing<float>(audio));
                    }
                    const double took = cpuSeconds() - start;
                    sum += took;
                    best[static_cast<std::size_t>(b)] = std::min(best[static_cast<std::size_t>(b)], took);
                }
                total = std::min(total, sum);
            }
            const double slowest = *std::max_element(best.begin() + 1, best.end());
            char name[120];
            std::snprintf(name, sizeof name, "  %4.1f s stereo response, %s", seconds,
                          own ? "partitioned convolution (now)" : "framework's, head 1024 (before)");
            std::printf("%-60s %6.2f %% of one core, slowest block %6.3f ms (%4.1f %% of the block)\n", name,
                        100.0 * total / (blocks * block / rate), 1000.0 * slowest,
                        100.0 * slowest * rate / block);
            std::fflush(stdout);
        }
    }
}

// A user cabinet: how large a state with its response gets, how long a host waits for
// setStateInformation to take it, and what playing it costs.
void userCabinetCosts()
{
    const auto response = [](double rate, double seconds)
    {
        juce::AudioBuffer<float> h(2, static_cast<int>(rate * seconds));
        juce::Random random(7);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < h.getNumSamples(); ++i)
                h.setSample(c, i,
                            (random.nextFloat() - 0.5f) *
                                std::exp(-static_cast<float>(i) / static_cast<float>(rate * seconds / 4.0)));
        juce::String error;
        return *orx::UserImpulse::make("bench.wav", rate, h, error);
    };
    std::puts("User cabinet, stereo response, host at 48 kHz / 128:");
    for (const auto& [rate, seconds] :
         { std::pair{ 48000.0, 1.0 }, std::pair{ 48000.0, 10.0 }, std::pair{ 384000.0, 10.0 } })
    {
        ORXProcessor source;
        source.loadUserCabinet(response(rate, seconds));
        source.waitForUserCabinet();
        juce::MemoryBlock state;
        source.getStateInformation(state);
        ORXProcessor host;
        host.prepareToPlay(48000.0, 128);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        host.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        const double took = juce::Time::getMillisecondCounterHiRes() - start;
        host.waitForUserCabinet();
        const double ready = juce::Time::getMillisecondCounterHiRes() - start;
        std::printf(
            "  %4.0f s at %3.0f kHz: state %6.2f MB, setStateInformation %7.1f ms, playing after %7.1f ms\n",
            seconds, rate / 1000.0, static_cast<double>(state.getSize()) / 1.0e6, took, ready);
    }
    // The same without any cabinet and with the first built-in one, so that the user cabinet's own
    // share shows as the difference.
    print("48 kHz / 128, Tight, Cabinet off", runProcessor(48000.0, 128, 3, 5, false, 10.0));
    print("48 kHz / 128, Tight, V30 / SM57", runProcessor(48000.0, 128, 3, 1, false, 10.0));
    for (const double seconds : { 0.2, 1.0, 10.0 })
    {
        ORXProcessor p;
        p.loadUserCabinet(response(48000.0, seconds));
        p.waitForUserCabinet();
        Figure f = measure(p, 48000.0, 128, 10.0);
        char name[96];
        std::snprintf(name, sizeof name, "48 kHz / 128, Tight, %.1f s stereo user cabinet", seconds);
        print(name, f);
    }
}

// The best (least CPU) of `repeat` runs of one case.
Figure bestOf(int repeat, double rate, int block, bool silence, double seconds)
{
    Figure best{ seconds, 1.0e300 };
    for (int r = 0; r < repeat; ++r)
    {
        const Figure f = runProcessor(rate, block, 3, 1, silence, seconds);
        if (f.cpu < best.cpu)
            best = f;
    }
    return best;
}

// The cases the speed targets name, at one kernel level.
void targetCases(int repeat, double seconds)
{
    const char* level = amp::vectormath::levelName(amp::vectormath::currentLevel());
    const auto row = [&](const char* name, double rate, int block, bool silence)
    { print(std::string(level) + ", " + name, bestOf(repeat, rate, block, silence, seconds)); };
    row("48 kHz / 128, Tight, V30 / SM57", 48000.0, 128, false);
    row("44.1 kHz / 64, Tight, V30 / SM57", 44100.0, 64, false);
    row("96 kHz / 128, Tight, V30 / SM57", 96000.0, 128, false);
    row("48 kHz / 128, Tight, V30 / SM57, silence", 48000.0, 128, true);
}

// Runs a program to its end with its standard output and error discarded; false when it could not
// start or failed. `cpu` receives the CPU time it used (user and system).
bool runProgram(const std::vector<std::string>& arguments, double& wall, double& cpu)
{
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
        return false;
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto seconds = [](const timeval& t)
    { return static_cast<double>(t.tv_sec) + 1.0e-6 * static_cast<double>(t.tv_usec); };
    cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A minute of guitar at 48 kHz: the renderer's demo riff (a DI recording of about ten seconds)
// played over and over, or the plucked string where the renderer is not built.
std::vector<float> minuteOfGuitar(const juce::File& folder)
{
    constexpr double rate = 48000.0;
    const auto length = static_cast<std::size_t>(60.0 * rate);
    double wall = 0.0;
    double cpu = 0.0;
    std::vector<float> riff;
    if (runProgram({ ORX_RENDER_PATH, "--quiet", "--demo", folder.getFullPathName().toStdString() }, wall,
                   cpu))
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        if (std::unique_ptr<juce::AudioFormatReader> reader{
                formats.createReaderFor(folder.getChildFile("DI.wav")) })
        {
            juce::AudioBuffer<float> di(1, static_cast<int>(reader->lengthInSamples));
            reader->read(&di, 0, di.getNumSamples(), 0, true, false);
            riff.assign(di.getReadPointer(0), di.getReadPointer(0) + di.getNumSamples());
        }
    }
    if (riff.empty())
    {
        std::puts("  (orx640-render --demo failed: the plucked string instead of the demo riff)");
        return orxtest::pluckedString(rate, 60.0, 82.41, 2.0);
    }
    std::vector<float> guitar(length);
    for (std::size_t i = 0; i < length; ++i)
        guitar[i] = riff[i % riff.size()];
    return guitar;
}

// The time of each processBlock at 48 kHz / 128 over a minute of guitar while the guitarist
// switches cabinets (every 1.5 s, through every choice, the user cabinet too when one is given),
// changes programs (every 4 s) and switches the power off and on (off every 10 s for half a
// second). A single late block is a dropout, so the 99.9th percentile and the slowest block count,
// measured on the thread's CPU clock (what the plug-in costs) and on the wall clock (what it took
// on this machine, other programs included).
void blockTimes(const std::vector<float>& guitar, bool withUserCabinet, int repeat)
{
    constexpr double rate = 48000.0;
    constexpr int block = 128;
    const auto blocks = guitar.size() / static_cast<std::size_t>(block);
    // The last event before each block, and how many blocks before it came.
    std::vector<std::string> lastEvent(blocks);
    std::vector<std::size_t> sinceEvent(blocks);
    // Per block: the first run's times, and the least of every run's, which leaves out what other
    // programs on a shared machine add at random and keeps what the plug-in does every time.
    std::vector<double> cpu(blocks, 1.0e300);
    std::vector<double> wall(blocks, 1.0e300);
    std::vector<double> firstCpu(blocks);
    std::vector<double> firstWall(blocks);
    for (int run = 0; run < repeat; ++run)
    {
        ORXProcessor p;
        p.setCurrentProgram(3);
        if (withUserCabinet)
        {
            const int frames = static_cast<int>(rate);
            juce::AudioBuffer<float> h(2, frames);
            juce::Random random(7);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < frames; ++i)
                    h.setSample(c, i,
                                (random.nextFloat() - 0.5f) *
                                    std::exp(-4.0f * static_cast<float>(i) / static_cast<float>(frames)));
            juce::String error;
            p.loadUserCabinet(*orx::UserImpulse::make("bench.wav", rate, h, error));
            p.waitForUserCabinet();
            p.set("usercab", 0.0f);
        }
        p.prepareToPlay(rate, block);
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        const auto every = [&](std::size_t b, double seconds)
        {
            const auto period = static_cast<std::size_t>(seconds * rate / block);
            return b > 0 && b % period == 0;
        };
        int cabinetSwitches = 0;
        int programs = 3;
        std::string event = "none";
        std::size_t eventBlock = 0;
        const auto note = [&](std::size_t b, std::string what)
        {
            event = std::move(what);
            eventBlock = b;
        };
        for (std::size_t b = 0; b < blocks; ++b)
        {
            // Between blocks, as a host delivers automation and program changes.
            if (every(b, 1.5))
            {
                const int choices = withUserCabinet ? 7 : 6;
                const int choice = (1 + ++cabinetSwitches) % choices; // 2, 3, 4, 5, 0, 1, (user), ...
                p.set("usercab", choice == 6 ? 1.0f : 0.0f);
                if (choice < 6)
                    p.set("cab", static_cast<float>(choice));
                note(b, "cabinet switch to " + std::to_string(choice));
            }
            if (every(b, 4.0))
            {
                const auto cab = p.value("cab");
                p.setCurrentProgram(++programs % 4);
                p.set("cab", cab); // a program names a cabinet too: keep the switches' own cycle
                note(b, "program change");
            }
            if (every(b, 10.0))
            {
                p.set("power", 0.0f);
                note(b, "power off");
            }
            if (b > 0 && (b - static_cast<std::size_t>(0.5 * rate / block)) %
                                 static_cast<std::size_t>(10.0 * rate / block) ==
                             0)
            {
                p.set("power", 1.0f);
                note(b, "power on");
            }
            lastEvent[b] = event;
            sinceEvent[b] = b - eventBlock;

            buffer.copyFrom(0, 0, guitar.data() + b * block, block);
            buffer.clear(1, 0, block);
            const auto wallStart = std::chrono::steady_clock::now();
            const double cpuStart = cpuSeconds();
            p.processBlock(buffer, midi);
            const double cpuTaken = cpuSeconds() - cpuStart;
            const double wallTaken =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
            if (run == 0)
            {
                firstCpu[b] = cpuTaken;
                firstWall[b] = wallTaken;
            }
            cpu[b] = std::min(cpu[b], cpuTaken);
            wall[b] = std::min(wall[b], wallTaken);
        }
    }
    const double blockSeconds = block / rate;
    const auto report = [&](const char* clock, std::vector<double> t)
    {
        const double first = t[0];
        t.erase(t.begin());
        double sum = 0.0;
        for (const double x : t)
            sum += x;
        std::sort(t.begin(), t.end());
        const double p999 = t[static_cast<std::size_t>(0.999 * static_cast<double>(t.size() - 1))];
        const double worst = t.back();
        std::printf(
            "  %-5s mean %6.3f ms, 99.9th percentile %6.3f ms, slowest %6.3f ms (%4.1f %% of the block; "
            "limit 25 %%), first block %6.3f ms\n",
            clock, 1000.0 * sum / static_cast<double>(t.size()), 1000.0 * p999, 1000.0 * worst,
            100.0 * worst / blockSeconds, 1000.0 * first);
    };
    std::printf(
        "Single blocks at 48 kHz / 128 (%.2f ms each), %zu blocks of guitar, Tight to start%s, %s kernels:\n",
        1000.0 * blockSeconds, blocks,
        withUserCabinet ? ", a 1 s stereo user cabinet in the cabinet cycle" : "",
        amp::vectormath::levelName(amp::vectormath::currentLevel()));
    report("CPU", firstCpu);
    report("wall", firstWall);
    std::printf("  each block's best of %d runs:\n", repeat);
    report("CPU", cpu);
    report("wall", wall);
    // The slowest blocks on the CPU clock and what came before them.
    std::vector<std::size_t> order(blocks - 1);
    for (std::size_t b = 1; b < blocks; ++b)
        order[b - 1] = b;
    std::partial_sort(order.begin(), order.begin() + 5, order.end(),
                      [&](std::size_t a, std::size_t b) { return cpu[a] > cpu[b]; });
    std::printf("  slowest on the CPU clock (best of the runs):");
    for (std::size_t k = 0; k < 5; ++k)
        std::printf("%s %.3f ms at %.2f s (%zu blocks after %s)", k == 0 ? "" : ";", 1000.0 * cpu[order[k]],
                    static_cast<double>(order[k]) * blockSeconds, sinceEvent[order[k]],
                    lastEvent[order[k]].c_str());
    std::puts("");
    std::fflush(stdout);
}

// Writes the guitar as a 48 kHz, 24-bit mono file; false when it could not.
bool writeGuitarFile(const std::vector<float>& guitar, const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), 48000.0, 1, 24, {}, 0));
    if (writer == nullptr)
        return false;
    const float* channels[] = { guitar.data() };
    return writer->writeFromFloatArrays(channels, 1, static_cast<int>(guitar.size()));
}

// orx640-render on a file with the Tight voice, at the renderer's default quality or the one
// named (as its --quality takes it), reading and writing the files included. The renderer runs
// the widest kernels this machine has.
bool renderGuitar(const juce::File& input, const juce::File& output, const char* quality, double& wall, double& cpu)
{
    std::vector<std::string> arguments{ ORX_RENDER_PATH, "--quiet", "--voice", "Tight" };
    if (quality != nullptr)
        arguments.insert(arguments.end(), { "--quality", quality });
    arguments.push_back(input.getFullPathName().toStdString());
    arguments.push_back(output.getFullPathName().toStdString());
    return runProgram(arguments, wall, cpu);
}

// What orx640-render takes for a 60 s guitar file (48 kHz, 24-bit, mono) with the Tight voice,
// reading and writing the files included, against the file's duration.
void renderTime(const std::vector<float>& guitar, const juce::File& folder)
{
    const auto input = folder.getChildFile("guitar-60s.wav");
    const auto output = folder.getChildFile("guitar-60s-out.wav");
    if (!writeGuitarFile(guitar, input))
        return;
    double wall = 0.0;
    double cpu = 0.0;
    if (!renderGuitar(input, output, nullptr, wall, cpu))
    {
        std::puts("orx640-render: could not render the 60 s guitar file");
        return;
    }
    const double audio = static_cast<double>(guitar.size()) / 48000.0;
    std::printf("orx640-render, %.0f s guitar file at 48 kHz, Tight: %.2f s (%.1f x real time), %.2f s of "
                "CPU (%.1f x real time)\n",
                audio, wall, audio / wall, cpu, audio / cpu);
    std::fflush(stdout);
}

void blocksAndRender(int repeat)
{
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("orx_bench_" + juce::String(static_cast<int>(getpid())));
    folder.createDirectory();
    const auto guitar = minuteOfGuitar(folder);
    blockTimes(guitar, false, repeat);
    blockTimes(guitar, true, repeat);
    renderTime(guitar, folder);
    folder.deleteRecursively();
}

// The Quality choices side by side, each figure with its limit where it has one: aliasing,
// latency, level on guitar, processBlock's speed per kernel level, and a whole render's CPU time.
// The speed cases take turns within each run, so that a busy machine slows every choice alike.
void qualityFigures(int repeat, double seconds, bool levelGiven)
{
    using amp::Quality;
    constexpr Quality qualities[] = { Quality::eco, Quality::standard, Quality::high };
    constexpr auto eco = static_cast<std::size_t>(Quality::eco);
    constexpr auto standard = static_cast<std::size_t>(Quality::standard);
    constexpr auto high = static_cast<std::size_t>(Quality::high);
    const auto name = [](Quality q) { return orx::qualityNames[static_cast<std::size_t>(q)]; };
    const auto verdict = [](bool pass) { return pass ? "PASS" : "FAIL"; };
    const auto decibels = [](double ratio) { return 10.0 * std::log10(ratio); };

    // The guitar for the level and the render: the renderer's demo riff repeated over a minute.
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("orx_bench_" + juce::String(static_cast<int>(getpid())));
    folder.createDirectory();
    const auto guitar = minuteOfGuitar(folder);

    std::puts("Aliasing at 48 kHz: -12 dBFS sine, cabinet off, Wall 0; energy below 20 kHz off the harmonics, "
              "against the whole (dB)");
    std::printf("  %-9s %9s %9s %9s   %-22s %s\n", "tone", "Eco", "Standard", "High", "Eco below -58 dB",
                "High 10 dB below Standard");
    for (const double tone : { 2500.0, 4100.0, 6700.0 })
    {
        double db[amp::numQualities];
        for (const Quality q : qualities)
            db[static_cast<std::size_t>(q)] = orxtest::aliasingDecibels(q, tone);
        std::printf("  %4.1f kHz  %9.1f %9.1f %9.1f   %-17s %s   %-20s %s\n", tone / 1000.0, db[eco], db[standard],
                    db[high], (juce::String(db[eco], 1) + " < -58.0").toRawUTF8(), verdict(db[eco] < -58.0),
                    (juce::String(db[high] - db[standard], 1) + " dB <= -10.0").toRawUTF8(),
                    verdict(db[high] - db[standard] <= -10.0));
        std::fflush(stdout);
    }

    std::puts("Latency in samples (ms), after prepareToPlay at the rate with blocks of 128:");
    std::printf("  %-9s %16s %16s %16s\n", "rate", "Eco", "Standard", "High");
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        ORXProcessor p;
        p.prepareToPlay(rate, 128);
        std::printf("  %4.1f kHz ", rate / 1000.0);
        for (const Quality q : qualities)
        {
            const int latency = p.computeLatency(q);
            std::printf(" %16s", (juce::String(latency) + " (" + juce::String(1000.0 * latency / rate, 2) + " ms)")
                                     .toRawUTF8());
        }
        std::puts("");
    }
    std::fflush(stdout);

    {
        // Both channels' energy over the first 20 s of the guitar (the choices' different latencies
        // move a few samples of its end only).
        const std::vector<float> take(guitar.begin(), guitar.begin() + static_cast<std::ptrdiff_t>(20 * 48000));
        double energy[amp::numQualities] = {};
        for (const Quality q : qualities)
            for (const auto& channel : orxtest::playAtQuality(take, 48000.0, q))
                for (const float x : channel)
                    energy[static_cast<std::size_t>(q)] += static_cast<double>(x) * static_cast<double>(x);
        std::puts("Level on 20 s of guitar at 48 kHz, the plug-in's defaults, both channels, against Standard:");
        for (const Quality q : qualities)
        {
            const double level = decibels(energy[static_cast<std::size_t>(q)] / energy[standard]);
            if (q == Quality::standard)
                std::printf("  %-9s %+6.2f dB   (the reference)\n", name(q), level);
            else
                std::printf("  %-9s %+6.2f dB   within 0.5 dB  %s\n", name(q), level, verdict(std::abs(level) <= 0.5));
        }
        std::fflush(stdout);
    }

    {
        using amp::vectormath::Level;
        const auto chosen = amp::vectormath::currentLevel();
        std::vector<Level> levels;
        if (levelGiven)
            levels.push_back(chosen);
        else
        {
            if (amp::vectormath::isAvailable(Level::avx2))
                levels.push_back(Level::avx2);
            if (amp::vectormath::bestLevel() != Level::avx2)
                levels.push_back(amp::vectormath::bestLevel());
        }
        std::printf("processBlock, Tight, V30 / SM57, best of %d runs of %g s of plucked-string signal per case:\n",
                    repeat, seconds);
        for (const Level level : levels)
        {
            if (!amp::vectormath::useLevel(level))
                continue;
            for (const double rate : { 48000.0, 96000.0 })
            {
                std::vector<Figure> best(amp::numQualities, Figure{ seconds, 1.0e300 });
                for (int r = 0; r < repeat; ++r)
                    for (const Quality q : qualities)
                    {
                        const Figure f = runProcessor(rate, 128, 3, 1, false, seconds, {}, q);
                        auto& b = best[static_cast<std::size_t>(q)];
                        if (f.cpu < b.cpu)
                            b = f;
                    }
                char row[96];
                for (const Quality q : qualities)
                {
                    std::snprintf(row, sizeof row, "  %s, %g kHz / 128, %s", amp::vectormath::levelName(level),
                                  rate / 1000.0, name(q));
                    print(row, best[static_cast<std::size_t>(q)]);
                }
                const double ecoSpeedUp = best[eco].realTimeFactor() / best[standard].realTimeFactor();
                const double highCost = best[high].cpu / best[standard].cpu;
                std::printf("  %s, %g kHz / 128: Eco %.2f x Standard's speed (target at least 1.70)  %s;  "
                            "High %.2f x Standard's CPU\n",
                            amp::vectormath::levelName(level), rate / 1000.0, ecoSpeedUp, verdict(ecoSpeedUp >= 1.7),
                            highCost);
                std::fflush(stdout);
            }
        }
        amp::vectormath::useLevel(chosen);
    }

    {
        const auto input = folder.getChildFile("guitar-60s.wav");
        const auto output = folder.getChildFile("guitar-60s-out.wav");
        const double audio = static_cast<double>(guitar.size()) / 48000.0;
        double cpu[2] = { 1.0e300, 1.0e300 };
        double wall[2] = { 0.0, 0.0 };
        const char* choices[2] = { "eco", "standard" };
        bool rendered = writeGuitarFile(guitar, input);
        for (int r = 0; r < repeat && rendered; ++r)
            for (int c = 0; c < 2 && rendered; ++c)
            {
                double w = 0.0, u = 0.0;
                rendered = renderGuitar(input, output, choices[c], w, u);
                if (u < cpu[c])
                {
                    cpu[c] = u;
                    wall[c] = w;
                }
            }
        if (!rendered)
            std::puts("orx640-render: could not render the 60 s guitar file");
        else
        {
            std::printf("orx640-render, %.0f s guitar file at 48 kHz, Tight, best of %d renders each:\n", audio,
                        repeat);
            for (int c = 0; c < 2; ++c)
                std::printf("  --quality %-9s %6.2f s of CPU (%5.1f x real time), %6.2f s wall\n", choices[c],
                            cpu[c], audio / cpu[c], wall[c]);
            const double share = cpu[0] / cpu[1];
            std::printf("  Eco's CPU time %.3f of Standard's (limit at most 0.667)  %s\n", share,
                        verdict(share <= 2.0 / 3.0));
        }
        std::fflush(stdout);
    }
    folder.deleteRecursively();
}

} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    bool quick = false;
    bool targets = false;
    bool blocks = false;
    bool quality = false;
    bool levelGiven = false;
    bool withBlocks = true;
    int repeat = 3;
    double caseSeconds = 10.0;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--list") == 0)
        {
            for (const amp::vectormath::Level level : amp::vectormath::allLevels)
                std::printf("%-10s %s%s\n", amp::vectormath::levelName(level),
                            amp::vectormath::isAvailable(level) ? "runs here" : "not on this machine",
                            level == amp::vectormath::bestLevel() ? ", used" : "");
            return 0;
        }
        else if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--targets") == 0)
            targets = true;
        else if (std::strcmp(argv[i], "--no-blocks") == 0)
            withBlocks = false;
        else if (std::strcmp(argv[i], "--blocks") == 0)
            blocks = true;
        else if (std::strcmp(argv[i], "--quality") == 0)
            quality = true;
        else if (std::strcmp(argv[i], "--once") == 0 || std::strcmp(argv[i], "--once-silence") == 0)
        {
            // One case only, for a profiler: 48 kHz / 128, Tight, V30 / SM57 for --seconds given
            // before, with the plucked string or silence.
            const bool silence = std::strcmp(argv[i], "--once-silence") == 0;
            print(silence ? "48 kHz / 128, Tight, V30 / SM57, silence" : "48 kHz / 128, Tight, V30 / SM57",
                  runProcessor(48000.0, 128, 3, 1, silence, caseSeconds));
            return 0;
        }
        else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            caseSeconds = std::max(1.0, std::atof(argv[++i]));
        else if (std::strcmp(argv[i], "--user-cabinet") == 0)
        {
            userCabinetCosts();
            std::puts("The user cabinet's convolution alone, two channels at 48 kHz / 128:");
            userConvolutionCosts();
            return 0;
        }
        else if (std::strcmp(argv[i], "--level") == 0 && i + 1 < argc)
        {
            // Another kernel variant than the widest this machine runs, e.g. "SSE2" (--list).
            const char* wanted = argv[++i];
            bool found = false;
            for (const amp::vectormath::Level level : amp::vectormath::allLevels)
                if (std::strcmp(wanted, amp::vectormath::levelName(level)) == 0)
                    found = amp::vectormath::useLevel(level);
            if (!found)
            {
                std::fprintf(stderr, "unknown or unavailable level: %s\n", wanted);
                return 1;
            }
            levelGiven = true;
        }
    }
    if (quality)
    {
        qualityFigures(repeat, caseSeconds, levelGiven);
        return 0;
    }
    if (targets || blocks)
    {
        if (targets)
        {
            std::printf("ORX640 processBlock, best of %d runs of %g s of plucked-string signal per case\n",
                        repeat, caseSeconds);
            using amp::vectormath::Level;
            const auto chosen = amp::vectormath::currentLevel();
            for (const Level level : { Level::sse2, Level::avx2, Level::avx512 })
                if ((levelGiven ? level == chosen : true) && amp::vectormath::useLevel(level))
                    targetCases(repeat, caseSeconds);
            amp::vectormath::useLevel(chosen);
        }
        if (withBlocks)
            blocksAndRender(repeat);
        return 0;
    }
    const double seconds = quick ? 10.0 : 60.0;
    const char* voices[] = { "PD001", "Lead", "Bite", "Tight" };

    std::printf("ORX640 processBlock, %g s of plucked-string signal per case, %s kernels\n", seconds,
                amp::vectormath::levelName(amp::vectormath::currentLevel()));
    if (quick)
    {
        for (int v = 0; v < 4; ++v)
            print(std::string("48 kHz / 128, ") + voices[v] + ", V30 / SM57",
                  runProcessor(48000.0, 128, v, 1, false, seconds));
        print("48 kHz / 128, Tight, silence", runProcessor(48000.0, 128, 3, 1, true, seconds));
        liveRigCosts(seconds);
        stageCosts(48000.0, 128, seconds);
        return 0;
    }

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int block : { 32, 128, 512 })
        {
            char name[96];
            std::snprintf(name, sizeof name, "%.1f kHz / %d, Tight, V30 / SM57", rate / 1000.0, block);
            print(name, runProcessor(rate, block, 3, 1, false, seconds));
        }
    for (int v = 0; v < 4; ++v)
    {
        print(std::string("48 kHz / 128, ") + voices[v] + ", V30 / SM57",
              runProcessor(48000.0, 128, v, 1, false, seconds));
        print(std::string("48 kHz / 128, ") + voices[v] + ", Cabinet off",
              runProcessor(48000.0, 128, v, 5, false, seconds));
    }
    print("48 kHz / 128, Tight, V30 / SM57, silence", runProcessor(48000.0, 128, 3, 1, true, seconds));
    liveRigCosts(seconds);
    std::puts("Stages at 48 kHz / 128:");
    stageCosts(48000.0, 128, seconds);
    return 0;
}
