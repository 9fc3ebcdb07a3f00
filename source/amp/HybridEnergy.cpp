#include "HybridEnergy.h"

// Implementation in progress.
