#include "ORXEditor.h"
