/* A console for the Windows end-to-end test to run the program in, as a command prompt is:
 *
 *   console_host show COMMAND-LINE
 *       runs the command line in a console of its own and prints what the console then
 *       shows, line by line, as UTF-8; exits with the program's status;
 *   console_host interrupt FOLDER COMMAND-LINE
 *       runs it likewise, waits until a save's temporary file ("~pel*.tmp") appears in
 *       FOLDER and sends Ctrl+C to the console; exits 0 when that ended the program as Ctrl+C
 *       ends a program (status STATUS_CONTROL_C_EXIT), 1 otherwise.
 *
 * The program is started with no standard handles, as a desktop program typed into a command
 * prompt is, so that it writes to the console it is attached to. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static const COORD kScreen = {400, 300};

static int TempFileThere(const wchar_t* folder) {
    wchar_t pattern[MAX_PATH];
    WIN32_FIND_DATAW found;
    HANDLE search;
    swprintf(pattern, MAX_PATH, L"%ls\\~pel*.tmp", folder);
    search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    FindClose(search);
    return 1;
}

/* Starts the command line attached to a new console of this program's own. */
static int Start(wchar_t* commandLine, PROCESS_INFORMATION* process) {
    STARTUPINFOW startup;
    FreeConsole();
    if (!AllocConsole()) {
        fprintf(stderr, "console_host: no console (error %lu)\n", GetLastError());
        return 0;
    }
    /* Wide enough that no line the test looks for wraps. */
    SetConsoleScreenBufferSize(GetStdHandle(STD_OUTPUT_HANDLE), kScreen);
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    if (!CreateProcessW(NULL, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, process)) {
        fprintf(stderr, "console_host: cannot start the program (error %lu)\n", GetLastError());
        return 0;
    }
    return 1;
}

/* The console's lines up to its cursor, trailing blanks removed, as UTF-8 on standard output
 * (a pipe of the Linux side). */
static void PrintConsole(void) {
    HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    CONSOLE_SCREEN_BUFFER_INFO info;
    SHORT y;
    if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info)) return;
    for (y = 0; y <= info.dwCursorPosition.Y; ++y) {
        wchar_t line[400];
        char bytes[1600];
        DWORD read = 0;
        COORD at = {0, y};
        DWORD width = (DWORD)info.dwSize.X < 400 ? (DWORD)info.dwSize.X : 400;
        int n;
        ReadConsoleOutputCharacterW(screen, line, width, at, &read);
        while (read > 0 && line[read - 1] == L' ')
            --read;
        n = WideCharToMultiByte(CP_UTF8, 0, line, (int)read, bytes, sizeof bytes, NULL, NULL);
        fwrite(bytes, 1, (size_t)n, stdout);
        fputc('\n', stdout);
    }
    CloseHandle(screen);
}

int main(void) {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    PROCESS_INFORMATION process;
    DWORD status = 1;
    int waited;
    if (argv != NULL && count == 3 && wcscmp(argv[1], L"show") == 0) {
        if (!Start(argv[2], &process)) return 2;
        WaitForSingleObject(process.hProcess, 60000);
        GetExitCodeProcess(process.hProcess, &status);
        PrintConsole();
        return (int)status;
    }
    if (argv == NULL || count != 4 || wcscmp(argv[1], L"interrupt") != 0) {
        fprintf(stderr, "usage: console_host show COMMAND-LINE | "
                        "console_host interrupt FOLDER COMMAND-LINE\n");
        return 2;
    }
    if (!Start(argv[3], &process)) return 2;
    /* Only after the start: the program must not inherit this one's deafness to Ctrl+C. */
    SetConsoleCtrlHandler(NULL, TRUE);
    for (waited = 0; waited < 60000 && !TempFileThere(argv[2]); waited += 5) {
        if (WaitForSingleObject(process.hProcess, 5) == WAIT_OBJECT_0) {
            printf("console_host: the program ended before its save could be interrupted\n");
            return 1;
        }
    }
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        printf("console_host: Ctrl+C could not be sent (error %lu)\n", GetLastError());
        TerminateProcess(process.hProcess, 1);
        return 1;
    }
    if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
        printf("console_host: the program went on after Ctrl+C\n");
        TerminateProcess(process.hProcess, 1);
        return 1;
    }
    GetExitCodeProcess(process.hProcess, &status);
    printf("console_host: the program ended with status 0x%08lx\n", status);
    return status == STATUS_CONTROL_C_EXIT ? 0 : 1;
}
