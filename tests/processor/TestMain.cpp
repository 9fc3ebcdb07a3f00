#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// The processor's parameter tree and the convolutions expect JUCE's message manager to exist.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
