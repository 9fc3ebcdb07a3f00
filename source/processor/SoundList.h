#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>
#include <vector>

// The sounds a guitarist steps through, with the editor's buttons or a program change: the four
// factory voices first, then the sound files ("*.orx640") in the sound folder, in name order.
//
// The list follows the folder: refresh() reads the folder again and reads only files that are new
// or changed since. A file that is not a sound (damaged, cut short, from another product) is left
// out of the list, and the reason is kept for the editor's status line. A folder that does not
// exist or cannot be read gives the four factory voices. Any thread but the audio thread.
class SoundList
{
public:
    struct Entry
    {
        juce::String name;   // the voice's name, or the file's name without ".orx640"
        juce::File file;     // none for a factory voice
        int factoryVoice;    // 0 to 3, or -1 for a sound file
    };

    static constexpr int numFactoryVoices = 4;
    static constexpr const char* extension = ".orx640";

    // The folder the editor saves sound files in: "Maltrec Labs/ORX640" in the user's documents.
    static juce::File defaultFolder();

    explicit SoundList(juce::File folder = defaultFolder());

    juce::File getFolder() const;
    // Follows another folder from now on (refreshes at once).
    void setFolder(const juce::File& newFolder);

    // Reads the folder again; true when the list changed.
    bool refresh();

    std::vector<Entry> entries() const;
    int size() const;
    // Entry `index`; false when there is none.
    bool entry(int index, Entry& result) const;
    // The index of the entry for `file`, or -1.
    int indexOf(const juce::File& file) const;

    // The files left out at the latest refresh, each with why: "Skipped \"Name.orx640\": ...".
    juce::StringArray problems() const;
    // Changes whenever the list or its problems change.
    int getVersion() const;

    // True when `bytes` can be loaded as a sound (a state of this product); else false and why.
    static bool isSound(const juce::MemoryBlock& bytes, juce::String& why);

private:
    struct Seen
    {
        juce::Time modified;
        juce::int64 size = 0;
        bool isSound = false;
        juce::String why;
    };

    mutable std::mutex lock;
    juce::File folder;
    std::vector<Entry> list;
    juce::StringArray skipped;
    std::map<juce::String, Seen> seen; // by full path
    int version = 0;
};
