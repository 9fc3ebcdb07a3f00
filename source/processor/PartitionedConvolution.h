#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>
#include <vector>

// Convolution of one or two channels with a long response (a user cabinet, up to seconds long)
// without latency, at a cost that stays the same from block to block.
//
// The response is cut into pieces that grow with their distance from the start: the first
// `directLength` samples are applied directly, sample by sample; then come pieces of 128 samples,
// of 1,024 and of 4,096, each applied to the input in the frequency domain (overlap-save, with
// the framework's FFT on buffers of twice a piece's length). A piece of length L starts no
// earlier than 2 L into the response, so what it adds to the output is needed only L samples
// after the input it reads is complete: its transforms and products are spread evenly over the
// 128-sample frames of that time, and no block carries more than its share. The frames are
// counted in samples, so how the host divides the signal into blocks changes nothing: any
// division gives the same bits.
//
// The arithmetic is plain single-precision code and the framework's own FFT (no FFTW), with the
// products summed in one fixed order, so every machine computes the same samples. Preparing
// allocates; processing neither allocates nor locks (the FFT's own lock is never contended:
// every FFT object belongs to one convolution, used by the audio thread alone).
class PartitionedConvolution
{
public:
    static constexpr int frameLength = 128;
    static constexpr int directLength = 128;

    // Not on the audio thread. `responses` holds one response for every channel (1 or 2) or one for
    // both; every response must have `length` samples. The state starts cleared.
    void prepare(const std::vector<const float*>& responses, int length, int channels);
    // Clears the state, as if the input had always been silent.
    void reset() noexcept;
    // Convolves n samples of each channel in place.
    void process(float* const* channels, int n) noexcept;

    int getNumChannels() const noexcept { return numChannels; }

private:
    // One size of piece: `partitions` pieces of `size` samples, the first starting `offset`
    // samples into the response.
    struct Level
    {
        int size = 0;
        int offset = 0;
        int partitions = 0;
        int bins = 0;            // size + 1
        int framesPerPeriod = 1; // input frames per piece length
        bool immediate = false;  // offset == size: its output is needed as soon as a frame ends
        std::unique_ptr<juce::dsp::FFT> fft;
        // Spectra of the pieces, per response: [response][partition][bin], real and imaginary parts.
        std::vector<float> responseRe, responseIm;
        // Spectra of the latest `partitions` input blocks, per channel, as a ring.
        std::vector<float> inputRe, inputIm;
        int newest = 0;
        // Sum of products being formed, per channel.
        std::vector<float> sumRe, sumIm;
        // Output of the period being played (`ready`) and of the one being computed, per channel.
        std::vector<float> ready, next;
        std::vector<juce::dsp::Complex<float>> work, scratch;
        std::vector<float> twiddleRe, twiddleIm; // e^(-i pi k / L), k = 0 .. L
        // Progress through the period's work: items done, and frames into the period.
        int itemsDone = 0;
        int frame = 0;
        std::vector<double> itemEnds; // cumulative cost at the end of each item
        int frameEnd = 0;             // ring position where the input block being transformed ends
    };

    void runItems(Level& level, int upTo) noexcept;
    static void realTransform(Level& level, const float* x, int start, int mask, float* re,
                              float* im) noexcept;
    void forwardTransform(Level& level, int channel) noexcept;
    void multiplyAccumulate(Level& level, int channel, int partition) noexcept;
    void inverseTransform(Level& level, int channel) noexcept;
    void endOfFrame() noexcept;
    int responseOf(int channel) const noexcept { return numResponses == 1 ? 0 : channel; }

    int numChannels = 0;
    int numResponses = 0;
    std::array<std::array<float, directLength>, 2> direct{}; // per response
    int directTaps = 0;
    std::vector<Level> levels;
    // The input, per channel, as a ring long enough for the longest piece's transform.
    std::vector<float> history;
    int historyMask = 0;
    int writePosition = 0;
    int framePosition = 0; // samples into the current frame
    int ringLength = 0;
};
