#pragma once

#include <vector>

namespace amp
{

// Oversampling by 2^k in k half-band stages, each a polyphase pair of first-order allpass cascades
// (the "direct" and "delayed" paths of a half-band IIR low-pass): up, each input sample gives the
// two paths' outputs as two output samples; down, the two paths run on the even and odd samples
// and their mean is the output. A Thiran allpass after the last stage down makes the whole
// delay, up and down, a whole number of host samples.
//
// Every path of every channel runs in one lane of a four-float vector, so the two paths and two
// channels of a stage take the time of one. Each lane computes exactly what a scalar loop over
// the same filter would: out = a * x + s, then s = x - a * out, in single precision and in that
// order (the signal path is compiled without contraction), so the samples are the same at every
// kernel level and for every division of the signal into blocks.
//
// A sample it reads (the host-rate input up, the top-rate input down) beyond +-largestInput
// (InputLimit.h), infinite or NaN is taken as 0, so that one cannot leave the filters' state
// non-finite for good; every other sample passes bit for bit.
//
// Preparing allocates; nothing else allocates, locks or throws.
class HalfBandOversampler
{
public:
    // The filters, designed elsewhere (the design needs the framework): for each stage, host rate
    // first, the allpass coefficients of the direct path followed by those of the delayed path;
    // the first `count - count / 2` belong to the direct path. `fractionalDelay` is the Thiran
    // delay (0 for none, else in (0.618, 1.618]) and `latency` the whole delay in host samples.
    struct Design
    {
        std::vector<std::vector<float>> up;
        std::vector<std::vector<float>> down;
        float fractionalDelay = 0.0f;
        float latency = 0.0f;
    };

    static constexpr int maxChannels = 2;

    // Not on the audio thread.
    void setDesign(const Design& design);
    // Not on the audio thread: buffers for up to maximumHostSamples per call. Clears the state.
    void prepare(int maximumHostSamples);
    void reset() noexcept;

    int getFactor() const noexcept { return 1 << static_cast<int>(stages.size()); }
    // The most host samples one call takes: the prepared size, 0 before the first preparation.
    int getPreparedLength() const noexcept { return preparedLength; }
    float getLatencyInSamples() const noexcept { return latency; }

    // Up-samples n host samples of channels 0 .. channels - 1 (1 or 2) into the top-rate buffers.
    // Beyond the prepared size (0 before the first preparation) nothing is read or written.
    void upsample(const float* const* in, int channels, int n) noexcept;
    // The top-rate signal of a channel: getFactor() * n samples after upsample(..., n). A channel
    // that was not up-sampled is a buffer of that size for the caller to fill before downsample.
    float* topRate(int channel) noexcept;
    // Brings n host samples of channels 0 .. channels - 1 down from the top-rate buffers.
    void downsample(float* const* out, int channels, int n) noexcept;

private:
    typedef float Lanes __attribute__((vector_size(16)));
    typedef int Mask __attribute__((vector_size(16)));

    // One stage's filters in lanes: path p of channel c in lane 2 c + p.
    struct Filters
    {
        int steps = 0;           // the direct path's length; the delayed path may be one shorter
        int bothSteps = 0;       // the leading steps where both paths have a filter
        std::vector<Lanes> coefficient;
        std::vector<Mask> active; // lanes whose path has a filter at this step
        std::vector<Lanes> state;

        void set(const std::vector<float>& coefficients);

        // One sample through every lane's allpass chain: out = a x + s, then s = x - a out. Only
        // the steps past the delayed path's end choose lane by lane whether a filter applies.
        inline Lanes run(Lanes x) noexcept
        {
            for (int k = 0; k < bothSteps; ++k)
            {
                const Lanes y = coefficient[static_cast<std::size_t>(k)] * x + state[static_cast<std::size_t>(k)];
                state[static_cast<std::size_t>(k)] = x - coefficient[static_cast<std::size_t>(k)] * y;
                x = y;
            }
            for (int k = bothSteps; k < steps; ++k)
            {
                const Lanes y = coefficient[static_cast<std::size_t>(k)] * x + state[static_cast<std::size_t>(k)];
                state[static_cast<std::size_t>(k)] = x - coefficient[static_cast<std::size_t>(k)] * y;
                x = active[static_cast<std::size_t>(k)] ? y : x;
            }
            return x;
        }
    };

    struct Stage
    {
        Filters up, down;
        Lanes heldDelayed {}; // down: the delayed path's output of the previous sample, per channel
        std::vector<float> buffer[maxChannels]; // the stage's output rate, up
    };

    // `checked`: the stage reads the caller's samples, which pass the check above.
    static void upStage(Filters& f, const float* const* in, float* const* out, int channels, int n,
                        bool checked) noexcept;
    static void downStage(Stage& stage, const float* const* in, float* const* out, int channels, int n,
                          bool checked) noexcept;

    std::vector<Stage> stages;
    int preparedLength = 0;
    float fractionalDelay = 0.0f;
    float latency = 0.0f;
    // The Thiran delay, per channel: the last inputs and output.
    int delayWhole = 0;
    float delayAlpha = 0.0f;
    float delayHistory[maxChannels][4] {};
    float delayOutput[maxChannels] {};
};

} // namespace amp
