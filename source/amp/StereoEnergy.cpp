#include "StereoEnergy.h"
