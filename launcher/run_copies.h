// Copies of the launcher that the application starts from inside its run
// (a worker, a restart): each is recognised as the parent's child, runs
// from the same run directory and holds its marker.
#pragma once

#include <cstdint>

// Parent role, once its own child (`child_id`) has ended: waits until no
// other process of the run holds the marker, and until no copy that the
// child or its descendants started is still starting up without holding it
// yet (for at most kCopyStartMs per copy: one started with an environment
// of its own is a run of its own, not waited for longer). Returns at once
// after a console event, whose clean-up goes ahead as it always does, and
// when the run has no directory to remove (a later kept start).
void wait_for_run_copies(uint32_t child_id);
