// What a long start shows, chosen when the executable is packed
// ("tarnwick-pack exe --progress-window, --no-progress-window,
// --progress-line, --splash"). The stub defines the record 0 (nothing
// shown); the packer writes it.
#pragma once

#include <cstdint>

// Bits of tarnwick_progress_options.
// The GUI launcher shows a progress window once a start has gone on for a
// second without the application having begun.
constexpr uint32_t kShowProgressWindow = 1;
// The console launcher writes a progress line to standard error while it
// unpacks, when that is a console.
constexpr uint32_t kShowProgressLine = 2;

// The splash image the progress window shows, when the packer was given
// one: a bitmap resource (RT_BITMAP) of this id, a 32-bit bottom-up DIB
// (BITMAPINFOHEADER, BI_RGB, opaque) of at most kMaxSplashWidth by
// kMaxSplashHeight pixels.
constexpr uint16_t kSplashResourceId = 1;
constexpr uint32_t kMaxSplashWidth = 640;
constexpr uint32_t kMaxSplashHeight = 480;

extern "C" const uint32_t tarnwick_progress_options;
