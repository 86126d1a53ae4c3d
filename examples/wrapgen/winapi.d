// Sample declarations for wrapgen. Run wrapgen in this folder: every
// declaration that stands whole on one line becomes a wrapper in winapi2.d.
module ovk.internal.win32.winapi;

    DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
    DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
    BOOL SetCurrentDirectoryA(LPCSTR lpPathName);
    BOOL SetCurrentDirectoryW(LPCWSTR lpPathName);
    void ExitProcess(UINT uExitCode);

    // Spread over two lines, so it gets no wrapper:
    BOOL WriteConsoleA(HANDLE hConsoleOutput, LPCVOID lpBuffer, DWORD nChars,
        LPDWORD lpCharsWritten, LPVOID lpReserved);
    DWORD GetLastError();
    BOOL Beep(DWORD dwFreq, DWORD dwDuration); // hertz, milliseconds

    // Parentheses inside a parameter list are counted, so these convert too:
    BOOL WriteFile(HANDLE hFile, const(void)* lpBuffer, DWORD nNumberOfBytesToWrite, DWORD* lpNumberOfBytesWritten, OVERLAPPED* lpOverlapped);
    BOOL SetConsoleCtrlHandler(BOOL function(DWORD) HandlerRoutine, BOOL Add);
