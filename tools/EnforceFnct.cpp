// The procedures of EnforceFnct are defined inline in its header, so that the
// road set-up uses them without linking the tools library. This unit checks
// that the header stands on its own.
#include "tools/EnforceFnct.h"
