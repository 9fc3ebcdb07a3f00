#pragma once

#include "UserImpulse.h"
#include "amp/PartitionedConvolution.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// The cabinet: runs at the host rate on the processor's two-channel block after the amplifier
// has been brought back down from the engine rate, with the amplifier's mono signal M in
// channel 0 and the side signal S in channel 1, and leaves them in place convolved with the
// active cabinet's response.
//
// The cabinets are numbered as the "cab" parameter's choices: 0 "Original filter" (the engine's
// built-in filter; nothing happens here), 1 to 4 the built-in speaker and microphone responses,
// 5 "Cabinet off"; and `userCabinet` is the guitarist's own response, when one is loaded. A switch
// fades the output out over 10 ms, changes the cabinet in silence and fades back in; a response
// only starts playing from a cleared state.
//
// A user response is read, checked and built (resampled to the host rate, its convolution
// prepared) away from the audio thread, then handed over whole in one atomic step; the audio
// thread never allocates, frees or waits for it. Every response is normalised to one energy at
// its own rate and keeps its sound when resampled to the host rate, so a cabinet sounds equally
// loud at every host rate; each built-in response has its own make-up gain.
class CabinetStage
{
public:
    // The four built-in responses in slot order, by original file name.
    static constexpr std::array<const char*, 4> files { "V30-SM57.wav", "DV77-SM57.wav", "Greenback-SM57.wav",
                                                        "Greenback-e606.wav" };
    static constexpr int originalFilter = 0;
    static constexpr int cabinetOff = 5;
    static constexpr int userCabinet = 6;
    // The rate at which the built-in responses were measured and their make-up gains set.
    static constexpr double referenceRate = 48000.0;

    CabinetStage();
    ~CabinetStage();

    // Not on the audio thread. Prepares every response for the host rate and block size and makes
    // `requested` the active cabinet, faded in.
    void prepare(double hostRate, int maximumBlockSize, int requested);

    // Audio thread, at the start of each chunk: switches to `requested` once the previous cabinet
    // has faded out completely. Returns the fade's target for the chunk: 1 when `requested`
    // plays, 0 while the active cabinet fades out.
    float beginChunk(int requested) noexcept;
    // Audio thread, before anything has played since preparing: makes `requested` the active
    // cabinet at once, cleared and without a fade, as preparing for it would have (a user response
    // built since preparing is taken over here). Changes nothing when `requested` already plays,
    // or when it cannot play yet (a user response held back or not handed over yet): then the
    // usual switch follows once it can.
    void jumpTo(int requested) noexcept;
    // Audio thread: convolves the block with the active cabinet and applies its level.
    void process(juce::dsp::AudioBlock<float>& block) noexcept;
    // Audio thread: clears the active cabinet's convolution, so that what comes next starts from
    // silence.
    void resetActive() noexcept;
    // Audio thread, once per output sample: the fade moved one step toward `target`.
    float advanceFade(float target, float step) noexcept;

    int getActive() const noexcept { return active; }
    float getFade() const noexcept { return fade; }
    // The length of a built-in slot's response at the prepared host rate; 0 when it did not load.
    int builtInLength(int slot) const noexcept;
    // Level trim of a built-in slot after convolution at the reference rate, as a linear factor.
    static float trim(int slot) noexcept;
    // Level of a user response after convolution: the built-in responses' typical make-up gain.
    static float userTrim() noexcept;

    // Message thread. Builds a user response for the current host rate on a thread of the stage's
    // own and hands it to the audio thread, which plays it from its next switch to the user
    // cabinet (fading out whatever user response played before). Until it is ready the cabinet
    // that played before goes on. The newest call wins over builds still waiting or running.
    void setUserImpulse(std::shared_ptr<const orx::UserImpulse> impulse);
    void clearUserImpulse();
    // Waits until every requested build has been handed over; false when that took longer than
    // the timeout. For offline rendering and tests.
    bool waitForUserImpulse(int timeoutMilliseconds);
    // While held, a user response built since is kept back: the cabinet that plays goes on until
    // the hold is released (a sound with its own cabinet switches whole, cabinet and all).
    void holdUserImpulse(bool shouldHold) noexcept { holding.store(shouldHold, std::memory_order_release); }
    // The user response to save with the state, or null.
    std::shared_ptr<const orx::UserImpulse> getUserImpulse() const;
    // Whether a user response is ready to play: only then does the user cabinet play.
    bool hasUserImpulse() const noexcept { return userLoaded.load(std::memory_order_acquire); }

private:
    // One user response, ready to play. A stereo response is played on left and right, formed
    // from M and S and turned back into them afterwards.
    struct UserSlot
    {
        amp::PartitionedConvolution convolution;
        std::shared_ptr<const orx::UserImpulse> source;
        bool stereo = false;
        double loadedRate = 0.0;

        // Resamples the response to the host rate when it is not loaded at that rate yet, and
        // prepares the convolutions.
        void prepare(double hostRate);
        void reset() noexcept;
        void process(juce::dsp::AudioBlock<float>& block) noexcept;
    };

    static std::unique_ptr<UserSlot> build(std::shared_ptr<const orx::UserImpulse> impulse, double hostRate);
    void buildAndPublish(std::shared_ptr<const orx::UserImpulse> impulse, std::uint64_t request);
    void collectRetired();
    void loadBuiltIns();

    // The built-in responses, trimmed and normalised at their own rate, and the same brought to the
    // host rate.
    std::array<juce::AudioBuffer<float>, 4> builtInResponses;
    std::array<double, 4> builtInResponseRates {};
    std::array<juce::AudioBuffer<float>, 4> builtInsAtHostRate;
    std::array<amp::PartitionedConvolution, 4> builtIns;
    double builtInsRate = 0.0;
    std::array<float, 4> gains {};
    const float userGain = userTrim();
    int active = 1;
    float fade = 1.0f;

    // The user response: the audio thread owns `user`; the message thread publishes a new slot in
    // `pendingUser` and frees the one the audio thread leaves in `retiredUser`.
    std::unique_ptr<UserSlot> user;
    std::atomic<UserSlot*> pendingUser { nullptr };
    std::atomic<UserSlot*> retiredUser { nullptr };
    std::atomic<bool> userLoaded { false };
    std::atomic<bool> holding { false };
    // Guards the response to save and the number of the newest request; held briefly, never by
    // the audio thread.
    mutable std::mutex dataLock;
    std::shared_ptr<const orx::UserImpulse> userImpulse;
    std::uint64_t newestRequest = 0;
    // Held by whoever builds or prepares user slots, never by the audio thread.
    std::mutex buildLock;
    // The host rate user slots are built for.
    double userRate = referenceRate;
    juce::ThreadPool builder { 1 };
};
