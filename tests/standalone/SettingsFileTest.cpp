// The standalone app's settings file is never left half-written or mixed: processes saving it with
// the app's own options (SettingsWriter.h) are killed with SIGKILL at moments spread over their
// saves, one at a time and two at once (two apps ended together, saving the same file), and after
// every kill the file reads back, as the app reads it, with one whole value of one save in it.

#include "SettingsWriter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

pid_t startWriter(const juce::File& folder, int writer)
{
    const auto program = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    const auto folderPath = folder.getFullPathName();
    const auto writerText = juce::String(writer);
    std::vector<char*> arguments{ const_cast<char*>(program.toRawUTF8()),
                                  const_cast<char*>(settingsWriterArgument),
                                  const_cast<char*>(folderPath.toRawUTF8()),
                                  const_cast<char*>(writerText.toRawUTF8()), nullptr };
    pid_t pid = 0;
    if (posix_spawn(&pid, program.toRawUTF8(), nullptr, nullptr, arguments.data(), environ) != 0)
        return -1;
    return pid;
}

// What the app would read back: the value, empty when the file does not parse.
juce::String readBack(const juce::File& folder)
{
    juce::PropertiesFile settings(settingsOptionsIn(folder));
    return settings.getValue(settingsKey);
}

// The temporary files that kills left behind, each a save cut short; removed.
int removeCutShortSaves(const juce::File& folder, const juce::File& settingsFile)
{
    int count = 0;
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false))
        if (file != settingsFile)
        {
            ++count;
            file.deleteFile();
        }
    return count;
}

TEST(SettingsFile, KilledWhileSavingLeavesOneWholeSave)
{
    juce::TemporaryFile temporary;
    const auto folder = temporary.getFile();
    ASSERT_TRUE(folder.createDirectory());
    const auto settingsFile = settingsOptionsIn(folder).getDefaultFile();
    ASSERT_EQ(settingsFile.getFileName(), "ORX640.settings");

    // A file from an earlier run to begin with.
    {
        juce::PropertiesFile settings(settingsOptionsIn(folder));
        settings.setValue(settingsKey, settingsPayload(9, 0));
        ASSERT_TRUE(settings.save());
    }

    struct Round
    {
        int writers;
        int killAfterMilliseconds;
    };
    std::vector<Round> rounds;
    for (int writers : { 1, 2 })
        for (int milliseconds = 20; milliseconds <= 200; milliseconds += 15)
            rounds.push_back({ writers, milliseconds });

    int cutShort = 0;
    for (const auto& round : rounds)
    {
        std::vector<pid_t> writers;
        for (int w = 0; w < round.writers; ++w)
            writers.push_back(startWriter(folder, w));
        juce::Thread::sleep(round.killAfterMilliseconds);
        for (const auto pid : writers)
            ASSERT_GT(pid, 0);
        for (const auto pid : writers)
            kill(pid, SIGKILL);
        for (const auto pid : writers)
        {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFSIGNALED(status)) << "a writer stopped by itself";
        }

        const auto value = readBack(folder);
        EXPECT_TRUE(isWholePayload(value))
            << round.writers << " writer(s) killed after " << round.killAfterMilliseconds
            << " ms left a settings file that is not one whole save (" << value.length()
            << " characters: " << value.substring(0, 24) << "...)";
        cutShort += removeCutShortSaves(folder, settingsFile);
    }

    // The kills did land in the middle of saves, not only between them.
    EXPECT_GT(cutShort, 0) << "no kill cut a save short: the test did not try what it is about";
    std::printf("%d saves cut short in %d rounds of kills\n", cutShort, static_cast<int>(rounds.size()));
}

} // namespace
