// The standalone app's window content on the real plug-in holder (ORXProcessor, its device
// manager and player): on a first start the input is muted and the bar over the editor says so;
// its one button unmutes at once, writes the choice to the settings file, and the next start
// plays without the bar.

#include "StandaloneContent.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

// A settings file of the test's own, in a fresh directory.
class SettingsFile
{
public:
    SettingsFile()
    {
        directory = juce::File::createTempFile("orx640-standalone-settings");
        directory.createDirectory();
        file = directory.getChildFile("ORX640.settings");
    }
    ~SettingsFile() { directory.deleteRecursively(); }

    std::unique_ptr<juce::PropertiesFile> open() const
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "ORX640";
        options.filenameSuffix = ".settings";
        return std::make_unique<juce::PropertiesFile>(file, options);
    }

    const juce::File& getFile() const { return file; }

private:
    juce::File directory, file;
};

// Lets the message thread deliver what is pending (value listeners, button clicks).
void dispatchPendingMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
}

// The app's holder, but with no audio input opened and the device closed: a test on a machine
// with a sound card must neither record nor play. The holder computes the feedback flag from the
// channels it opens; the app's, with ORX640's one input and two outputs, sets it.
std::unique_ptr<juce::StandalonePluginHolder> makeHolder(juce::PropertySet* settings)
{
    const juce::StandalonePluginHolder::PluginInOuts outputsOnly[] = { { 0, 2 } };
    auto holder = std::make_unique<juce::StandalonePluginHolder>(
        settings, false, juce::String(), nullptr, juce::Array<juce::StandalonePluginHolder::PluginInOuts>(outputsOnly, 1));
    holder->deviceManager.closeAudioDevice();
    const auto& processor = *holder->processor;
    EXPECT_GT(processor.getMainBusNumInputChannels(), 0);
    EXPECT_GT(processor.getMainBusNumOutputChannels(), 0);
    holder->processorHasPotentialFeedbackLoop = true;
    // The holder takes the stored mute choice through its value's listener, on the message
    // thread, as the app does once its message loop runs.
    dispatchPendingMessages();
    return holder;
}

TEST(StandaloneContent, FirstStartShowsWhyTheInputIsMutedAboveTheEditor)
{
    SettingsFile settingsFile;
    auto settings = settingsFile.open();
    auto holder = makeHolder(settings.get());
    ASSERT_TRUE(holder->getProcessorHasPotentialFeedbackLoop());
    EXPECT_TRUE(holder->muteInput.load()) << "a first start keeps the input muted";

    StandaloneContent content(*holder);
    ASSERT_NE(content.getEditor(), nullptr);
    EXPECT_TRUE(content.isMuteBarShown());
    EXPECT_TRUE(content.getMuteBar().isVisible());
    EXPECT_EQ(content.getMuteBar().getBounds(), juce::Rectangle<int>(0, 0, content.getWidth(), InputMuteBar::height));
    EXPECT_EQ(content.getEditor()->getY(), InputMuteBar::height) << "the bar sits above the editor, not over it";
    EXPECT_EQ(content.getHeight(), content.getEditor()->getHeight() + InputMuteBar::height);
    EXPECT_EQ(content.getMuteBar().getUnmuteButton().getButtonText(), "Unmute input");
}

TEST(StandaloneContent, UnmuteButtonUnmutesAtOnceAndTheNextStartPlays)
{
    SettingsFile settingsFile;
    {
        auto settings = settingsFile.open();
        auto holder = makeHolder(settings.get());
        StandaloneContent content(*holder);
        ASSERT_TRUE(content.isMuteBarShown());
        const auto editorHeight = content.getEditor()->getHeight();

        content.getMuteBar().getUnmuteButton().triggerClick();
        dispatchPendingMessages();

        EXPECT_FALSE(holder->muteInput.load()) << "the audio callback plays the input";
        EXPECT_FALSE(static_cast<bool>(holder->getMuteInputValue().getValue()));
        EXPECT_FALSE(settings->getBoolValue("shouldMuteInput", true));
        EXPECT_FALSE(content.isMuteBarShown());
        EXPECT_FALSE(content.getMuteBar().isVisible());
        EXPECT_EQ(content.getHeight(), editorHeight) << "the window shrinks back to the editor";
        EXPECT_EQ(content.getEditor()->getY(), 0);

        // Already on disk, before the app quits (or is killed).
        auto onDisk = settingsFile.open();
        EXPECT_TRUE(onDisk->containsKey("shouldMuteInput"));
        EXPECT_FALSE(onDisk->getBoolValue("shouldMuteInput", true));
    }

    // The next start: the holder reads the choice, the input plays, no bar.
    auto settings = settingsFile.open();
    auto holder = makeHolder(settings.get());
    EXPECT_FALSE(holder->muteInput.load());
    StandaloneContent content(*holder);
    EXPECT_FALSE(content.isMuteBarShown());
    EXPECT_EQ(content.getHeight(), content.getEditor()->getHeight());
}

TEST(StandaloneContent, MutingAgainFromTheSettingsBringsTheBarBack)
{
    SettingsFile settingsFile;
    auto settings = settingsFile.open();
    settings->setValue("shouldMuteInput", false);
    auto holder = makeHolder(settings.get());
    StandaloneContent content(*holder);
    ASSERT_FALSE(content.isMuteBarShown());

    // The settings dialog's "Mute audio input" switch writes the same value.
    holder->getMuteInputValue().setValue(true);
    dispatchPendingMessages();
    EXPECT_TRUE(holder->muteInput.load());
    EXPECT_TRUE(content.isMuteBarShown());
    EXPECT_EQ(content.getHeight(), content.getEditor()->getHeight() + InputMuteBar::height);
}

} // namespace
