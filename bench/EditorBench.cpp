// ORX640 editor speed: the CPU share of one core that the open editor costs at its 30 Hz tick,
// at rest and with a guitar moving the scope and the meters, at two window sizes, with the tuner
// hidden and shown (the tuner's own analysis thread is not counted, only what the editor does).
//
// No display is needed. The editor sits in a stand-in window that collects what the editor
// asks to have repainted, the way a window on screen collects it from its components; after
// every tick exactly that area is painted into the window's image, clipped as the window would
// clip it. The time counted is the tick itself and that painting, on this thread's CPU clock;
// processing the guitar through the plug-in is not counted.
//
//   orx_editor_bench            five seconds of ticks per case
//   orx_editor_bench --quick    one second per case
#include "CpuClock.h"
#include "ORXEditor.h"
#include "ORXProcessor.h"
#include "RepaintCollector.h"
#include "TestSignals.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace
{

struct Figure
{
    double cpuPerTick;   // seconds
    double paintedShare; // of the window's area, on average per tick
};

Figure run(int width, int height, bool playing, bool tuner, double seconds)
{
    const double rate = 48000.0;
    const int block = 320;
    const int blocksPerTick = static_cast<int>(rate) / ORXEditor::timerHz / block; // 5 blocks, 1600 samples

    ORXProcessor processor;
    processor.prepareToPlay(rate, block);
    ORXEditor editor(processor);
    editor.stopTimer(); // ticks are driven here, one by one
    editor.setVisible(true);
    editor.showTuner(tuner);

    juce::Component window;
    juce::RectangleList<int> asked;
    window.setCachedComponentImage(new RepaintCollector(asked));
    window.setVisible(true);
    window.addAndMakeVisible(editor);
    editor.setSize(width, height);
    window.setSize(width, height);

    juce::Image screen(juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g(screen);
        editor.paintEntireComponent(g, true);
    }

    // A guitar note that rings out, struck again every two seconds.
    const auto guitar = orxtest::pluckedString(rate, 2.0, 110.0, 2.0, 0.3f);
    std::size_t position = 0;
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;

    const auto ticks = static_cast<int>(seconds * ORXEditor::timerHz);
    const int warmUp = ORXEditor::timerHz;
    double cpu = 0.0, painted = 0.0;
    // With the tuner shown the ticks keep real time, so that its analysis (every 25 ms on its own
    // thread) brings the display new readings as often as it would on stage.
    auto nextTick = std::chrono::steady_clock::now();
    for (int tick = -warmUp; tick < ticks; ++tick)
    {
        if (tuner)
        {
            nextTick += std::chrono::microseconds(1000000 / ORXEditor::timerHz);
            std::this_thread::sleep_until(nextTick);
        }
        if (playing)
            for (int b = 0; b < blocksPerTick; ++b)
            {
                buffer.clear();
                if (position + static_cast<std::size_t>(block) > guitar.size())
                    position = 0;
                buffer.copyFrom(0, 0, guitar.data() + position, block);
                position += static_cast<std::size_t>(block);
                processor.processBlock(buffer, midi);
            }

        asked.clear();
        const double start = cpuSeconds();
        editor.timerCallback();
        asked.clipTo(editor.getLocalBounds());
        if (!asked.isEmpty())
        {
            juce::Graphics g(screen);
            g.reduceClipRegion(asked);
            editor.paintEntireComponent(g, true);
        }
        const double end = cpuSeconds();
        if (tick >= 0)
        {
            cpu += end - start;
            for (const auto& r : asked)
                painted += static_cast<double>(r.getWidth()) * r.getHeight();
        }
    }
    window.removeChildComponent(&editor);
    return { cpu / ticks, painted / ticks / (static_cast<double>(width) * height) };
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const double seconds = quick ? 1.0 : 5.0;
    juce::ScopedJuceInitialiser_GUI juce;

    std::printf("%-46s %10s %14s %12s\n", "Case (30 ticks a second)", "ms / tick", "% of one core",
                "area painted");
    for (const auto& [w, h] : { std::pair{ 1100, 660 }, std::pair{ 1650, 990 } })
        for (bool tuner : { false, true })
            for (bool playing : { false, true })
            {
                const auto f = run(w, h, playing, tuner, seconds);
                char name[96];
                std::snprintf(name, sizeof(name), "%d x %d, %s%s", w, h,
                              playing ? "guitar playing" : "at rest", tuner ? ", tuner shown" : "");
                std::printf("%-46s %10.3f %14.2f %11.1f%%\n", name, 1000.0 * f.cpuPerTick,
                            100.0 * f.cpuPerTick * ORXEditor::timerHz, 100.0 * f.paintedShare);
                std::fflush(stdout);
            }
    return 0;
}
