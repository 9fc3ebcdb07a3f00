#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

// A lock-free ring of samples from one writer thread to one reader thread: the audio thread
// copies the guitar into it, the tuner's analysis reads it elsewhere.
//
// The storage is allocated once, by the constructor. `write` never blocks, allocates or waits;
// when the reader has fallen so far behind that the ring is full, the samples that do not fit are
// dropped (the reader learns how many from `dropped`). Each index is written by one side only and
// published with release / acquire ordering, so a sample is read only after it was written and
// written again only after it was read.
namespace amp
{

class SampleRing
{
public:
    // Capacity is rounded up to a power of two.
    explicit SampleRing(std::size_t capacity);

    // Writer side. Copies up to n samples; returns how many fitted.
    std::size_t write(const float* samples, std::size_t n) noexcept;

    // Reader side. Copies up to n of the oldest unread samples into out; returns how many.
    std::size_t read(float* out, std::size_t n) noexcept;
    // Forgets every unread sample.
    void discard() noexcept;
    // How many samples are waiting to be read.
    std::size_t available() const noexcept;

    std::size_t capacity() const noexcept { return buffer.size(); }
    // Samples the writer could not store since the ring was made.
    std::size_t dropped() const noexcept { return droppedCount.load(std::memory_order_relaxed); }

private:
    std::vector<float> buffer;
    std::size_t mask = 0;
    std::atomic<std::size_t> writeCount{ 0 }; // written by the writer only
    std::atomic<std::size_t> readCount{ 0 };  // written by the reader only
    std::atomic<std::size_t> droppedCount{ 0 };
};

} // namespace amp
