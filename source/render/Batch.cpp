/*
 * Renders a batch of inputs into one output folder, either one after another in this process or
 * several at once. The parallel path runs child processes of this same executable, each rendering
 * a single file. renderBatch makes the folder and plans the outputs, refusing clashes. It then
 * caps the job count at the item count and picks a path. The parallel loop polls the children's
 * pipes, collects each child's output into its item, reaps children whose pipes have closed, and
 * prints items in input order. A stop request is passed to the children and ends the batch with an
 * interrupted failure; otherwise both paths end in finish, which reports how many failed.
 */
#include "Batch.h"

#include "Failure.h"
#include "TerminalLine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

// Passed to posix_spawn, so each child gets this process's environment.
extern char** environ;

namespace render
{

namespace
{

// How often the batch's progress line is redrawn, at most.
constexpr int progressRedrawMilliseconds = 100;

void printError(const Failure& failure)
{
    std::fprintf(stderr, "%s\n", failure.message().toRawUTF8());
}

struct Item
{
    juce::File input;
    juce::File output;
    // Refused items stay in the list and pass through both loops, so they count as failures and
    // print in their place.
    std::optional<Failure> refused; // found before rendering: its output is another file's
    // What the render printed and how it ended, once done.
    bool done = false;
    int status = exitOk;
    juce::String out;
    juce::String err;
};

// The inputs with their outputs. Two inputs with one output name (take1.wav and take1.aif) would
// overwrite each other: the first keeps the name, the later is refused.
std::vector<Item> planBatch(const Options& options, audiofile::Container container)
{
    std::vector<Item> items;
    // Keyed by full path text. For example, take1.wav and take1.aif both map to take1 plus the
    // container's extension, and the later input is refused.
    std::map<juce::String, juce::File> claimed; // output path -> the input rendered into it
    for (const auto& input : options.inputs)
    {
        Item item;
        item.input = input;
        item.output = options.folder.getChildFile(input.getFileNameWithoutExtension() +
                                                  audiofile::containerExtension(container));
        if (const auto earlier = claimed.find(item.output.getFullPathName()); earlier != claimed.end())
            item.refused = fileFailure(displayPath(input), "its output " + displayPath(item.output) +
                                                               " would replace the render of " +
                                                               displayPath(earlier->second));
        else
            claimed.emplace(item.output.getFullPathName(), input);
        // Added whether refused or not, so items keep the inputs' order.
        items.push_back(item);
    }
    return items;
}

void makeFolder(const juce::File& folder)
{
    if (folder.existsAsFile())
        throw fileFailure(displayPath(folder), "is a file, not a folder");
    if (!folder.isDirectory())
    {
        const auto made = folder.createDirectory();
        if (made.failed())
            throw fileFailure(displayPath(folder),
                              "cannot create the folder (" + made.getErrorMessage() + ")");
    }
}

int finish(const std::vector<Item>& items, int failed)
{
    // Flushes the per-file lines first, so the summary error follows them.
    std::fflush(stdout);
    if (failed == 0)
        return exitOk;
    // For example, 2 failures among 5 files print "2 of 5 files could not be rendered" and return
    // exitFileFailed.
    printError(fileFailure("--out-dir", juce::String(failed) + " of " +
                                            juce::String(static_cast<int>(items.size())) +
                                            " files could not be rendered"));
    return exitFileFailed;
}

//==============================================================================
// One file after another, in this process.
int renderInTurn(std::vector<Item>& items, const Options& options, RenderSettings settings)
{
    int failed = 0;
    const int total = static_cast<int>(items.size());
    for (int i = 0; i < total; ++i)
    {
        auto& item = items[static_cast<std::size_t>(i)];
        try
        {
            // Throwing the stored failure sends a refused item through the same catch as a render
            // that failed.
            if (item.refused)
                throw *item.refused;
            // The third of ten files is labelled "[3/10] ".
            settings.progressLabel = "[" + juce::String(i + 1) + "/" + juce::String(total) + "] ";
            const auto result = renderFile(item.input, item.output, settings);
            if (!options.quiet)
                std::printf("%s\n", summaryLine(result).toRawUTF8());
        }
        catch (const Failure& failure)
        {
            // An interruption is not counted as a failure; it ends the batch at once, and later
            // files are not rendered.
            if (failure.status == exitInterrupted)
                throw;
            printError(failure);
            std::fflush(stderr);
            ++failed;
        }
        std::fflush(stdout);
    }
    return finish(items, failed);
}

//==============================================================================
// Several at once, each in a child process.

const char* channelWord(ChannelChoice channel)
{
    switch (channel)
    {
    case ChannelChoice::second:
        return "second";
    case ChannelChoice::mix:
        return "mix";
    case ChannelChoice::first:
        break;
    }
    // ChannelChoice::first, and any value the switch does not name, give "first".
    return "first";
}

// The command line of a single render of `item` with the batch's sound and format.
std::vector<std::string> singleRenderCommand(const Options& options, const RenderSettings& settings,
                                             const Item& item)
{
    // The child runs this same executable, found by the path of the running binary.
    std::vector<std::string> command{
        juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString()
    };
    const auto add = [&](const juce::String& text) { command.push_back(text.toStdString()); };
    if (options.quiet)
        add("--quiet");
    if (options.sound.voice.isNotEmpty())
        add("--voice"), add(options.sound.voice);
    if (options.sound.soundFile.isNotEmpty())
        add("--sound"), add(options.sound.soundFile);
    if (options.sound.impulseFile.isNotEmpty())
        add("--ir"), add(options.sound.impulseFile);
    for (const auto& setting : options.sound.settings)
        add("--set"), add(setting);
    // Channel, bits and format come from the batch's settings, so every child writes the same
    // format.
    add("--channel"), add(channelWord(settings.channel));
    add("--bits"), add(juce::String(settings.bitsPerSample));
    add("--format"), add(settings.container == audiofile::Container::flac ? "flac" : "wav");
    // Ends the options, so an input or output path that begins with a dash is read as a file.
    add("--");
    add(item.input.getFullPathName());
    add(item.output.getFullPathName());
    return command;
}

struct Child
{
    std::size_t item = 0;
    pid_t pid = -1;
    int outPipe = -1;
    int errPipe = -1;
    std::string out;
    std::string err;
};

// Starts a child with its standard output and error on pipes of their own.
std::optional<Child> startChild(const std::vector<std::string>& command, std::size_t item)
{
    int out[2] = { -1, -1 };
    int err[2] = { -1, -1 };
    // O_CLOEXEC keeps these pipes out of other children, so each pipe reaches end of file only
    // when its own child closes it. The dup2 actions give the child its stdout and stderr without
    // that flag.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    if (::pipe2(err, O_CLOEXEC) != 0)
    {
        ::close(out[0]), ::close(out[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

    std::vector<char*> argv;
    for (const auto& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    Child child;
    child.item = item;
    // posix_spawn returns its error number instead of setting errno; any nonzero value means no
    // child.
    const int started = ::posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (started != 0)
    {
        ::close(out[0]), ::close(err[0]);
        return std::nullopt;
    }
    child.outPipe = out[0];
    child.errPipe = err[0];
    return child;
}

// Reads what is there; closes the pipe at its end.
void drain(int& fd, std::string& into)
{
    char buffer[4096];
    // One read per call, of at most 4096 bytes; the poll loop calls again while data remains.
    const auto got = ::read(fd, buffer, sizeof(buffer));
    if (got > 0)
        into.append(buffer, static_cast<std::size_t>(got));
    else if (got == 0 || (errno != EINTR && errno != EAGAIN))
    {
        ::close(fd);
        fd = -1;
    }
}

// The batch's progress: how many files are done of how many, and which are rendering.
class BatchProgress
{
public:
    explicit BatchProgress(bool shown) : line(shown) {}

    void show(int done, int total, const std::vector<Child>& running, const std::vector<Item>& items)
    {
        if (!line.isShown())
            return;
        juce::String text;
        text << done << " of " << total << " done";
        if (!running.empty())
        {
            juce::StringArray names;
            for (const auto& child : running)
                names.add(items[child.item].input.getFileName());
            text << ", rendering " << names.joinIntoString(", ");
        }
        line.draw(text);
    }

    void clear() { line.clear(); }

private:
    TerminalLine line;
};

int renderAtOnce(std::vector<Item>& items, const Options& options, const RenderSettings& settings, int jobs)
{
    const int total = static_cast<int>(items.size());
    std::vector<Child> running;
    std::size_t next = 0;    // the next item to start
    std::size_t printed = 0; // items before this one have been printed
    int done = 0;
    int failed = 0;
    bool stopping = false;
    bool interrupted = false;
    BatchProgress progress(settings.showProgress);

    // Prints finished items in the order given, as far as the first still running.
    const auto printInOrder = [&]
    {
        // Tracks whether the progress line has been cleared, so it is cleared once, before the
        // first text printed in this pass.
        bool cleared = false;
        for (; printed < items.size() && items[printed].done; ++printed)
        {
            auto& item = items[printed];
            // Interrupted items print nothing, but printed still moves past them.
            if (item.status == exitInterrupted)
                continue;
            if (!cleared)
                progress.clear(), cleared = true;
            std::fputs(item.out.toRawUTF8(), stdout);
            std::fflush(stdout);
            std::fputs(item.err.toRawUTF8(), stderr);
            std::fflush(stderr);
        }
    };

    while (true)
    {
        // Checked until the first request: then each running child gets SIGINT, no new child
        // starts, and the loop runs on until every child is reaped.
        if (!stopping && isStopRequested())
        {
            stopping = true;
            interrupted = true;
            for (const auto& child : running)
                ::kill(child.pid, SIGINT);
        }

        // Refills up to jobs children. Refused items and children that fail to start finish at
        // once as failures without taking a slot.
        while (!stopping && static_cast<int>(running.size()) < jobs && next < items.size())
        {
            auto& item = items[next];
            if (item.refused)
            {
                item.done = true;
                item.status = exitFileFailed;
                item.err = item.refused->message() + "\n";
                ++failed, ++done, ++next;
                continue;
            }
            auto child = startChild(singleRenderCommand(options, settings, item), next);
            if (!child)
            {
                item.done = true;
                item.status = exitFileFailed;
                item.err =
                    fileFailure(displayPath(item.input), "could not start a render for it").message() + "\n";
                ++failed, ++done, ++next;
                continue;
            }
            running.push_back(std::move(*child));
            ++next;
        }
        printInOrder();
        // Only when no child runs: every item has started and been reaped, or a stop left nothing
        // running.
        if (running.empty())
            break;
        progress.show(done, total, running, items);

        std::vector<pollfd> watched;
        for (const auto& child : running)
        {
            if (child.outPipe >= 0)
                watched.push_back({ child.outPipe, POLLIN, 0 });
            if (child.errPipe >= 0)
                watched.push_back({ child.errPipe, POLLIN, 0 });
        }
        // Waits at most 100 ms, so the progress line is redrawn and stop requests are seen even
        // while children print nothing. revents stay 0 for entries poll does not report.
        if (!watched.empty())
            ::poll(watched.data(), watched.size(), progressRedrawMilliseconds);

        for (auto& child : running)
        {
            // Each child checks every reported entry by descriptor; a pipe closed by drain is -1
            // and no longer matches.
            for (const auto& w : watched)
                if (w.revents != 0)
                {
                    if (w.fd == child.outPipe)
                        drain(child.outPipe, child.out);
                    else if (w.fd == child.errPipe)
                        drain(child.errPipe, child.err);
                }
        }

        // A child whose pipes are both closed has ended, or is about to.
        for (auto it = running.begin(); it != running.end();)
        {
            if (it->outPipe >= 0 || it->errPipe >= 0)
            {
                ++it;
                continue;
            }
            int waitStatus = 0;
            // Blocks until this child is reaped, retrying when a signal interrupts the wait.
            while (::waitpid(it->pid, &waitStatus, 0) < 0 && errno == EINTR)
            {
            }
            auto& item = items[it->item];
            item.done = true;
            item.out = juce::String::fromUTF8(it->out.data(), static_cast<int>(it->out.size()));
            item.err = juce::String::fromUTF8(it->err.data(), static_cast<int>(it->err.size()));
            // The child's own exit code becomes the status, so a child that exits with
            // exitInterrupted counts as interrupted, not failed.
            if (WIFEXITED(waitStatus))
                item.status = WEXITSTATUS(waitStatus);
            else if (stopping && WTERMSIG(waitStatus) == SIGINT)
                item.status = exitInterrupted; // stopped before it could catch the signal
            else
            {
                item.status = exitFileFailed;
                item.err = fileFailure(displayPath(item.input), "its render stopped unexpectedly (signal " +
                                                                    juce::String(WTERMSIG(waitStatus)) + ")")
                               .message() +
                           "\n";
            }
            // Interrupted items are not failures, but they make the batch end as interrupted.
            if (item.status == exitInterrupted)
                interrupted = true;
            else if (item.status != exitOk)
                ++failed;
            ++done;
            it = running.erase(it);
        }
    }
    progress.clear();

    // Thrown only after every child has been reaped and its output printed.
    if (interrupted)
    {
        std::fflush(stdout);
        throw Failure{ "--out-dir",
                       "interrupted; the files finished before are kept, nothing else was written",
                       exitInterrupted };
    }
    return finish(items, failed);
}

} // namespace

int renderBatch(const Options& options, const RenderSettings& settings, int jobs)
{
    makeFolder(options.folder);
    auto items = planBatch(options, settings.container);
    // With 8 jobs and 3 files, at most 3 children run; one file or one job renders in this
    // process.
    jobs = std::min(jobs, static_cast<int>(items.size()));
    if (jobs <= 1)
        return renderInTurn(items, options, settings);
    return renderAtOnce(items, options, settings, jobs);
}

} // namespace render
