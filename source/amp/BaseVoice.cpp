#include "BaseVoice.h"
