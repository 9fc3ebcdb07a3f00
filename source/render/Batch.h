#pragma once

#include "CommandLine.h"
#include "RenderJob.h"

// Rendering several files into one folder (--out-dir), one at a time or several at once.
//
// Several at once, each file is rendered by a child orx640-render of its own, with the very
// command line of a single render: every output is exactly what rendering that file alone gives,
// whatever runs beside it. Summaries and errors are printed in the order the files were given.
// On Ctrl-C (or SIGTERM) every running render is stopped, removes its unfinished file, and the
// batch ends with the interrupted status; files finished before are kept.
namespace render
{

// Renders options.inputs into options.folder with `settings`; returns the exit status.
int renderBatch(const Options& options, const RenderSettings& settings, int jobs);

} // namespace render
