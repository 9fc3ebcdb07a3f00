/*
 * Stores the framework-stages choice and passes it straight on to the energy network and the
 * shapers, which apply it to every processor.
 */
#include "FrameworkStages.h"

#include "amp/HybridEnergy.h"
#include "amp/VectorMath.h"

#include <atomic>

namespace orx
{
namespace
{
std::atomic<bool> chosen { false };
}

void useFrameworkStages(bool shouldUse) noexcept
{
    chosen.store(shouldUse);
    amp::HybridEnergy::useLibraryFunctionsInNetwork(shouldUse);
    amp::vectormath::useExpLogShapers(shouldUse);
}

bool frameworkStagesChosen() noexcept
{
    return chosen.load();
}

} // namespace orx
