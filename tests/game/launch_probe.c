/* A stand-in game for the launch test under Wine: writes where and how it was started into a file
 * in its working folder, then ends. */
#include <windows.h>

static void writeLine(HANDLE file, const char* key, const wchar_t* value)
{
    char text[8192];
    DWORD written;
    int size = WideCharToMultiByte(CP_UTF8, 0, value, -1, text, sizeof text, NULL, NULL);
    if (size <= 0)
        size = 1;
    WriteFile(file, key, (DWORD)lstrlenA(key), &written, NULL);
    WriteFile(file, "=", 1, &written, NULL);
    WriteFile(file, text, (DWORD)(size - 1), &written, NULL);
    WriteFile(file, "\n", 1, &written, NULL);
}

int wmain(void)
{
    wchar_t folder[4096] = L"";
    wchar_t module[4096] = L"";
    GetCurrentDirectoryW(4096, folder);
    GetModuleFileNameW(NULL, module, 4096);
    HANDLE file =
        CreateFileW(L"launched.part", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 2;
    writeLine(file, "cwd", folder);
    writeLine(file, "module", module);
    writeLine(file, "cmdline", GetCommandLineW());
    CloseHandle(file);
    /* Whole or not at all: the test waits for this name. */
    return MoveFileExW(L"launched.part", L"launched.txt", MOVEFILE_REPLACE_EXISTING) ? 0 : 3;
}
