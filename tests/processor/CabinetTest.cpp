/*
 * Tests how the processor switches cabinets. A change of "cab" fades the active cabinet out at
 * 1/480 per sample, swaps it only at the start of the chunk after the fade reaches zero, and then
 * fades the new one in from silence. The helper play feeds a looping plucked-string signal into
 * the left channel block by block and collects the output. It carries the read position across
 * calls, so later calls continue the signal. The tests also check that returning to the active
 * cabinet mid-fade changes nothing, that the built-in filter follows the active cabinet rather
 * than the requested one, that preparation leaves the requested cabinet active at full fade, and
 * that each slot convolves its own response and trim.
 */
#include "ORXProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

// Processes `blocks` host blocks of the plucked-string signal and returns the left channel.
std::vector<float> play(ORXProcessor& p, int blocks, int blockSize, std::size_t& position,
                        const std::vector<float>& signal, std::vector<float>* right = nullptr)
{
    // Input goes into the left channel only; both channels are cleared before every block, so
    // nothing left over from the last block is fed back in.
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> left;
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample(0, i, signal[(position + static_cast<std::size_t>(i)) % signal.size()]);
        position += static_cast<std::size_t>(blockSize);
        p.processBlock(buffer, midi);
        for (int i = 0; i < blockSize; ++i)
        {
            left.push_back(buffer.getSample(0, i));
            if (right != nullptr)
                right->push_back(buffer.getSample(1, i));
        }
    }
    return left;
}

TEST(Cabinet, SwitchFadesOutSwitchesAtChunkStartAndFadesIn)
{
    const auto signal = orxtest::pluckedString(48000.0, 2.0);
    ORXProcessor p;
    p.set("cab", 1.0f); // "V30 / SM57"
    p.prepareToPlay(48000.0, 64);
    std::size_t pos = 0;
    // The cabinet was set before prepareToPlay, so cabinet 1 is already active and 20 blocks (1280
    // samples) let the signal settle.
    play(p, 20, 64, pos, signal);
    ASSERT_EQ(p.getActiveCab(), 1);

    p.set("cab", 4.0f); // "Greenback / e606"
    int samples = 0;
    int reachedZeroAt = -1;
    // Fade-out: 1/480 per sample; the old cabinet stays active while it lasts.
    while (p.getActiveCab() == 1 && samples < 2000)
    {
        play(p, 1, 64, pos, signal);
        samples += 64;
        // This records the sample count at the end of the first block in which the fade sits
        // exactly at zero.
        if (reachedZeroAt < 0 && p.getCabFade() == 0.0f)
            reachedZeroAt = samples;
        if (p.getActiveCab() == 1)
            EXPECT_FALSE(p.getEngine().getParameters().builtInFilter);
    }
    // 480 samples end inside the eighth block (448..511); the switch comes at the next chunk.
    EXPECT_EQ(reachedZeroAt, 512);
    EXPECT_EQ(p.getActiveCab(), 4);
    // The fade reaches zero in block 8 and the switch comes at the start of block 9, so the loop
    // stops after 9 × 64 = 576 samples.
    EXPECT_EQ(samples, 576);
    // The first chunk of the new cabinet starts from silence and rises by 1/480 per sample.
    EXPECT_NEAR(p.getCabFade(), 64.0f / 480.0f, 1e-5f);
    play(p, 6, 64, pos, signal);
    // After 6 more blocks, the fade-in has run 7 × 64 = 448 samples: 448/480.
    EXPECT_NEAR(p.getCabFade(), 448.0f / 480.0f, 1e-4f);
    play(p, 1, 64, pos, signal);
    // The next block would give 512/480, so the fade must stop at exactly 1.
    EXPECT_EQ(p.getCabFade(), 1.0f);
}

TEST(Cabinet, ReturningDuringFadeOutNeitherSwitchesNorResets)
{
    const auto signal = orxtest::pluckedString(48000.0, 2.0);
    ORXProcessor moved, still;
    for (auto* p : { &moved, &still })
    {
        p->set("cab", 2.0f);
        p->prepareToPlay(48000.0, 64);
    }
    std::size_t posMoved = 0, posStill = 0;
    play(moved, 10, 64, posMoved, signal);
    play(still, 10, 64, posStill, signal);

    moved.set("cab", 3.0f);
    // Three blocks of fade-out: 1 − 192/480 = 0.6.
    play(moved, 3, 64, posMoved, signal);
    play(still, 3, 64, posStill, signal);
    EXPECT_NEAR(moved.getCabFade(), 1.0f - 192.0f / 480.0f, 1e-4f);
    moved.set("cab", 2.0f);
    // The fade rises again from 0.6; 256/480 more would pass 1, so it ends at 1. The still
    // processor reads the same signal positions throughout.
    play(moved, 4, 64, posMoved, signal);
    play(still, 4, 64, posStill, signal);
    EXPECT_EQ(moved.getActiveCab(), 2);
    EXPECT_EQ(moved.getCabFade(), 1.0f);

    // Nothing inside was reset: once the fade is back at 1 the two are identical.
    const auto a = play(moved, 20, 64, posMoved, signal);
    const auto b = play(still, 20, 64, posStill, signal);
    // This compares the two outputs with exact equality, so any state reset by the round trip
    // would show.
    EXPECT_EQ(a, b);
}

