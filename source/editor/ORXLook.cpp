#include "ORXLook.h"
