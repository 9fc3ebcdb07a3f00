#include "SustainWall.h"
