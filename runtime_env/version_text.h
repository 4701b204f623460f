#pragma once

// The version text of this build, the same as its version resource. The
// build that links the payload into the executable defines it beside the
// payload, from the one version setting.
extern "C" const wchar_t tarnwick_version_text[];
