// The functions of USER32 and GDI32 that the launcher's windows use, found
// on first use on the thread that makes the windows: imported, USER32
// would be loaded at every start of either process, and under Wine it
// alone costs about as much as starting an empty process.
#pragma once

#include <windows.h>

struct WindowLibrary {
    decltype(&RegisterClassExW) register_class;
    decltype(&CreateWindowExW) create_window;
    decltype(&DestroyWindow) destroy_window;
    decltype(&DefWindowProcW) default_window_procedure;
    decltype(&PeekMessageW) peek_message;
    decltype(&DispatchMessageW) dispatch_message;
    decltype(&MsgWaitForMultipleObjects) wait_for_messages;
    decltype(&ShowWindow) show_window;
    decltype(&UpdateWindow) update_window;
    decltype(&InvalidateRect) invalidate;
    decltype(&BeginPaint) begin_paint;
    decltype(&EndPaint) end_paint;
    decltype(&FillRect) fill_rect;
    decltype(&FrameRect) frame_rect;
    decltype(&DrawTextW) draw_text;
    decltype(&DrawIconEx) draw_icon;
    decltype(&LoadImageW) load_image;
    decltype(&GetSystemMetrics) system_metrics;
    decltype(&GetSysColorBrush) color_brush;
    decltype(&AdjustWindowRectEx) adjust_window_rect;
    // GDI32
    decltype(&SetDIBitsToDevice) draw_bits;
    decltype(&GetStockObject) stock_object;
    decltype(&SelectObject) select_object;
    decltype(&SetBkMode) set_background_mode;
};

// The functions, loaded from the system directory; null when any of them
// cannot be had. Loads once; the window thread alone calls it.
const WindowLibrary* load_window_library();

// Registers a window class of this executable: `name`, its procedure and
// its icon (null for none). False when it cannot be registered.
bool register_window_class(const WindowLibrary& library, const wchar_t* name, WNDPROC procedure, HICON icon);
