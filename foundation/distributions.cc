// Bodies follow.
#include "foundation/distributions.h"
