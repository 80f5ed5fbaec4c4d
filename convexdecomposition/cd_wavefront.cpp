#include "cd_wavefront.h"
