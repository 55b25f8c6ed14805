#pragma once

// The process's own memory, as the allocator holds it.
namespace orvane::platform {

// Hands memory the process has freed back to the system. The allocator keeps freed memory for
// reuse; a long-running program that briefly needed a lot (a big file read and parsed, a big file
// encoded) calls this afterwards so that its resident size returns to what it still uses.
void returnFreeMemory();

} // namespace orvane::platform
