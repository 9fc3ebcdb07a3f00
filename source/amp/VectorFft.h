#pragma once

#include <vector>

namespace amp
{

// A complex FFT of a power-of-two number of points (16 or more) on the real and the imaginary
// parts held in two arrays, in four-lane vector code of the baseline (FloatLanes) with every
// sum and product in one fixed order, so that every machine computes the same bits. The twiddle
// factors are computed here too, with plain double-precision arithmetic, not the maths library.
//
// The transform runs in place, decimating in frequency: a radix-2 pass first when the number of
// points is an odd power of two, then radix-4 passes. The spectrum is left in an order of the
// transform's own (`frequencyAt` tells which frequency a position holds), and the inverse takes
// it back from that order; a convolution multiplies two spectra position by position and never
// needs the natural order. The inverse is not scaled: forward then inverse gives the input times
// the number of points.
//
// Every pass goes over all points, in units of 16 points that can be done in any grouping, so
// that a transform's work can be spread over time.
class VectorFft
{
public:
    static constexpr int pointsPerUnit = 16;

    // Not on the audio thread: `points` is a power of two, 16 or more.
    void prepare(int points);

    int getSize() const noexcept { return size; }
    int getNumPasses() const noexcept { return static_cast<int>(passes.size()); }
    int getNumUnits() const noexcept { return size / pointsPerUnit; }

    // Units [firstUnit, endUnit) of a pass. A forward transform is passes 0, 1, ... in turn; an
    // inverse transform is the inverse passes from the last to pass 0.
    void forwardPass(float* re, float* im, int pass, int firstUnit, int endUnit) const noexcept;
    void inversePass(float* re, float* im, int pass, int firstUnit, int endUnit) const noexcept;

    void forward(float* re, float* im) const noexcept;
    void inverse(float* re, float* im) const noexcept;

    // Which frequency (0 .. points - 1) a position of the spectrum holds, and where a frequency is.
    int frequencyAt(int position) const noexcept { return frequencies[static_cast<std::size_t>(position)]; }
    int positionOf(int frequency) const noexcept { return positions[static_cast<std::size_t>(frequency)]; }

    // cos and -sin of 2 pi k / n, rounded to single precision (n a power of two).
    static void twiddle(long long k, long long n, float& re, float& im) noexcept;

private:
    struct Pass
    {
        int radix = 4;
        int span = 1;      // distance between a butterfly's points
        int shift = 0;     // log2 of the butterflies per group
        std::size_t twiddles = 0; // where the pass's factors start
    };

    int size = 0;
    std::vector<Pass> passes;
    // Per pass and per four butterflies: the factors of the butterflies' points, real parts then
    // imaginary parts, four lanes each.
    std::vector<float> factors;
    std::vector<int> frequencies, positions;
};

} // namespace amp