TEST(Cabinet, OriginalFilterEngagesOnlyOnceActive)
{
    const auto signal = orxtest::pluckedString(48000.0, 1.0);
    ORXProcessor p;
    p.set("cab", 5.0f);
    p.prepareToPlay(48000.0, 128);
    std::size_t pos = 0;
    play(p, 4, 128, pos, signal);
    EXPECT_FALSE(p.getEngine().getParameters().builtInFilter);
    p.set("cab", 0.0f);
    // 3 × 128 = 384 samples, which is less than the 480 the fade-out takes.
    play(p, 3, 128, pos, signal); // 384 samples: still fading out "Cabinet off"
    EXPECT_EQ(p.getActiveCab(), 5);
    EXPECT_FALSE(p.getEngine().getParameters().builtInFilter);
    play(p, 1, 128, pos, signal); // fade reaches 0 at sample 480
    play(p, 1, 128, pos, signal); // switch at this chunk's start
    EXPECT_EQ(p.getActiveCab(), 0);
    EXPECT_TRUE(p.getEngine().getParameters().builtInFilter);
}

TEST(Cabinet, RequestedCabinetIsActiveRightAfterPreparation)
{
    for (int cab = 0; cab <= 5; ++cab)
    {
        ORXProcessor p;
        p.set("cab", static_cast<float>(cab));
        p.prepareToPlay(44100.0, 256);
        EXPECT_EQ(p.getActiveCab(), cab);
        EXPECT_EQ(p.getCabFade(), 1.0f);
        // All four built-in slots are decoded whichever cabinet is requested, including 0 and 5.
        for (int slot = 0; slot < 4; ++slot)
            EXPECT_GT(p.getBuiltInCabinetLength(slot), 1000) << "response decoded by the preparation";
    }
}

// With the width at 0 and the level far below the limiter's ceiling, everything after the
// cabinet is linear and time-invariant, so a cabinet's output is "Cabinet off" convolved with
// that cabinet's response and trimmed. This finds each slot's response by its file name.
TEST(Cabinet, EachSlotHoldsItsOwnResponseAndTrim)
{
    const double rate = 48000.0;
    const int block = 256;
    const auto signal = orxtest::pluckedString(rate, 1.0);

    const auto render = [&](int cab) {
        ORXProcessor p;
        p.set("cab", static_cast<float>(cab));
        p.set("width", 0.0f);
        // Width 0 and master −40 keep the later stages linear, as the comment above requires.
        p.set("master", -40.0f);
        p.prepareToPlay(rate, block);
        std::size_t pos = 0;
        return play(p, static_cast<int>(signal.size()) / block, block, pos, signal);
    };
    // Cabinet 5 is "Cabinet off", the dry path that each reference is convolved from.
    const auto off = render(5);

    const auto convolve = [&](const char* file, float trim) {
        juce::MemoryBlock wav;
        EXPECT_TRUE(juce::File(ORX_RESOURCE_DIR).getChildFile(file).loadFileAsData(wav));
        juce::dsp::Convolution reference;
        // The reference loads a mono response, trimmed and normalised; its output is then scaled
        // by the slot's trim.
        reference.loadImpulseResponse(wav.getData(), wav.getSize(), juce::dsp::Convolution::Stereo::no,
                                      juce::dsp::Convolution::Trim::yes, 0, juce::dsp::Convolution::Normalise::yes);
        reference.prepare({ rate, static_cast<juce::uint32>(block), 1 });
        std::vector<float> out(off);
        // off holds whole blocks only, because render processes signal.size()/block blocks.
        for (std::size_t start = 0; start + static_cast<std::size_t>(block) <= out.size(); start += static_cast<std::size_t>(block))
        {
            float* channel = out.data() + start;
            juce::dsp::AudioBlock<float> b(&channel, 1, static_cast<std::size_t>(block));
            reference.process(juce::dsp::ProcessContextReplacing<float>(b));
        }
        for (auto& v : out)
            v *= trim;
        return out;
    };
    const auto distance = [](const std::vector<float>& a, const std::vector<float>& b) {
        double err = 0.0, ref = 0.0;
        for (std::size_t i = 0; i < a.size(); ++i)
        {
            err += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
            ref += static_cast<double>(b[i]) * b[i];
        }
        // This is the relative RMS error: 1e-3 means the error energy is 1e-6 of the reference's,
        // about −60 dB.
        return std::sqrt(err / ref);
    };

    const float trims[] = { 3.3497f, 2.6915f, 3.5075f, 2.7861f };
    std::vector<std::vector<float>> expected;
    for (int slot = 0; slot < 4; ++slot)
    {
        // Each slot's trim is checked against its expected value before it is used to build that
        // slot's reference.
        EXPECT_NEAR(ORXProcessor::cabinetTrim(slot), trims[slot], 1e-3f);
        expected.push_back(convolve(ORXProcessor::files[static_cast<std::size_t>(slot)], ORXProcessor::cabinetTrim(slot)));
    }
    for (int slot = 0; slot < 4; ++slot)
    {
        // Slot s plays as cab s + 1, since cab 0 is the built-in filter and cab 5 is off.
        const auto out = render(slot + 1);
        for (int other = 0; other < 4; ++other)
        {
            const double d = distance(out, expected[static_cast<std::size_t>(other)]);
            // Each slot must match its own reference and be far from every other slot's, so two
            // slots holding the same file would fail.
            if (other == slot)
                EXPECT_LT(d, 1e-3) << "slot " << slot;
            else
                EXPECT_GT(d, 0.05) << "slot " << slot << " sounds like " << other;
        }
    }
}

} // namespace
