// ORX640 speed: real-time factor (seconds of audio per second of CPU) and share of one core for
// the whole processBlock, per host rate, block size, voice and cabinet, and the cost of each
// stage, so that the next bottleneck is visible.
//
//   orx_bench                  the full table (a few minutes)
//   orx_bench --quick          48 kHz / 128 only
//   orx_bench --user-cabinet   a user cabinet's state size, restore time and cost
//   orx_bench --level AVX2     with another kernel variant (reference, scalar, SSE2, AVX2, AVX-512)
//
// The live rig's cases show what the input level, the gate and the tuner cost the audio thread;
// the tuner's analysis runs on its own thread, whose cost is shown as a stage of its own.
#include "ORXProcessor.h"
#include "TestSignals.h"
#include "amp/InputLevel.h"
#include "amp/NoiseGate.h"
#include "amp/PitchDetector.h"
#include "amp/VectorMath.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace
{

double cpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1.0e-9 * static_cast<double>(ts.tv_nsec);
}

struct Figure
{
    double audioSeconds;
    double cpu;
    double realTimeFactor() const { return audioSeconds / cpu; }
    double coreShare() const { return 100.0 * cpu / audioSeconds; }
};

void print(const std::string& name, const Figure& f)
{
    std::printf("%-52s %8.1f x real time  %6.2f %% of one core\n", name.c_str(), f.realTimeFactor(), f.coreShare());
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
    for (std::size_t pos = 0; pos + static_cast<std::size_t>(block) <= signal.size(); pos += static_cast<std::size_t>(block))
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

Figure runProcessor(double rate, int block, int voice, int cab, bool silence, double seconds, LiveRig rig = {})
{
    ORXProcessor p;
    p.setCurrentProgram(voice);
    p.set("cab", static_cast<float>(cab));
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

    // 8x oversampler up and down, two channels.
    {
        juce::dsp::Oversampling<float> os(2, 3, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
        os.initProcessing(static_cast<std::size_t>(block));
        juce::AudioBuffer<float> buffer(2, block);
        const double start = cpuSeconds();
        for (std::size_t pos = 0; pos < n; pos += static_cast<std::size_t>(block))
        {
            buffer.copyFrom(0, 0, signal.data() + pos, block);
            buffer.clear(1, 0, block);
            juce::dsp::AudioBlock<float> b(buffer);
            os.processSamplesUp(b);
            os.processSamplesDown(b);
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
            engine.params = params;
            engine.gainTarget = amp::decibelsToGain(params.gain);
            engine.asymmetryTarget = params.asymmetry;
            engine.masterTarget = amp::decibelsToGain(params.master);
            engine.bassTarget = amp::decibelsToGain(params.bass);
            engine.midTarget = amp::decibelsToGain(params.mid);
            engine.trebleTarget = amp::decibelsToGain(params.treble);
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
        print(std::string("  stage: stereo energy") + (perSample ? ", per sample" : ""), { seconds, cpuSeconds() - start });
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
            juce::dsp::AudioBlock<float> b(buffer);
            stage.process(b);
        }
        print("  stage: output stage (4x limiter)", { seconds, cpuSeconds() - start });
    }
    {
        // A convolution with the first cabinet, loaded before prepare as the plug-in does.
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
        print("  stage: cabinet convolution", { seconds, cpuSeconds() - start });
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

// A user cabinet: how large a state with its response gets, how long a host waits for
// setStateInformation to take it, and what playing it costs.
void userCabinetCosts()
{
    const auto response = [](double rate, double seconds) {
        juce::AudioBuffer<float> h(2, static_cast<int>(rate * seconds));
        juce::Random random(7);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < h.getNumSamples(); ++i)
                h.setSample(c, i, (random.nextFloat() - 0.5f) * std::exp(-static_cast<float>(i) / static_cast<float>(rate * seconds / 4.0)));
        juce::String error;
        return *orx::UserImpulse::make("bench.wav", rate, h, error);
    };
    std::puts("User cabinet, stereo response, host at 48 kHz / 128:");
    for (const auto& [rate, seconds] : { std::pair { 48000.0, 1.0 }, std::pair { 48000.0, 10.0 }, std::pair { 384000.0, 10.0 } })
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
        std::printf("  %4.0f s at %3.0f kHz: state %6.2f MB, setStateInformation %7.1f ms, playing after %7.1f ms\n",
                    seconds, rate / 1000.0, static_cast<double>(state.getSize()) / 1.0e6, took, ready);
    }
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

} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    bool quick = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--user-cabinet") == 0)
        {
            userCabinetCosts();
            return 0;
        }
        else if (std::strcmp(argv[i], "--level") == 0 && i + 1 < argc)
        {
            // Another kernel variant than the widest this machine runs, e.g. "SSE2".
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
        }
    }
    const double seconds = quick ? 10.0 : 60.0;
    const char* voices[] = { "PD001", "Lead", "Bite", "Tight" };

    std::printf("ORX640 processBlock, %g s of plucked-string signal per case, %s kernels\n", seconds,
                amp::vectormath::levelName(amp::vectormath::currentLevel()));
    if (quick)
    {
        for (int v = 0; v < 4; ++v)
            print(std::string("48 kHz / 128, ") + voices[v] + ", V30 / SM57", runProcessor(48000.0, 128, v, 1, false, seconds));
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
        print(std::string("48 kHz / 128, ") + voices[v] + ", V30 / SM57", runProcessor(48000.0, 128, v, 1, false, seconds));
        print(std::string("48 kHz / 128, ") + voices[v] + ", Cabinet off", runProcessor(48000.0, 128, v, 5, false, seconds));
    }
    print("48 kHz / 128, Tight, V30 / SM57, silence", runProcessor(48000.0, 128, 3, 1, true, seconds));
    liveRigCosts(seconds);
    std::puts("Stages at 48 kHz / 128:");
    stageCosts(48000.0, 128, seconds);
    return 0;
}
