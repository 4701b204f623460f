// The program's name as its version block gives it (the product name that
// the packer writes there), for what the launcher shows of itself.
#pragma once

#include <cstddef>

// Writes the version block's ProductName to `out` (capacity units). False
// when the executable has none, or it does not fit.
bool read_product_name(wchar_t* out, size_t capacity);
