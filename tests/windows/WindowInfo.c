/* Says how the program's drop window looks from the system's side, for the window test under
 * Wine, in UTF-8 on two lines:
 *   client=<w>x<h> origin=<x>,<y> topmost=<0|1> acceptfiles=<0|1> caption=<text>
 *   list=<the first line of its list box>
 * for the visible window of the class our forms have, with the client area's top-left corner
 * on the screen. Exits 1 when there is no such window. */
#include <windows.h>

#include <stdio.h>

static void PrintUtf8(const wchar_t* text) {
    char bytes[1024];
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, NULL, NULL);
    if (n > 0) fputs(bytes, stdout);
}

int main(void) {
    HWND window = FindWindowW(L"PelloriaForm", NULL);
    HWND list;
    RECT client;
    POINT origin = {0, 0};
    wchar_t text[256] = L"";
    LONG exStyle;
    if (window == NULL || !IsWindowVisible(window)) return 1;
    GetClientRect(window, &client);
    ClientToScreen(window, &origin);
    exStyle = GetWindowLongW(window, GWL_EXSTYLE);
    printf("client=%ldx%ld origin=%ld,%ld topmost=%d acceptfiles=%d caption=",
           client.right - client.left, client.bottom - client.top, origin.x, origin.y,
           (exStyle & WS_EX_TOPMOST) != 0, (exStyle & WS_EX_ACCEPTFILES) != 0);
    GetWindowTextW(window, text, 256);
    PrintUtf8(text);
    printf("\nlist=");
    text[0] = L'\0';
    list = FindWindowExW(window, NULL, L"LISTBOX", NULL);
    if (list != NULL && SendMessageW(list, LB_GETTEXTLEN, 0, 0) < 256)
        SendMessageW(list, LB_GETTEXT, 0, (LPARAM)text);
    PrintUtf8(text);
    printf("\n");
    return 0;
}
