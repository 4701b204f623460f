#include "launcher/window_library.h"

#include "base/system_library.h"

namespace {
const wchar_t kUser[] = L"user32.dll";
const wchar_t kGdi[] = L"gdi32.dll";

WindowLibrary library;
bool loaded;

template <typename Function>
bool find(Function& slot, const wchar_t* module, const char* name)
{
    slot = system_function<Function>(module, name);
    return slot != nullptr;
}
}  // namespace

bool register_window_class(const WindowLibrary& functions, const wchar_t* name, WNDPROC procedure, HICON icon)
{
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hIcon = icon;
    window_class.lpszClassName = name;
    return functions.register_class(&window_class) != 0;
}

const WindowLibrary* load_window_library()
{
    if (loaded)
        return &library;
    WindowLibrary& l = library;
    loaded = find(l.register_class, kUser, "RegisterClassExW") && find(l.create_window, kUser, "CreateWindowExW") &&
             find(l.destroy_window, kUser, "DestroyWindow") &&
             find(l.default_window_procedure, kUser, "DefWindowProcW") && find(l.peek_message, kUser, "PeekMessageW") &&
             find(l.dispatch_message, kUser, "DispatchMessageW") &&
             find(l.wait_for_messages, kUser, "MsgWaitForMultipleObjects") &&
             find(l.show_window, kUser, "ShowWindow") && find(l.update_window, kUser, "UpdateWindow") &&
             find(l.invalidate, kUser, "InvalidateRect") &&
             find(l.begin_paint, kUser, "BeginPaint") && find(l.end_paint, kUser, "EndPaint") &&
             find(l.fill_rect, kUser, "FillRect") && find(l.frame_rect, kUser, "FrameRect") &&
             find(l.draw_text, kUser, "DrawTextW") && find(l.draw_icon, kUser, "DrawIconEx") &&
             find(l.load_image, kUser, "LoadImageW") && find(l.system_metrics, kUser, "GetSystemMetrics") &&
             find(l.color_brush, kUser, "GetSysColorBrush") &&
             find(l.adjust_window_rect, kUser, "AdjustWindowRectEx") &&
             find(l.draw_bits, kGdi, "SetDIBitsToDevice") && find(l.stock_object, kGdi, "GetStockObject") &&
             find(l.select_object, kGdi, "SelectObject") && find(l.set_background_mode, kGdi, "SetBkMode");
    return loaded ? &library : nullptr;
}
