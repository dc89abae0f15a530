// The file module's two rooms: the numbered slots and the safe replacement
// of a whole file through them.
#pragma once
#include "frame/replacement.h"
#include "frame/slots.h"
