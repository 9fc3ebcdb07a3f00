#include "PartitionedConvolution.h"

#include <algorithm>
#include <cmath>

namespace
{

// The pieces: size, and where in the response the first of that size starts (twice its size, so
// that its work can be spread over the frames of one piece's length).
struct PieceSize
{
    int size;
    int offset;
};
constexpr std::array<PieceSize, 3> pieceSizes{ { { 128, 128 }, { 1024, 2048 }, { 4096, 8192 } } };

// What one item of work costs, in units of one complex product: a transform of n points about
// 1.3 n log2 n (the framework's FFT, measured), a piece's products one per frequency.
double transformCost(int points)
{
    return 0.7 * points * std::log2(static_cast<double>(points));
}

} // namespace

void PartitionedConvolution::prepare(const std::vector<const float*>& responses, int length, int channels)
{
    numChannels = std::clamp(channels, 1, 2);
    numResponses = std::clamp(static_cast<int>(responses.size()), 1, 2);
    length = std::max(0, length);

    directTaps = std::min(length, directLength);
    for (int r = 0; r < numResponses; ++r)
    {
        direct[static_cast<std::size_t>(r)].fill(0.0f);
        for (int j = 0; j < directTaps; ++j)
            direct[static_cast<std::size_t>(r)][static_cast<std::size_t>(j)] =
                responses[static_cast<std::size_t>(r)][j];
    }

    levels.clear();
    int longest = frameLength;
    for (std::size_t k = 0; k < pieceSizes.size(); ++k)
    {
        const auto [size, offset] = pieceSizes[k];
        if (length <= offset)
            break;
        const int end = k + 1 < pieceSizes.size() ? std::min(length, pieceSizes[k + 1].offset) : length;
        Level level;
        level.size = size;
        level.offset = offset;
        level.partitions = (end - offset + size - 1) / size;
        level.bins = size + 1;
        level.framesPerPeriod = size / frameLength;
        level.immediate = offset == size;
        level.fft = std::make_unique<juce::dsp::FFT>(
            static_cast<int>(std::lround(std::log2(static_cast<double>(size)))));
        level.work.resize(static_cast<std::size_t>(size));
        level.scratch.resize(static_cast<std::size_t>(size));
        level.twiddleRe.resize(static_cast<std::size_t>(level.bins));
        level.twiddleIm.resize(static_cast<std::size_t>(level.bins));
        for (int k = 0; k < level.bins; ++k)
        {
            const double angle = -juce::MathConstants<double>::pi * k / size;
            level.twiddleRe[static_cast<std::size_t>(k)] = static_cast<float>(std::cos(angle));
            level.twiddleIm[static_cast<std::size_t>(k)] = static_cast<float>(std::sin(angle));
        }

        const auto spectrumSize = static_cast<std::size_t>(level.partitions * level.bins);
        level.responseRe.assign(spectrumSize * static_cast<std::size_t>(numResponses), 0.0f);
        level.responseIm.assign(spectrumSize * static_cast<std::size_t>(numResponses), 0.0f);
        for (int r = 0; r < numResponses; ++r)
            for (int q = 0; q < level.partitions; ++q)
            {
                const float* h = responses[static_cast<std::size_t>(r)];
                std::vector<float> piece(static_cast<std::size_t>(2 * size), 0.0f);
                for (int i = 0; i < size; ++i)
                {
                    const int at = offset + q * size + i;
                    piece[static_cast<std::size_t>(i)] = at < end ? h[at] : 0.0f;
                }
                const auto base = (static_cast<std::size_t>(r) * static_cast<std::size_t>(level.partitions) +
                                   static_cast<std::size_t>(q)) *
                                  static_cast<std::size_t>(level.bins);
                realTransform(level, piece.data(), 0, 2 * size - 1, level.responseRe.data() + base,
                              level.responseIm.data() + base);
            }

        level.inputRe.assign(spectrumSize * static_cast<std::size_t>(numChannels), 0.0f);
        level.inputIm.assign(spectrumSize * static_cast<std::size_t>(numChannels), 0.0f);
        level.sumRe.assign(static_cast<std::size_t>(level.bins * numChannels), 0.0f);
        level.sumIm.assign(static_cast<std::size_t>(level.bins * numChannels), 0.0f);
        level.ready.assign(static_cast<std::size_t>(size * numChannels), 0.0f);
        level.next.assign(static_cast<std::size_t>(size * numChannels), 0.0f);

        // The period's work in order: every channel's transform, the products piece by piece,
        // every channel's inverse transform.
        double cost = 0.0;
        level.itemEnds.clear();
        for (int c = 0; c < numChannels; ++c)
            level.itemEnds.push_back(cost += transformCost(size));
        for (int q = 0; q < level.partitions; ++q)
            for (int c = 0; c < numChannels; ++c)
                level.itemEnds.push_back(cost += level.bins);
        for (int c = 0; c < numChannels; ++c)
            level.itemEnds.push_back(cost += transformCost(size));

        longest = std::max(longest, size);
        levels.push_back(std::move(level));
    }

    // The ring holds the longest transform's input (two pieces) for as long as its work is spread
    // (one more piece), and the direct part's past.
    ringLength = juce::nextPowerOfTwo(std::max(4 * longest, 2 * directLength));
    historyMask = ringLength - 1;
    history.assign(static_cast<std::size_t>(ringLength * numChannels), 0.0f);
    reset();
}

