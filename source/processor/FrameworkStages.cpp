#include "FrameworkStages.h"

#include "amp/HybridEnergy.h"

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
}

bool frameworkStagesChosen() noexcept
{
    return chosen.load();
}

} // namespace orx
