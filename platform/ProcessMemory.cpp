#include "ProcessMemory.h"

#include <malloc.h>

namespace orvane::platform {

void returnFreeMemory()
{
    // glibc gives back the free pages inside the heap too, not only its top.
    malloc_trim(0);
}

} // namespace orvane::platform