void PartitionedConvolution::reset() noexcept
{
    std::fill(history.begin(), history.end(), 0.0f);
    writePosition = 0;
    framePosition = 0;
    for (auto& level : levels)
    {
        std::fill(level.inputRe.begin(), level.inputRe.end(), 0.0f);
        std::fill(level.inputIm.begin(), level.inputIm.end(), 0.0f);
        std::fill(level.sumRe.begin(), level.sumRe.end(), 0.0f);
        std::fill(level.sumIm.begin(), level.sumIm.end(), 0.0f);
        std::fill(level.ready.begin(), level.ready.end(), 0.0f);
        std::fill(level.next.begin(), level.next.end(), 0.0f);
        level.newest = 0;
        level.frame = 0;
        level.frameEnd = 0;
        // Nothing is owed for the time before the start: the input was silent.
        level.itemsDone = static_cast<int>(level.itemEnds.size());
    }
}

void PartitionedConvolution::process(float* const* channels, int n) noexcept
{
    int done = 0;
    while (done < n)
    {
        const int m = std::min(n - done, frameLength - framePosition);
        for (int c = 0; c < numChannels; ++c)
        {
            float* x = channels[c] + done;
            float* ring = history.data() + static_cast<std::size_t>(c * ringLength);
            for (int i = 0; i < m; ++i)
                ring[(writePosition + i) & historyMask] = x[i];

            // The direct part, each output summed over the taps in order. `past` holds the input
            // from directLength - 1 samples before this run to its end.
            std::array<float, 2 * directLength> past;
            for (int i = 0; i < m + directLength - 1; ++i)
                past[static_cast<std::size_t>(i)] =
                    ring[(writePosition - (directLength - 1) + i) & historyMask];
            std::array<float, frameLength> y{};
            const auto& h = direct[static_cast<std::size_t>(responseOf(c))];
            for (int j = 0; j < directTaps; ++j)
            {
                const float tap = h[static_cast<std::size_t>(j)];
                const float* in = past.data() + (directLength - 1 - j);
                for (int i = 0; i < m; ++i)
                    y[static_cast<std::size_t>(i)] = y[static_cast<std::size_t>(i)] + tap * in[i];
            }
            // Then each size of piece, shortest first.
            for (const auto& level : levels)
            {
                const float* add =
                    level.ready.data() +
                    static_cast<std::size_t>(c * level.size + level.frame * frameLength + framePosition);
                for (int i = 0; i < m; ++i)
                    y[static_cast<std::size_t>(i)] = y[static_cast<std::size_t>(i)] + add[i];
            }
            std::copy(y.begin(), y.begin() + m, x);
        }
        writePosition = (writePosition + m) & historyMask;
        framePosition += m;
        done += m;
        if (framePosition == frameLength)
        {
            framePosition = 0;
            endOfFrame();
        }
    }
}

void PartitionedConvolution::endOfFrame() noexcept
{
    for (auto& level : levels)
    {
        const int items = static_cast<int>(level.itemEnds.size());
        if (++level.frame == level.framesPerPeriod || level.immediate)
        {
            // A new input block is complete: the work of the last one is finished and its output
            // plays from now (an immediate level computes the new block's output first).
            level.frame = 0;
            runItems(level, items);
            if (!level.immediate)
                std::swap(level.ready, level.next);
            level.frameEnd = writePosition;
            level.itemsDone = 0;
            level.newest = level.newest + 1 == level.partitions ? 0 : level.newest + 1;
        }
        if (level.immediate)
        {
            runItems(level, items);
            std::swap(level.ready, level.next);
            continue;
        }
        // This frame's share of the work, by cost; the last frame of a period finishes it.
        const double share = level.itemEnds.back() * (level.frame + 1) / level.framesPerPeriod;
        int upTo = level.itemsDone;
        while (upTo < items && level.itemEnds[static_cast<std::size_t>(upTo)] <= share)
            ++upTo;
        runItems(level, level.frame + 1 == level.framesPerPeriod ? items : upTo);
    }
}

void PartitionedConvolution::runItems(Level& level, int upTo) noexcept
{
    const int channelsTimesPartitions = numChannels * level.partitions;
    for (; level.itemsDone < upTo; ++level.itemsDone)
    {
        const int item = level.itemsDone;
        if (item < numChannels)
            forwardTransform(level, item);
        else if (item < numChannels + channelsTimesPartitions)
            multiplyAccumulate(level, (item - numChannels) % numChannels, (item - numChannels) / numChannels);
        else
            inverseTransform(level, item - numChannels - channelsTimesPartitions);
    }
}

