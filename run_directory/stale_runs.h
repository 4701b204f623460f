// Removing what earlier runs left in this run's temporary folder when their
// processes are gone (killed, crashed, or ended by a failure).
#pragma once

// Parent role, once the run directory's name is known: removes stale run
// directories (and markers left without one) beside it. Only names of the
// run directory's own pattern count, only with a marker that no process
// holds; a directory without a marker is left alone. Bounded in the names
// it looks at, the runs it removes and the time it takes.
void sweep_stale_runs();
