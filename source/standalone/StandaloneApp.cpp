// ORX640's standalone app: JUCE's application shell around StandaloneWindow.
//
// The settings file is the one the app has always used (~/.config/ORX640.settings): the audio
// setup, the input-mute choice, the window position and the plug-in's state carry over. The state
// is kept there on quitting, a few seconds after each change while the app runs, and when the
// system or the terminal ends the app (SIGTERM, SIGHUP, SIGINT).

#include "QuitSignals.h"
#include "StandaloneSettings.h"
#include "StandaloneWindow.h"

#include <memory>

namespace
{

class StandaloneApp : public juce::JUCEApplication
{
public:
    StandaloneApp() { appProperties.setStorageParameters(standaloneSettingsOptions(getApplicationName())); }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8(JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        useDisplayRateFallback();
        mainWindow = std::make_unique<StandaloneWindow>(getApplicationName(), appProperties.getUserSettings());
        mainWindow->setVisible(true);
        // Ended by a signal, the app quits as when asked to by the system.
        quitSignals = std::make_unique<QuitSignals>([this] { systemRequestedQuit(); });
    }

    // The framework repaints a window at its display's refresh rate, from a timer that runs as long
    // as the window is open. A display that tells no rate (a virtual or remote one: Xvfb, VNC) gets
    // 100 Hz from the framework, more than three times the wakes the editor can use (it changes
    // at most 30 times a second): such a display counts as 30 Hz here. A screen that tells its rate
    // keeps it.
    static void useDisplayRateFallback()
    {
        constexpr double fallbackRefreshRate = 30.0;
        auto& displays = const_cast<juce::Displays&>(juce::Desktop::getInstance().getDisplays());
        for (auto& display : displays.displays)
            if (!(display.verticalFrequencyHz.value_or(0.0) > 0.0))
                display.verticalFrequencyHz = fallbackRefreshRate;
    }

    void shutdown() override
    {
        // Also reached on a signal, which bypasses the close button: the sound played last is
        // kept all the same.
        if (mainWindow != nullptr)
            mainWindow->getPluginHolder().savePluginState();
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
        // Last: a signal while shutting down asks for nothing more than is being done.
        quitSignals = nullptr;
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->getPluginHolder().savePluginState();

        // Open dialogs and menus close first; the request comes back once they have.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay(100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<StandaloneWindow> mainWindow;
    std::unique_ptr<QuitSignals> quitSignals;
};

} // namespace

// The plug-in client's entry point asks for the app through this function.
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new StandaloneApp();
}
