// The processors this process may run on, as its affinity mask says: what
// the unpacking workers, the removal's helpers and the kept folder's check
// size their threads by.
#pragma once

// At least 1 (also when the mask cannot be read).
unsigned usable_processor_count();
