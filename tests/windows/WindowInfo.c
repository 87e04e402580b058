/* Says how the program's drop window looks from the system's side, for the window test under
 * Wine: "client=<w>x<h> origin=<x>,<y> topmost=<0|1> caption=<text>" for the visible window of
 * the class our forms have, with the client area's top-left corner on the screen. Exits 1
 * when there is no such window. */
#include <windows.h>

#include <stdio.h>

int main(void) {
    HWND window = FindWindowA("PelloriaForm", NULL);
    RECT client;
    POINT origin = {0, 0};
    char caption[256] = "";
    if (window == NULL || !IsWindowVisible(window)) return 1;
    GetClientRect(window, &client);
    ClientToScreen(window, &origin);
    GetWindowTextA(window, caption, sizeof caption);
    printf("client=%ldx%ld origin=%ld,%ld topmost=%d caption=%s\n", client.right - client.left,
           client.bottom - client.top, origin.x, origin.y,
           (GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, caption);
    return 0;
}
