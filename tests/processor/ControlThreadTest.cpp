// The control thread sleeps until woken: one tick for the wakes before it, none while paused, and
// no ticks of its own before the rest its tick asked for is over.
#include "ControlThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{

using namespace std::chrono_literals;

// A tick that counts and asks for an hour's rest, so that every tick after the first comes from a
// wake; it can be held up inside, to wake the thread while it runs.
struct CountingTicks
{
    std::mutex lock;
    std::condition_variable changed;
    int ticks = 0;
    bool holdNext = false;
    bool inside = false;

    int tick()
    {
        std::unique_lock<std::mutex> guard(lock);
        ++ticks;
        if (holdNext)
        {
            inside = true;
            changed.notify_all();
            changed.wait(guard, [this] { return !holdNext; });
            inside = false;
        }
        changed.notify_all();
        return 3600 * 1000;
    }

    int count()
    {
        const std::lock_guard<std::mutex> guard(lock);
        return ticks;
    }

    // Waits for `n` ticks in all; the timeout only keeps a broken thread from hanging the test.
    bool reach(int n)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, 10s, [&] { return ticks >= n; });
    }

    // What has happened within a tenth of a second: enough for a thread that ticks unasked, or
    // more than once for one wake, to show it.
    int countAfterAWhile()
    {
        std::this_thread::sleep_for(100ms);
        return count();
    }
};

TEST(ControlThread, TicksOnlyWhenWokenAndOnceForTheWakesBeforeATick)
{
    CountingTicks counter;
    ControlThread thread([&] { return counter.tick(); });

    // Paused from the start: a wake gives no tick, and nobody waits for one.
    EXPECT_TRUE(thread.isPaused());
    thread.wake();
    EXPECT_TRUE(thread.waitForTick(10000));
    EXPECT_EQ(counter.countAfterAWhile(), 0);

    // Resumed: one tick at once, then rest.
    thread.resume();
    ASSERT_TRUE(counter.reach(1));
    EXPECT_EQ(counter.countAfterAWhile(), 1);

    // Each wake after a rest: one tick.
    for (int n = 2; n <= 4; ++n)
    {
        thread.wake();
        ASSERT_TRUE(counter.reach(n));
        EXPECT_EQ(counter.countAfterAWhile(), n);
    }

    // Many wakes while a tick runs: one more tick after it, not one each.
    {
        std::unique_lock<std::mutex> guard(counter.lock);
        counter.holdNext = true;
    }
    thread.wake();
    {
        std::unique_lock<std::mutex> guard(counter.lock);
        ASSERT_TRUE(counter.changed.wait_for(guard, 10s, [&] { return counter.inside; }));
    }
    for (int i = 0; i < 10; ++i)
        thread.wake();
    {
        const std::lock_guard<std::mutex> guard(counter.lock);
        counter.holdNext = false;
    }
    counter.changed.notify_all();
    ASSERT_TRUE(counter.reach(6));
    EXPECT_EQ(counter.countAfterAWhile(), 6);

    // Waiting for a tick gives one that starts after the call, and waits until it is over.
    EXPECT_TRUE(thread.waitForTick(10000));
    EXPECT_EQ(counter.count(), 7);

    // Paused again: wakes give nothing, and waiting for a tick returns at once.
    thread.pause();
    EXPECT_TRUE(thread.isPaused());
    thread.wake();
    EXPECT_TRUE(thread.waitForTick(10000));
    EXPECT_EQ(counter.countAfterAWhile(), 7);

    // And resumed once more, it ticks at once again.
    thread.resume();
    ASSERT_TRUE(counter.reach(8));
}

} // namespace
