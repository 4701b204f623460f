#include "launcher/kept_notice.h"

#include "base/system_library.h"
#include "runtime_env/kept_mode.h"

#include <windows.h>

namespace {
constexpr int kNoticeCapacity = 8192;
wchar_t notice[kNoticeCapacity];
}  // namespace

void show_kept_notice(const char* text)
{
    auto message_box = system_function<decltype(&MessageBoxW)>(L"user32.dll", "MessageBoxW");
    if (message_box == nullptr || MultiByteToWideChar(CP_ACP, 0, text, -1, notice, kNoticeCapacity) == 0)
        return;
    wchar_t title[kKeptDirectoryNameCapacity];
    kept_program_name(title, kKeptDirectoryNameCapacity);
    message_box(nullptr, notice, title, MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}
