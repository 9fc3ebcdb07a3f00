#pragma once

#include "VectorFft.h"

#include <array>
#include <vector>

namespace amp
{

// Convolution of one or two channels with a response (a built-in cabinet of a few thousand
// samples, or a user cabinet up to seconds long) without latency, at a cost that stays the same
// from block to block.
//
// The response is cut into pieces that grow with their distance from the start: the first
// `directLength` samples are applied directly, sample by sample; then come pieces as long as a
// frame (64 samples), and then larger pieces, powers of two from 128 to 16,384 samples, as many
// sizes as make the response cheapest to apply (`choosePieceSizes`; a built-in cabinet at 48 kHz
// takes 64 and 512). Each piece is applied to the input in the frequency domain (overlap-save, on
// transforms of twice a piece's length). A larger piece of length L starts 2 L into the
// response, so what it adds to the output is needed only L samples after the input it reads is
// complete: its transforms and products are spread evenly over the frames of that time, and no
// block carries more than its share. The frames are counted in samples, so how the host divides
// the signal into blocks changes nothing: any division gives the same bits.
//
// Both channels go through one complex transform, the first channel as its real part and the
// second as its imaginary part. With one response for both, the response being real, the
// product of that transform with the response's spectrum is the transform of both channels'
// outputs at once. With a response per channel the transform is first split into the two
// channels' spectra, each multiplied by its own response's, and joined again for the way back.
//
// The arithmetic is plain single-precision four-lane vector code of the baseline (FloatLanes), with
// every sum in one fixed order, and the transforms are the project's own (VectorFft), so every
// machine computes the same samples. Preparing allocates; processing neither allocates nor locks.
class PartitionedConvolution
{
public:
    static constexpr int frameLength = 64;
    static constexpr int directLength = 64;

    // Not on the audio thread. `responses` holds one response for every channel (1 or 2) or one for
    // both; every response must have `length` samples. The state starts cleared.
    void prepare(const std::vector<const float*>& responses, int length, int channels);
    // The same with the larger pieces' sizes given: powers of two from 2 frameLength up to 16,384,
    // rising; other sizes, and sizes whose pieces would start beyond the response, are left out.
    void prepare(const std::vector<const float*>& responses, int length, int channels,
                 const std::vector<int>& pieceSizes);
    // The larger pieces' sizes the first `prepare` cuts a response of `length` samples into:
    // those that cost least.
    static std::vector<int> choosePieceSizes(int length);
    // Clears the state, as if the input had always been silent.
    void reset() noexcept;
    // Convolves n samples of each channel in place.
    void process(float* const* channels, int n) noexcept;

    int getNumChannels() const noexcept { return numChannels; }

private:
    // A step of a period's work.
    struct Item
    {
        enum Kind
        {
            gather,      // the input block's samples into the transform
            forwardPass, // units [first, end) of pass `pass` of the forward transform
            split,       // frequencies [first, end) of the transform into the two channels' spectra
            products,    // pieces [first, end) times their input blocks, added up, at some frequencies
            merge,       // positions [first, end) of one spectrum from the two channels' sums
            inversePass  // units [first, end) of pass `pass` of the inverse transform
        };
        Kind kind = gather;
        int pass = 0;
        int first = 0;
        int end = 0;
        int fromBin = 0, toBin = 0; // the products' frequencies
        long long costEnd = 0;      // cumulative cost at the end of the item
    };

    // One size of piece: `partitions` pieces of `size` samples, the first starting `offset`
    // samples into the response.
    struct Level
    {
        int size = 0;
        int offset = 0;
        int partitions = 0;
        int framesPerPeriod = 1; // input frames per piece length
        bool immediate = false;  // offset == size: its output is needed as soon as a frame ends
        VectorFft fft;           // of 2 size points
        // Floats in one spectrum's real (or imaginary) parts: the whole transform, or the two
        // channels' halves (frequencies 0 .. size, padded) one after the other.
        int spectrumLength = 0;
        int halfLength = 0;
        // Spectra of the pieces, scaled for the inverse: [partition][spectrumLength].
        std::vector<float> responseRe, responseIm;
        // Spectra of the latest `partitions` input blocks as a ring: [slot][spectrumLength].
        std::vector<float> inputRe, inputIm;
        int newest = 0;
        // With a response per channel: the transform before it is split, and the sums of products.
        std::vector<float> workRe, workIm, sumRe, sumIm;
        // The inverse transforms of the period being played (`ready`) and of the one being
        // computed: the first channel's output in the real parts, the second's in the imaginary.
        std::array<std::vector<float>, 2> outRe, outIm;
        int ready = 0;
        std::vector<Item> items;
        int itemsDone = 0;
        int frame = 0;    // frames into the period
        int frameEnd = 0; // ring position where the input block being transformed ends
    };

    void endOfFrame() noexcept;
    void runItems(Level& level, int upTo) noexcept;
    void runItem(Level& level, const Item& item) noexcept;
    void gatherInput(const Level& level, float* re, float* im) const noexcept;
    static void multiplyAccumulate(const Level& level, const Item& item, float* re, float* im) noexcept;
    static void splitSpectrum(const Level& level, const float* zr, const float* zi, float* re, float* im,
                              float scale, int first, int end) noexcept;
    static void mergeSpectrum(const Level& level, const float* re, const float* im, float* zr, float* zi,
                              int first, int end) noexcept;

    int numChannels = 0;
    bool perChannelResponses = false;
    // The direct part's taps, per response, each in four lanes.
    std::vector<float> taps;
    int directTaps = 0;
    std::vector<Level> levels;
    // The last directLength - 1 samples before the current frame and the frame so far, per
    // channel, with room for reading a few samples ahead.
    std::array<std::vector<float>, 2> recent;
    // The input, per channel, as a ring long enough for the longest piece's transform.
    std::vector<float> history;
    int historyMask = 0;
    int writePosition = 0;
    int framePosition = 0; // samples into the current frame
    int ringLength = 0;
};

} // namespace amp
