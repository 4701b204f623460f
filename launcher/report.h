// The launcher's three ways of ending with a message. None returns.
//   fail_with_message:       text and newline on stdout, exit code 2
//   fail_with_system_error:  "text ([Error n] system text)" on stderr, exit code 2
//   fail_template_expansion: "Error, couldn't runtime expand spec '...'." on stderr, abort
#pragma once

#include <cstdint>

[[noreturn]] void fail_with_message(const char* text);
[[noreturn]] void fail_template_expansion(const wchar_t* template_text);
[[noreturn]] void fail_with_system_error(const char* text, uint32_t error);

// Makes abort() end the process silently with exit code 3 under every C
// runtime the launcher may meet: no text, no dialog, no error report.
void configure_abnormal_end();
