#include "PartitionedConvolution.h"
#include "FloatLanes.h"

#include <algorithm>
#include <cstring>

namespace amp
{

namespace
{

using amp::lanes::F4;
using amp::lanes::load;
using amp::lanes::store;

inline std::size_t at(int i) noexcept { return static_cast<std::size_t>(i); }

// What the items of work cost, in units whose proportions were measured: a pass of a transform
// per 16 points, a piece's products per 8 frequencies, splitting a transform into the two
// channels' spectra per frequency, joining them per point, and copying the input in per 4
// samples.
constexpr long long passUnitCost = 40;
constexpr long long productCostPerEightBins = 30;
constexpr long long splitCostPerBin = 20;
constexpr long long mergeCostPerPoint = 8;
constexpr long long gatherCostPerFourPoints = 4;
// What a level of larger pieces costs beyond its items, per sample: its share of the frame's
// bookkeeping and of the output's sums (measured).
constexpr double levelCostPerSample = 27.0;
// Work items of a level whose work is spread are kept about this small.
constexpr long long itemTarget = 1500;
// The sizes of piece there are: frame-long, then powers of two from twice that up to this.
constexpr int largestPiece = 16384;

int log2Of(int n) noexcept
{
    int k = 0;
    while ((1 << k) < n)
        ++k;
    return k;
}

// The cost per sample of a level of pieces of `size` samples covering [start, end) of a response
// (one response for both channels).
double levelCost(int size, int start, int end) noexcept
{
    const int points = 2 * size;
    const int passes = (log2Of(points) + 1) / 2;
    const int partitions = (end - start + size - 1) / size;
    const double period = 2.0 * passes * (points / 16) * passUnitCost +
                          static_cast<double>(partitions) * (points / 8) * productCostPerEightBins +
                          points / 4 * gatherCostPerFourPoints;
    return period / size;
}

// The direct part over `groups` vectors of outputs of each channel: y[i] = sum over the taps j
// in order of h[j] x[i - j], where x points at the input of the first output.
template <int groups, int channels>
inline void directPart(const float* const* taps, const float* const* x, float* const* y, int numTaps) noexcept
{
    F4 sum[static_cast<std::size_t>(channels)][static_cast<std::size_t>(groups)];
    for (int c = 0; c < channels; ++c)
        for (int g = 0; g < groups; ++g)
            sum[c][g] = F4 {};
    for (int j = 0; j < numTaps; ++j)
        for (int c = 0; c < channels; ++c)
        {
            const F4 h = load(taps[c] + 4 * j);
            const float* in = x[c] - j;
            for (int g = 0; g < groups; ++g)
                sum[c][g] = sum[c][g] + h * load(in + 4 * g);
        }
    for (int c = 0; c < channels; ++c)
        for (int g = 0; g < groups; ++g)
            store(y[c] + 4 * g, sum[c][g]);
}

template <int channels>
void directPart(const float* const* taps, const float* const* x, float* const* y, int numTaps, int n) noexcept
{
    int i = 0;
    for (; n - i > 8; i += 16)
    {
        const float* in[2] = { x[0] + i, x[channels - 1] + i };
        float* out[2] = { y[0] + i, y[channels - 1] + i };
        directPart<4, channels>(taps, in, out, numTaps);
    }
    for (; i < n; i += 4)
    {
        const float* in[2] = { x[0] + i, x[channels - 1] + i };
        float* out[2] = { y[0] + i, y[channels - 1] + i };
        directPart<1, channels>(taps, in, out, numTaps);
    }
}

} // namespace

std::vector<int> PartitionedConvolution::choosePieceSizes(int length)
{
    // Every set of the larger sizes whose pieces all fit in the response, by the cost of their
    // transforms and products; the cheapest wins (on a tie, the set of smaller sizes).
    const int candidates = log2Of(largestPiece) - log2Of(2 * frameLength) + 1;
    std::vector<int> best, sizes;
    double bestCost = 0.0;
    if (length <= directLength)
        return best;
    for (int set = 0; set < 1 << candidates; ++set)
    {
        sizes.clear();
        for (int k = 0; k < candidates; ++k)
            if ((set >> k) & 1)
                sizes.push_back(2 * frameLength << k);
        if (!sizes.empty() && 2 * sizes.back() >= length)
            continue;
        double cost = levelCost(frameLength, frameLength, sizes.empty() ? length : 2 * sizes[0]);
        for (std::size_t k = 0; k < sizes.size(); ++k)
            cost += levelCostPerSample +
                    levelCost(sizes[k], 2 * sizes[k], k + 1 < sizes.size() ? 2 * sizes[k + 1] : length);
        if (set == 0 || cost < bestCost)
        {
            best = sizes;
            bestCost = cost;
        }
    }
    return best;
}

void PartitionedConvolution::prepare(const std::vector<const float*>& responses, int length, int channels)
{
    prepare(responses, length, channels, choosePieceSizes(length));
}

void PartitionedConvolution::prepare(const std::vector<const float*>& responses, int length, int channels,
                                     const std::vector<int>& pieceSizes)
{
    numChannels = std::clamp(channels, 1, 2);
    const int numResponses = std::clamp(static_cast<int>(responses.size()), 1, 2);
    perChannelResponses = numResponses == 2 && numChannels == 2;
    length = std::max(0, length);
    const auto response = [&](int c) { return responses[at(perChannelResponses ? c : 0)]; };

    directTaps = std::min(length, directLength);
    taps.assign(at(2 * 4 * directLength), 0.0f);
    for (int c = 0; c < numChannels; ++c)
        for (int j = 0; j < directTaps; ++j)
            std::fill_n(taps.data() + (c * directLength + j) * 4, 4, response(c)[j]);

    // The frame-long pieces right after the direct part, then the larger sizes asked for, each
    // starting at twice its size, as far as the response reaches.
    std::vector<int> sizes { frameLength };
    for (const int size : pieceSizes)
        if (size >= 2 * sizes.back() && size <= largestPiece && (size & (size - 1)) == 0 && 2 * size < length)
            sizes.push_back(size);

    levels.clear();
    int longest = frameLength;
    for (std::size_t k = 0; k < sizes.size(); ++k)
    {
        const int size = sizes[k];
        const int offset = k == 0 ? directLength : 2 * size;
        if (length <= offset)
            break;
        const int end = k + 1 < sizes.size() ? 2 * sizes[k + 1] : length;
        const int points = 2 * size;
        Level level;
        level.size = size;
        level.offset = offset;
        level.partitions = (end - offset + size - 1) / size;
        level.framesPerPeriod = size / frameLength;
        level.immediate = offset == size;
        level.fft.prepare(points);
        level.halfLength = size + 4;
        level.spectrumLength = perChannelResponses ? 2 * level.halfLength : points;

        const auto spectrumSize = at(level.partitions * level.spectrumLength);
        level.responseRe.assign(spectrumSize, 0.0f);
        level.responseIm.assign(spectrumSize, 0.0f);
        std::vector<float> re(at(points)), im(at(points));
        for (int q = 0; q < level.partitions; ++q)
        {
            // The piece, padded with zeros to the transform's length; with a response per channel,
            // the first channel's as the real part and the second's as the imaginary part.
            for (int i = 0; i < points; ++i)
            {
                const int from = offset + q * size + i;
                const bool inside = i < size && from < end;
                re[at(i)] = inside ? response(0)[from] : 0.0f;
                im[at(i)] = inside && perChannelResponses ? response(1)[from] : 0.0f;
            }
            level.fft.forward(re.data(), im.data());
            float* hr = level.responseRe.data() + q * level.spectrumLength;
            float* hi = level.responseIm.data() + q * level.spectrumLength;
            // The inverse transform is not scaled, and a split spectrum is twice the channel's:
            // the pieces' spectra take the factors (powers of two, so exactly).
            if (perChannelResponses)
                splitSpectrum(level, re.data(), im.data(), hr, hi, 0.25f / static_cast<float>(points), 0, size + 1);
            else
                for (int i = 0; i < points; ++i)
                {
                    hr[i] = re[at(i)] / static_cast<float>(points);
                    hi[i] = im[at(i)] / static_cast<float>(points);
                }
        }

        level.inputRe.assign(spectrumSize, 0.0f);
        level.inputIm.assign(spectrumSize, 0.0f);
        if (perChannelResponses)
        {
            level.workRe.assign(at(points), 0.0f);
            level.workIm.assign(at(points), 0.0f);
            level.sumRe.assign(at(level.spectrumLength), 0.0f);
            level.sumIm.assign(at(level.spectrumLength), 0.0f);
        }
        // Three floats past the transform, so that adding the output to a frame four samples at a
        // time never reads beyond it (they stay 0 and are never played).
        for (int b = 0; b < 2; ++b)
        {
            level.outRe[at(b)].assign(at(points + 3), 0.0f);
            level.outIm[at(b)].assign(at(points + 3), 0.0f);
        }

        // The period's work in order: the input block's transform, the products piece by piece,
        // the inverse transform. The work of a level that is spread comes in small items.
        long long cost = 0;
        const auto add = [&](Item::Kind kind, int pass, int first, int last, long long itemCost, int fromBin = 0,
                             int toBin = 0)
        {
            Item item;
            item.kind = kind;
            item.pass = pass;
            item.first = first;
            item.end = last;
            item.fromBin = fromBin;
            item.toBin = toBin;
            item.costEnd = cost += itemCost;
            level.items.push_back(item);
        };
        const int units = level.fft.getNumUnits();
        const int binsPerItem = level.immediate ? points : static_cast<int>(itemTarget / splitCostPerBin);
        const int unitsPerItem =
            level.immediate ? units : static_cast<int>(std::max(1LL, itemTarget / passUnitCost));
        add(Item::gather, 0, 0, 0, points / 4 * gatherCostPerFourPoints);
        for (int p = 0; p < level.fft.getNumPasses(); ++p)
            for (int u = 0; u < units; u += unitsPerItem)
                add(Item::forwardPass, p, u, std::min(units, u + unitsPerItem),
                    passUnitCost * (std::min(units, u + unitsPerItem) - u));
        if (perChannelResponses)
            for (int f = 0; f <= size; f += binsPerItem)
                add(Item::split, 0, f, std::min(size + 1, f + binsPerItem),
                    splitCostPerBin * (std::min(size + 1, f + binsPerItem) - f));
        // Products: as many pieces at a time as make an item, or one piece a part of the
        // frequencies at a time.
        const int bins = level.spectrumLength;
        const long long pieceCost = productCostPerEightBins * bins / 8;
        const int piecesPerItem =
            level.immediate ? level.partitions : static_cast<int>(std::max(1LL, itemTarget / pieceCost));
        const int binsPerProducts =
            level.immediate ? bins
                            : std::min(bins, 8 * static_cast<int>(std::max(1LL, itemTarget / productCostPerEightBins)));
        for (int q = 0; q < level.partitions; q += piecesPerItem)
        {
            const int e = std::min(level.partitions, q + piecesPerItem);
            for (int b = 0; b < bins; b += binsPerProducts)
            {
                const int to = std::min(bins, b + binsPerProducts);
                add(Item::products, 0, q, e, productCostPerEightBins * (to - b) / 8 * (e - q), b, to);
            }
        }
        if (perChannelResponses)
            for (int p = 0; p < points; p += binsPerItem)
                add(Item::merge, 0, p, std::min(points, p + binsPerItem),
                    mergeCostPerPoint * (std::min(points, p + binsPerItem) - p));
        for (int p = level.fft.getNumPasses() - 1; p >= 0; --p)
            for (int u = 0; u < units; u += unitsPerItem)
                add(Item::inversePass, p, u, std::min(units, u + unitsPerItem),
                    passUnitCost * (std::min(units, u + unitsPerItem) - u));

        longest = std::max(longest, size);
        levels.push_back(std::move(level));
    }

    // The ring holds the longest transform's input (two pieces) for as long as its work is spread
    // (one more piece).
    ringLength = 4 * longest;
    historyMask = ringLength - 1;
    history.assign(at(ringLength * numChannels), 0.0f);
    for (auto& r : recent)
        r.assign(at(directLength + frameLength + 16), 0.0f);
    reset();
}

void PartitionedConvolution::reset() noexcept
{
    std::fill(history.begin(), history.end(), 0.0f);
    for (auto& r : recent)
        std::fill(r.begin(), r.end(), 0.0f);
    writePosition = 0;
    framePosition = 0;
    for (auto& level : levels)
    {
        for (auto* v : { &level.inputRe, &level.inputIm, &level.workRe, &level.workIm, &level.sumRe,
                         &level.sumIm, &level.outRe[0], &level.outIm[0], &level.outRe[1], &level.outIm[1] })
            std::fill(v->begin(), v->end(), 0.0f);
        level.newest = 0;
        level.ready = 0;
        level.frame = 0;
        level.frameEnd = 0;
        // Nothing is owed for the time before the start: the input was silent.
        level.itemsDone = static_cast<int>(level.items.size());
    }
}

void PartitionedConvolution::process(float* const* channels, int n) noexcept
{
    int done = 0;
    while (done < n)
    {
        const int m = std::min(n - done, frameLength - framePosition);
        alignas(16) float output[2][frameLength + 16];
        const float* taps0 = taps.data();
        const float* tapList[2] = { taps0, taps0 + (perChannelResponses ? 4 * directLength : 0) };
        const float* in[2] {};
        float* out[2] = { output[0], output[1] };
        for (int c = 0; c < numChannels; ++c)
        {
            const float* x = channels[c] + done;
            float* ring = history.data() + c * ringLength;
            const int first = std::min(m, ringLength - writePosition);
            std::memcpy(ring + writePosition, x, sizeof(float) * at(first));
            std::memcpy(ring, x + first, sizeof(float) * at(m - first));
            float* r = recent[at(c)].data();
            std::memcpy(r + directLength - 1 + framePosition, x, sizeof(float) * at(m));
            in[c] = r + directLength - 1 + framePosition;
        }

        // The direct part, each output summed over the taps in order; then each size of piece,
        // shortest first.
        if (numChannels == 2)
            directPart<2>(tapList, in, out, directTaps, m);
        else
            directPart<1>(tapList, in, out, directTaps, m);
        for (const auto& level : levels)
        {
            const int from = level.size + level.frame * frameLength + framePosition;
            const float* add[2] = { level.outRe[at(level.ready)].data() + from,
                                    level.outIm[at(level.ready)].data() + from };
            for (int c = 0; c < numChannels; ++c)
                for (int i = 0; i < m; i += 4)
                    store(output[c] + i, load(output[c] + i) + load(add[c] + i));
        }
        for (int c = 0; c < numChannels; ++c)
            std::memcpy(channels[c] + done, output[c], sizeof(float) * at(m));

        writePosition = (writePosition + m) & historyMask;
        framePosition += m;
        done += m;
        if (framePosition == frameLength)
        {
            framePosition = 0;
            // The direct part's past for the next frame.
            for (int c = 0; c < numChannels; ++c)
            {
                float* r = recent[at(c)].data();
                std::memmove(r, r + frameLength, sizeof(float) * (directLength - 1));
            }
            endOfFrame();
        }
    }
}

void PartitionedConvolution::endOfFrame() noexcept
{
    for (auto& level : levels)
    {
        const int items = static_cast<int>(level.items.size());
        if (++level.frame == level.framesPerPeriod || level.immediate)
        {
            // A new input block is complete: the work of the last one is finished and its output
            // plays from now (an immediate level computes the new block's output first).
            level.frame = 0;
            runItems(level, items);
            if (!level.immediate)
                level.ready ^= 1;
            level.frameEnd = writePosition;
            level.itemsDone = 0;
            level.newest = level.newest + 1 == level.partitions ? 0 : level.newest + 1;
        }
        if (level.immediate)
        {
            runItems(level, items);
            level.ready ^= 1;
            continue;
        }
        // This frame's share of the work, by cost; the last frame of a period finishes it.
        const long long share = level.items.back().costEnd * (level.frame + 1) / level.framesPerPeriod;
        int upTo = level.itemsDone;
        while (upTo < items && level.items[at(upTo)].costEnd <= share)
            ++upTo;
        runItems(level, level.frame + 1 == level.framesPerPeriod ? items : upTo);
    }
}

void PartitionedConvolution::runItems(Level& level, int upTo) noexcept
{
    for (; level.itemsDone < upTo; ++level.itemsDone)
        runItem(level, level.items[at(level.itemsDone)]);
}

void PartitionedConvolution::runItem(Level& level, const Item& item) noexcept
{
    // The input block's spectrum goes to its slot of the ring; with a response per channel it
    // is transformed apart first and split into the slot.
    const auto slot = at(level.newest * level.spectrumLength);
    float* re = perChannelResponses ? level.workRe.data() : level.inputRe.data() + slot;
    float* im = perChannelResponses ? level.workIm.data() : level.inputIm.data() + slot;
    const int next = level.ready ^ 1;
    float* outRe = level.outRe[at(next)].data();
    float* outIm = level.outIm[at(next)].data();
    switch (item.kind)
    {
        case Item::gather:
            gatherInput(level, re, im);
            break;
        case Item::forwardPass:
            level.fft.forwardPass(re, im, item.pass, item.first, item.end);
            break;
        case Item::split:
            splitSpectrum(level, re, im, level.inputRe.data() + slot, level.inputIm.data() + slot, 1.0f, item.first,
                          item.end);
            break;
        case Item::products:
            if (perChannelResponses)
                multiplyAccumulate(level, item, level.sumRe.data(), level.sumIm.data());
            else
                multiplyAccumulate(level, item, outRe, outIm);
            break;
        case Item::merge:
            mergeSpectrum(level, level.sumRe.data(), level.sumIm.data(), outRe, outIm, item.first, item.end);
            break;
        case Item::inversePass:
            level.fft.inversePass(outRe, outIm, item.pass, item.first, item.end);
            break;
    }
}

// The input block that ended at frameEnd, over two pieces' length: the first channel as the real
// parts, the second (or silence) as the imaginary parts.
void PartitionedConvolution::gatherInput(const Level& level, float* re, float* im) const noexcept
{
    const int points = 2 * level.size;
    const int start = (level.frameEnd - points) & historyMask;
    const int first = std::min(points, ringLength - start);
    for (int c = 0; c < 2; ++c)
    {
        float* to = c == 0 ? re : im;
        if (c < numChannels)
        {
            const float* ring = history.data() + c * ringLength;
            std::memcpy(to, ring + start, sizeof(float) * at(first));
            std::memcpy(to + first, ring, sizeof(float) * at(points - first));
        }
        else
            std::fill_n(to, points, 0.0f);
    }
}

// Adds pieces [first, end) times the input blocks as many blocks before the newest to the sums
// (the first piece starts them) at frequencies [fromBin, toBin), frequency by frequency, the
// pieces in order.
void PartitionedConvolution::multiplyAccumulate(const Level& level, const Item& item, float* re, float* im) noexcept
{
    const int length = level.spectrumLength;
    const int first = item.first;
    const int end = item.end;
    const float* xr[64];
    const float* xi[64];
    for (int q0 = first; q0 < end; q0 += 64)
    {
        const int q1 = std::min(end, q0 + 64);
        for (int q = q0; q < q1; ++q)
        {
            int slot = level.newest - q;
            if (slot < 0)
                slot += level.partitions;
            xr[q - q0] = level.inputRe.data() + slot * length;
            xi[q - q0] = level.inputIm.data() + slot * length;
        }
        const float* hr = level.responseRe.data() + q0 * length;
        const float* hi = level.responseIm.data() + q0 * length;
        for (int b = item.fromBin; b < item.toBin; b += 8)
        {
            F4 sr0 {}, si0 {}, sr1 {}, si1 {};
            if (q0 > 0)
            {
                sr0 = load(re + b);
                si0 = load(im + b);
                sr1 = load(re + b + 4);
                si1 = load(im + b + 4);
            }
            for (int q = 0; q < q1 - q0; ++q)
            {
                const float* ar = xr[q] + b;
                const float* ai = xi[q] + b;
                const float* br = hr + q * length + b;
                const float* bi = hi + q * length + b;
                const F4 ar0 = load(ar), ai0 = load(ai), br0 = load(br), bi0 = load(bi);
                const F4 ar1 = load(ar + 4), ai1 = load(ai + 4), br1 = load(br + 4), bi1 = load(bi + 4);
                sr0 = sr0 + (ar0 * br0 - ai0 * bi0);
                si0 = si0 + (ar0 * bi0 + ai0 * br0);
                sr1 = sr1 + (ar1 * br1 - ai1 * bi1);
                si1 = si1 + (ar1 * bi1 + ai1 * br1);
            }
            store(re + b, sr0);
            store(im + b, si0);
            store(re + b + 4, sr1);
            store(im + b + 4, si1);
        }
    }
}

// The two channels' spectra at frequencies [first, end) (of 0 .. size) from the transform z of
// the first channel plus i times the second: twice the first's is z[k] + conj z[-k], twice the
// second's (z[k] - conj z[-k]) / i, each then times `scale`.
void PartitionedConvolution::splitSpectrum(const Level& level, const float* zr, const float* zi, float* re,
                                           float* im, float scale, int first, int end) noexcept
{
    const int points = 2 * level.size;
    const int half = level.halfLength;
    for (int k = first; k < end; ++k)
    {
        const auto p = at(level.fft.positionOf(k));
        const auto mirror = at(level.fft.positionOf((points - k) & (points - 1)));
        re[k] = (zr[p] + zr[mirror]) * scale;
        im[k] = (zi[p] - zi[mirror]) * scale;
        re[half + k] = (zi[p] + zi[mirror]) * scale;
        im[half + k] = (zr[mirror] - zr[p]) * scale;
    }
}

// Back to one transform, at positions [first, end), from the two channels' sums a and b at
// frequencies 0 .. size: z[k] = a[k] + i b[k], z[-k] = conj a[k] + i conj b[k].
void PartitionedConvolution::mergeSpectrum(const Level& level, const float* re, const float* im, float* zr,
                                           float* zi, int first, int end) noexcept
{
    const int points = 2 * level.size;
    const int half = level.halfLength;
    for (int p = first; p < end; ++p)
    {
        const int k = level.fft.frequencyAt(p);
        if (k <= level.size)
        {
            zr[p] = re[k] - im[half + k];
            zi[p] = im[k] + re[half + k];
        }
        else
        {
            const int mirror = points - k;
            zr[p] = re[mirror] + im[half + mirror];
            zi[p] = re[half + mirror] - im[mirror];
        }
    }
}

} // namespace amp
