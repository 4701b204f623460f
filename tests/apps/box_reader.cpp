// Test driver for the message boxes of a GUI launcher that fails where
// nobody sees its streams: "box_reader TITLE" waits (up to 60 s) for a
// message box of that title, prints its text (UTF-8, one line), closes it
// with its OK button and returns 0; 1 when none came.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: box_reader TITLE\n");
        return 2;
    }
    HWND box = nullptr;
    for (int waited = 0; box == nullptr && waited < 60000; waited += 50) {
        // "#32770": the dialog class that message boxes are made of.
        box = FindWindowW(L"#32770", argv[1]);
        if (box == nullptr)
            Sleep(50);
    }
    if (box == nullptr)
        return 1;
    // 0xFFFF: the identifier of a message box's text.
    wchar_t text[4096] = L"";
    GetDlgItemTextW(box, 0xFFFF, text, 4096);
    char utf8[3 * 4096];
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
    printf("%s\n", utf8);
    fflush(stdout);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    return 0;
}
