// The stub's start records as a harness writes them (the launcher's own
// code reads them through launcher/start_command.h, read-only).
#pragma once

#include <cstdint>

wchar_t* writable_start_command();
