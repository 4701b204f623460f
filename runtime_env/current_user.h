// The user this process runs as, read from its token through NTDLL, which
// every process has: no library is loaded for it (known_folder.h says why
// that matters), and the folders of the user and the descriptor of the
// run's directories name the same user.
#pragma once

#include <windows.h>

#include <cstddef>

// A SID as text: "S-1-5-21-" and up to 15 parts of 10 digits.
constexpr size_t kSidTextCapacity = 192;

// The token's user: a TOKEN_USER with room for the largest SID.
struct CurrentUser {
    alignas(8) unsigned char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
};

// Reads the user into `out`; false when the token cannot be read.
bool read_current_user(CurrentUser& out);

// The SID of a user read by read_current_user, valid while `user` is.
PSID user_sid(CurrentUser& user);

// Writes the SID of the user this process runs as, as text ("S-1-5-..."),
// into `out` (kSidTextCapacity units); false when it cannot be read.
bool current_user_sid_text(wchar_t* out);
