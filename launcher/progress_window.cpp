#include "launcher/progress_window.h"

#include "base/trace.h"
#include "launcher/progress_options.h"
#include "launcher/start_signal.h"
#include "launcher/version_block.h"
#include "payload/unpack_progress.h"

#include <cwchar>

namespace {
// Set by the child as the application begins; null without a progress
// window.
HANDLE application_started;

const wchar_t kWindowClass[] = L"tarnwick-progress";
constexpr int kMargin = 14;
constexpr int kIconSize = 32;
constexpr int kGap = 10;
constexpr int kBarHeight = 14;
constexpr int kMinimumWidth = 380;
constexpr size_t kNameCapacity = 256;

// All of it belongs to the window thread.
const WindowLibrary* library;
wchar_t program_name[kNameCapacity];
HICON icon;
const BITMAPINFO* splash;  // in the executable's resources
const void* splash_pixels;
int client_width;
int client_height;

// The program's name: the version block's, else the executable's file name
// without ".exe".
void find_program_name()
{
    if (read_product_name(program_name, kNameCapacity))
        return;
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const wchar_t* start = path;
    for (DWORD i = 0; i < length && i < MAX_PATH; ++i) {
        if (path[i] == L'\\')
            start = path + i + 1;
    }
    wcsncpy(program_name, length > 0 && length < MAX_PATH ? start : L"", kNameCapacity - 1);
    program_name[kNameCapacity - 1] = L'\0';
    const size_t name_length = wcslen(program_name);
    if (name_length > 4 && _wcsicmp(program_name + name_length - 4, L".exe") == 0)
        program_name[name_length - 4] = L'\0';
}

// The splash bitmap as the packer writes it: a 32-bit bottom-up DIB of at
// most kMaxSplashWidth by kMaxSplashHeight pixels; anything else is not
// shown.
void find_splash()
{
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(kSplashResourceId), MAKEINTRESOURCEW(2));
    HGLOBAL loaded = resource != nullptr ? LoadResource(nullptr, resource) : nullptr;
    const auto* info = static_cast<const BITMAPINFO*>(loaded != nullptr ? LockResource(loaded) : nullptr);
    if (info == nullptr)
        return;
    const DWORD size = SizeofResource(nullptr, resource);
    const BITMAPINFOHEADER& header = info->bmiHeader;
    if (size < sizeof header || header.biSize != sizeof header || header.biBitCount != 32 ||
        header.biCompression != BI_RGB || header.biPlanes != 1 || header.biWidth <= 0 || header.biHeight <= 0 ||
        static_cast<uint32_t>(header.biWidth) > kMaxSplashWidth ||
        static_cast<uint32_t>(header.biHeight) > kMaxSplashHeight ||
        size - sizeof header < 4ull * header.biWidth * header.biHeight)
        return;
    splash = info;
    splash_pixels = reinterpret_cast<const unsigned char*>(info) + sizeof header;
}

void paint(HWND window)
{
    PAINTSTRUCT paint_info;
    HDC dc = library->begin_paint(window, &paint_info);
    if (dc == nullptr)
        return;
    RECT whole{0, 0, client_width, client_height};
    library->fill_rect(dc, &whole, library->color_brush(COLOR_BTNFACE));
    int y = kMargin;
    if (splash != nullptr) {
        const int width = splash->bmiHeader.biWidth;
        const int height = splash->bmiHeader.biHeight;
        library->draw_bits(dc, (client_width - width) / 2, y, width, height, 0, 0, 0, height, splash_pixels, splash,
                           DIB_RGB_COLORS);
        y += height + kMargin;
    }
    if (icon != nullptr)
        library->draw_icon(dc, kMargin, y, icon, kIconSize, kIconSize, 0, nullptr, DI_NORMAL);
    const unsigned permille = unpack_progress_permille();
    wchar_t text[kNameCapacity + 32];
    swprintf(text, sizeof text / sizeof text[0], permille < 1000 ? L"Preparing %ls..." : L"Starting %ls...",
             program_name);
    RECT text_box{kMargin + kIconSize + kGap, y, client_width - kMargin, y + kIconSize};
    library->select_object(dc, library->stock_object(DEFAULT_GUI_FONT));
    library->set_background_mode(dc, TRANSPARENT);
    library->draw_text(dc, text, -1, &text_box, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    y += kIconSize + kGap;
    RECT bar{kMargin, y, client_width - kMargin, y + kBarHeight};
    library->frame_rect(dc, &bar, library->color_brush(COLOR_BTNSHADOW));
    RECT done{bar.left + 1, bar.top + 1,
              bar.left + 1 + static_cast<LONG>((bar.right - bar.left - 2) * static_cast<long long>(permille) / 1000),
              bar.bottom - 1};
    library->fill_rect(dc, &done, library->color_brush(COLOR_HIGHLIGHT));
    library->end_paint(window, &paint_info);
}

LRESULT CALLBACK progress_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_PAINT:
        paint(window);
        return 0;
    case WM_CLOSE:
        return 0;  // it goes when the application begins
    default:
        return library->default_window_procedure(window, message, wparam, lparam);
    }
}
}  // namespace

bool progress_window_wanted()
{
    return (tarnwick_progress_options & kShowProgressWindow) != 0;
}

void expect_application_start()
{
    if (progress_window_wanted())
        application_started = make_start_signal();
}

HANDLE application_start_event()
{
    return application_started;
}

bool progress_window_due(HANDLE run_over)
{
    return application_started != nullptr && WaitForSingleObject(application_started, 0) == WAIT_TIMEOUT &&
           WaitForSingleObject(run_over, 0) == WAIT_TIMEOUT;
}

HWND show_progress_window(const WindowLibrary& functions)
{
    library = &functions;
    find_program_name();
    find_splash();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    icon = static_cast<HICON>(
        library->load_image(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, kIconSize, kIconSize, LR_DEFAULTCOLOR));
    if (!register_window_class(*library, kWindowClass, progress_window_procedure, icon))
        return nullptr;
    const int splash_width = splash != nullptr ? splash->bmiHeader.biWidth : 0;
    client_width = splash_width + 2 * kMargin > kMinimumWidth ? splash_width + 2 * kMargin : kMinimumWidth;
    client_height = kMargin + (splash != nullptr ? splash->bmiHeader.biHeight + kMargin : 0) + kIconSize + kGap +
                    kBarHeight + kMargin;
    const DWORD style = WS_OVERLAPPED | WS_CAPTION;
    RECT frame{0, 0, client_width, client_height};
    library->adjust_window_rect(&frame, style, FALSE, 0);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    const int x = (library->system_metrics(SM_CXSCREEN) - width) / 2;
    const int y = (library->system_metrics(SM_CYSCREEN) - height) / 2;
    HWND window = library->create_window(0, kWindowClass, program_name, style, x, y, width, height, nullptr, nullptr,
                                         instance, nullptr);
    if (window == nullptr)
        return nullptr;
    library->show_window(window, SW_SHOWNOACTIVATE);
    library->update_window(window);
    trace(L"progress window shown");
    return window;
}