// The spectrum of 2 L real samples, x[(start + i) & mask] (L = the level's piece length), in L + 1
// frequencies: the even samples and the odd ones form one complex sequence of L points, whose
// transform is then split into theirs and combined.
void PartitionedConvolution::realTransform(Level& level, const float* x, int start, int mask, float* re,
                                           float* im) noexcept
{
    const int m = level.size;
    for (int n = 0; n < m; ++n)
        level.work[static_cast<std::size_t>(n)] = { x[(start + 2 * n) & mask],
                                                    x[(start + 2 * n + 1) & mask] };
    level.fft->perform(level.work.data(), level.scratch.data(), false);
    const auto* z = level.scratch.data();
    for (int k = 0; k <= m; ++k)
    {
        const auto& a = z[k == m ? 0 : k];
        const auto& b = z[k == 0 ? 0 : m - k];
        // even = (Z[k] + conj Z[m - k]) / 2, odd = (Z[k] - conj Z[m - k]) / 2i
        const float evenRe = 0.5f * (a.real() + b.real());
        const float evenIm = 0.5f * (a.imag() - b.imag());
        const float oddRe = 0.5f * (a.imag() + b.imag());
        const float oddIm = -0.5f * (a.real() - b.real());
        const float wr = level.twiddleRe[static_cast<std::size_t>(k)];
        const float wi = level.twiddleIm[static_cast<std::size_t>(k)];
        re[k] = evenRe + (wr * oddRe - wi * oddIm);
        im[k] = evenIm + (wr * oddIm + wi * oddRe);
    }
}

// The spectrum of the input block that ended at frameEnd, over two pieces' length; the sum of
// products starts afresh.
void PartitionedConvolution::forwardTransform(Level& level, int channel) noexcept
{
    const auto base = (static_cast<std::size_t>(channel) * static_cast<std::size_t>(level.partitions) +
                       static_cast<std::size_t>(level.newest)) *
                      static_cast<std::size_t>(level.bins);
    realTransform(level, history.data() + static_cast<std::size_t>(channel * ringLength),
                  level.frameEnd - 2 * level.size, historyMask, level.inputRe.data() + base,
                  level.inputIm.data() + base);
    std::fill_n(level.sumRe.data() + channel * level.bins, level.bins, 0.0f);
    std::fill_n(level.sumIm.data() + channel * level.bins, level.bins, 0.0f);
}

// Adds piece `partition` times the input block `partition` blocks before the newest.
void PartitionedConvolution::multiplyAccumulate(Level& level, int channel, int partition) noexcept
{
    int slot = level.newest - partition;
    if (slot < 0)
        slot += level.partitions;
    const auto bins = static_cast<std::size_t>(level.bins);
    const auto partitions = static_cast<std::size_t>(level.partitions);
    const float* xr =
        level.inputRe.data() +
        (static_cast<std::size_t>(channel) * partitions + static_cast<std::size_t>(slot)) * bins;
    const float* xi =
        level.inputIm.data() +
        (static_cast<std::size_t>(channel) * partitions + static_cast<std::size_t>(slot)) * bins;
    const auto response = static_cast<std::size_t>(responseOf(channel));
    const float* hr =
        level.responseRe.data() + (response * partitions + static_cast<std::size_t>(partition)) * bins;
    const float* hi =
        level.responseIm.data() + (response * partitions + static_cast<std::size_t>(partition)) * bins;
    float* sr = level.sumRe.data() + static_cast<std::size_t>(channel) * bins;
    float* si = level.sumIm.data() + static_cast<std::size_t>(channel) * bins;
    for (std::size_t b = 0; b < bins; ++b)
    {
        sr[b] = sr[b] + (xr[b] * hr[b] - xi[b] * hi[b]);
        si[b] = si[b] + (xr[b] * hi[b] + xi[b] * hr[b]);
    }
}

// Back to samples: the last piece's length of the circular result is the block's output. The
// even and odd samples come back as one complex sequence of L points.
void PartitionedConvolution::inverseTransform(Level& level, int channel) noexcept
{
    const int m = level.size;
    const float* sr = level.sumRe.data() + channel * level.bins;
    const float* si = level.sumIm.data() + channel * level.bins;
    for (int k = 0; k < m; ++k)
    {
        // even = (X[k] + conj X[m - k]) / 2, odd = (X[k] - conj X[m - k]) conj(w^k) / 2
        const float evenRe = 0.5f * (sr[k] + sr[m - k]);
        const float evenIm = 0.5f * (si[k] - si[m - k]);
        const float dr = 0.5f * (sr[k] - sr[m - k]);
        const float di = 0.5f * (si[k] + si[m - k]);
        const float wr = level.twiddleRe[static_cast<std::size_t>(k)];
        const float wi = level.twiddleIm[static_cast<std::size_t>(k)];
        const float oddRe = dr * wr + di * wi;
        const float oddIm = di * wr - dr * wi;
        level.work[static_cast<std::size_t>(k)] = { evenRe - oddIm, evenIm + oddRe };
    }
    level.fft->perform(level.work.data(), level.scratch.data(), true);
    float* out = level.next.data() + static_cast<std::size_t>(channel * level.size);
    for (int n = m / 2; n < m; ++n)
    {
        out[2 * (n - m / 2)] = level.scratch[static_cast<std::size_t>(n)].real();
        out[2 * (n - m / 2) + 1] = level.scratch[static_cast<std::size_t>(n)].imag();
    }
}
