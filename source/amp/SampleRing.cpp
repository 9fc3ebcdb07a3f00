/*
 * Moves float samples from one writer to one reader through a power-of-two buffer. Both counters
 * only ever grow, and a slot is the count masked by size minus one. Their difference is the number
 * of unread samples, and unsigned wraparound keeps that true. Each side copies first and then
 * publishes its counter with release, and the other side reads it with acquire.
 */
#include "SampleRing.h"

#include <algorithm>

namespace amp
{

namespace
{
std::size_t powerOfTwoAtLeast(std::size_t n) noexcept
{
    std::size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}
} // namespace

// For example, a request of 1000 gives 1024 slots, and 0 or 1 gives 2.
SampleRing::SampleRing(std::size_t requested)
    : buffer(powerOfTwoAtLeast(std::max<std::size_t>(requested, 2)), 0.0f)
{
    mask = buffer.size() - 1;
}

std::size_t SampleRing::write(const float* samples, std::size_t n) noexcept
{
    const std::size_t w = writeCount.load(std::memory_order_relaxed);
    const std::size_t r = readCount.load(std::memory_order_acquire);
    // If the reader has read everything, this is the whole buffer; if the buffer is full, it is 0.
    const std::size_t space = buffer.size() - (w - r);
    const std::size_t count = std::min(n, space);
    for (std::size_t i = 0; i < count; ++i)
        buffer[(w + i) & mask] = samples[i];
    // This is stored only after the copy, so the reader never sees a slot before it holds its
    // sample.
    writeCount.store(w + count, std::memory_order_release);
    if (count < n)
        droppedCount.fetch_add(n - count, std::memory_order_relaxed);
    return count;
}

std::size_t SampleRing::read(float* out, std::size_t n) noexcept
{
    const std::size_t r = readCount.load(std::memory_order_relaxed);
    const std::size_t w = writeCount.load(std::memory_order_acquire);
    const std::size_t count = std::min(n, w - r);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = buffer[(r + i) & mask];
    readCount.store(r + count, std::memory_order_release);
    return count;
}

void SampleRing::discard() noexcept
{
    readCount.store(writeCount.load(std::memory_order_acquire), std::memory_order_release);
}

std::size_t SampleRing::available() const noexcept
{
    return writeCount.load(std::memory_order_acquire) - readCount.load(std::memory_order_relaxed);
}

} // namespace amp
