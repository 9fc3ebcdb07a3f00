/*
 * Checks that amp::sanitize returns the default record unchanged, clamps every float field into
 * its range and replaces infinite or NaN values with a fixed per-field value. It also checks that
 * voice is clamped to 0..9, that builtInFilter is passed through, and that decibelsToGain computes
 * 10^(dB/20).
 */
#include "amp/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

TEST(Sanitize, DefaultRecordIsUnchanged)
{
    // The defaults must come back bit for bit, so EXPECT_EQ compares floats exactly, with no
    // tolerance.
    const amp::Parameters d;
    const auto s = amp::sanitize(d);
    EXPECT_EQ(s.gain, 12.0f);
    EXPECT_EQ(s.asymmetry, 0.12f);
    EXPECT_EQ(s.memory, 0.25f);
    EXPECT_EQ(s.master, -18.0f);
    EXPECT_EQ(s.color, 0.5f);
    EXPECT_EQ(s.voice, 1);
    EXPECT_TRUE(s.builtInFilter);
}

TEST(Sanitize, ClampsAndReplacesEveryField)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct FloatField
    {
        // A pointer to member lets one loop test every float field, and each row gives that
        // field's bounds and replacement. For the fields the first test checks, the replacement
        // equals the default.
        float amp::Parameters::*field;
        float low, high, replacement;
    };
    const FloatField fields[] = {
        { &amp::Parameters::gain, 0, 36, 12 },        { &amp::Parameters::asymmetry, 0, 1, 0.12f },
        { &amp::Parameters::memory, 0, 1, 0.25f },    { &amp::Parameters::bass, -12, 12, 0 },
        { &amp::Parameters::mid, -12, 12, 0 },        { &amp::Parameters::treble, -12, 12, 0 },
        { &amp::Parameters::master, -60, 0, -18 },    { &amp::Parameters::sustain, 0, 1, 0 },
        { &amp::Parameters::wall, 0, 1, 0 },          { &amp::Parameters::width, 0, 1, 0 },
        { &amp::Parameters::color, 0, 1, 0.5f },
    };
    for (const auto& f : fields)
    {
        const struct
        {
            float in, out;
        } cases[] = {
            { f.low - 1.0f, f.low }, { f.high + 14.0f, f.high }, { inf, f.replacement },
            { -inf, f.replacement }, { nan, f.replacement },     { (f.low + f.high) * 0.5f, (f.low + f.high) * 0.5f },
        };
        for (const auto& c : cases)
        {
            // A fresh default record is used each time, so only the field under test differs from
            // the defaults.
            amp::Parameters p;
            p.*f.field = c.in;
            // The loop has no field names, so the message reports the low bound and the input to
            // identify the failing row.
            EXPECT_EQ(amp::sanitize(p).*f.field, c.out) << "low " << f.low << " in " << c.in;
        }
    }
}

TEST(Sanitize, NamedCases)
{
    amp::Parameters p;
    p.gain = 50;
    EXPECT_EQ(amp::sanitize(p).gain, 36);
    p.gain = -1;
    EXPECT_EQ(amp::sanitize(p).gain, 0);
    p.gain = std::numeric_limits<float>::infinity();
    EXPECT_EQ(amp::sanitize(p).gain, 12);
    // The record still holds an infinite gain here, so this also shows that one field's
    // replacement does not disturb another field's clamp.
    p.master = -80;
    EXPECT_EQ(amp::sanitize(p).master, -60);
    // The integer voice clamps too: 12 gives 9 and -3 gives 0.
    p.voice = 12;
    EXPECT_EQ(amp::sanitize(p).voice, 9);
    p.voice = -3;
    EXPECT_EQ(amp::sanitize(p).voice, 0);
    p.builtInFilter = false;
    EXPECT_FALSE(amp::sanitize(p).builtInFilter);
}

TEST(Decibels, TenToTheDbOverTwenty)
{
    // At 0 dB the gain is exactly 1. At -60 dB it is 10^-3, and at 24 dB it is 10^1.2, about
    // 15.8489.
    EXPECT_EQ(amp::decibelsToGain(0.0f), 1.0f);
    EXPECT_NEAR(amp::decibelsToGain(-60.0f), 0.001f, 1e-9f);
    EXPECT_NEAR(amp::decibelsToGain(24.0f), 15.848932f, 1e-4f);
}

} // namespace
