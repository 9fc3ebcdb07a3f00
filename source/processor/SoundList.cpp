/*
 * Builds the list of sounds: the factory voices, then each file in the followed folder whose bytes
 * parse as an "ORX640" state. refresh() copies the folder and the cache of files already judged
 * under the mutex, reads new or changed files without holding it, then takes the mutex again to
 * publish the new list, the skip reasons and the cache. It raises the version only when something
 * visible changed. Every accessor copies its result under the same mutex, so a reader never sees a
 * list half-built.
 */
#include "SoundList.h"

#include "ParameterTable.h"
#include "SavedState.h"

#include <algorithm>

namespace
{
const char* const folderPath = "Maltrec Labs/ORX640";
const char* const stateType = "ORX640";
// A sound file with a user cabinet is at most some megabytes; anything far larger is not one.
constexpr juce::int64 largestSoundFile = 256 * 1024 * 1024;
} // namespace

juce::File SoundList::defaultFolder()
{
    return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getChildFile(folderPath);
}

// The factory voices are present from construction, so a list that has never been refreshed still
// offers them.
SoundList::SoundList(juce::File folderToFollow) : folder(std::move(folderToFollow))
{
    for (int v = 0; v < numFactoryVoices; ++v)
        list.push_back({ orx::voiceNames[static_cast<std::size_t>(v)], {}, v });
}

juce::File SoundList::getFolder() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return folder;
}

void SoundList::setFolder(const juce::File& newFolder)
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        folder = newFolder;
        // Emptying the cache makes the next refresh read every file of the new folder instead of
        // trusting earlier verdicts.
        seen.clear();
    }
    refresh();
}

bool SoundList::isSound(const juce::MemoryBlock& bytes, juce::String& why)
{
    if (bytes.getSize() == 0)
    {
        why = "the file is empty";
        return false;
    }
    // Checked before parsing, since the size is then passed on as an int.
    if (bytes.getSize() > static_cast<std::size_t>(largestSoundFile))
    {
        why = "the file is too large to be a sound";
        return false;
    }
    const auto xml = orx::savedstate::parse(bytes.getData(), static_cast<int>(bytes.getSize()));
    // readParameters is called only to check that the tree is valid; the converted tree is
    // discarded.
    if (xml == nullptr || !xml->hasTagName(stateType) ||
        !orx::savedstate::readParameters(*xml, juce::Identifier(stateType)).isValid())
    {
        why = "not an ORX640 sound, or damaged";
        return false;
    }
    return true;
}

bool SoundList::refresh()
{
    const auto folderNow = getFolder();

    // The folder's sound files in name order, as the user reads them.
    juce::Array<juce::File> files;
    if (folderNow.isDirectory())
        files = folderNow.findChildFiles(juce::File::findFiles, false, juce::String("*") + extension,
                                         juce::File::FollowSymlinks::no);
    std::sort(files.begin(), files.end(), [](const juce::File& a, const juce::File& b) {
        // compareNatural puts "Lead 2" before "Lead 10"; when it calls two names equal, the plain
        // comparison breaks the tie, so the order never depends on the order the file system lists
        // them in.
        const int byName = a.getFileName().compareNatural(b.getFileName());
        return byName != 0 ? byName < 0 : a.getFileName() < b.getFileName();
    });

    // Files that are new or changed are read (outside the lock: reading may take a while).
    std::map<juce::String, Seen> known;
    {
        const std::lock_guard<std::mutex> guard(lock);
        known = seen;
    }
    std::map<juce::String, Seen> nowSeen;
    for (const auto& file : files)
    {
        Seen s;
        s.modified = file.getLastModificationTime();
        s.size = file.getSize();
        const auto previous = known.find(file.getFullPathName());
        // A file whose modification time and size both match the cache keeps its earlier verdict
        // without being read again.
        if (previous != known.end() && previous->second.modified == s.modified && previous->second.size == s.size)
        {
            nowSeen[file.getFullPathName()] = previous->second;
            continue;
        }
        juce::MemoryBlock bytes;
        // The size on disk is checked before loading, so an oversized file is never read into
        // memory.
        if (s.size > largestSoundFile)
            s.why = "the file is too large to be a sound";
        else if (!file.loadFileAsData(bytes))
            s.why = "the file cannot be read";
        else
            s.isSound = isSound(bytes, s.why);
        nowSeen[file.getFullPathName()] = s;
    }

    std::vector<Entry> newList;
    juce::StringArray newSkipped;
    for (int v = 0; v < numFactoryVoices; ++v)
        newList.push_back({ orx::voiceNames[static_cast<std::size_t>(v)], {}, v });
    for (const auto& file : files)
    {
        const auto& s = nowSeen[file.getFullPathName()];
        if (s.isSound)
            newList.push_back({ file.getFileNameWithoutExtension(), file, -1 });
        else
            newSkipped.add("Skipped \"" + file.getFileName() + "\": " + s.why);
    }

    const std::lock_guard<std::mutex> guard(lock);
    // If setFolder ran while files were being read, this result belongs to the old folder and is
    // dropped; the refresh inside setFolder publishes the new one.
    if (folder != folderNow)
        return false; // followed another folder meanwhile; that refresh counts
    // The cache is stored even when nothing visible changed, so unchanged files are not read again
    // next time.
    seen = std::move(nowSeen);
    const auto sameList = newList.size() == list.size() &&
                          std::equal(newList.begin(), newList.end(), list.begin(), [](const Entry& a, const Entry& b) {
                              return a.name == b.name && a.file == b.file && a.factoryVoice == b.factoryVoice;
                          });
    if (sameList && newSkipped == skipped)
        return false;
    list = std::move(newList);
    skipped = newSkipped;
    ++version;
    return true;
}

std::vector<SoundList::Entry> SoundList::entries() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return list;
}

int SoundList::size() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return static_cast<int>(list.size());
}

bool SoundList::entry(int index, Entry& result) const
{
    const std::lock_guard<std::mutex> guard(lock);
    if (index < 0 || index >= static_cast<int>(list.size()))
        return false;
    result = list[static_cast<std::size_t>(index)];
    return true;
}

int SoundList::indexOf(const juce::File& file) const
{
    const std::lock_guard<std::mutex> guard(lock);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].factoryVoice < 0 && list[i].file == file)
            return static_cast<int>(i);
    return -1;
}

juce::StringArray SoundList::problems() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return skipped;
}

int SoundList::getVersion() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return version;
}
