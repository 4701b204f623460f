// Removing the run directory tree: plain Win32 calls on extended-length
// paths, so that no MAX_PATH limit applies and no shell helper with limits
// of its own is involved.
#pragma once

#include <cstddef>

// Deletes the directory `directory` (a full path) and everything below it
// that really lies below it. Links (symbolic links, junctions) inside are
// removed as links, their targets left alone; an entry whose final path
// lies elsewhere although the system does not show it as a link is left
// in place, and so then is the directory. Read-only files are made
// writable first. Errors are not reported: what cannot be removed stays,
// and the caller tests whether the directory is gone.
// With `name_on_volume`, the directory itself must have that name on its
// volume (the sweep's check that it is not the target of a link).
// With `helpers`, that many threads more (at most kMaxRemovalHelpers) check
// and delete the files of each listing while the calling thread goes on with
// its folders (and then takes what they have left); they are
// started here and ended before it returns, so never pass any on a thread
// that may run while another holds the loader's lock (the console
// handler's).
void remove_directory_tree(const wchar_t* directory, const wchar_t* name_on_volume = nullptr, unsigned helpers = 0);

constexpr unsigned kMaxRemovalHelpers = 3;

// Helpers worth starting: one fewer than the processors this process may
// use, at most kMaxRemovalHelpers.
unsigned removal_helper_count();

// remove_directory_tree, tried again for a while as long as the directory
// stays (a scanner or an ending process may hold a file for a moment).
// True once the directory is gone.
bool remove_directory_tree_patiently(const wchar_t* directory, unsigned helpers = 0);
