#include "dictation/pipeline.h"
