// Stands in for the system's rundll32.exe in the tests' Wine prefix: appends
// its own command line to the file named by BROLT_TEST_OPENER_LOG, one line
// per start, and ends. A copy started from anywhere but the system folder
// marks its line, so a search-path start shows. When BROLT_TEST_OPENER_HOLD
// names an event, it stays running until that event is set (at most 30 s),
// like an "open with" prompt that nobody answers.
#include <windows.h>

int main()
{
    wchar_t path[MAX_PATH];
    if (!GetEnvironmentVariableW(L"BROLT_TEST_OPENER_LOG", path, MAX_PATH))
        return 1;
    wchar_t self[MAX_PATH], system[MAX_PATH];
    DWORD self_length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    UINT system_length = GetSystemDirectoryW(system, MAX_PATH);
    bool from_system = system_length > 0 && self_length > system_length &&
                       CompareStringOrdinal(self, static_cast<int>(system_length), system,
                                            static_cast<int>(system_length), TRUE) == CSTR_EQUAL &&
                       self[system_length] == L'\\';

    HANDLE file = INVALID_HANDLE_VALUE;
    // Another opener may be writing: retry briefly.
    for (int i = 0; i < 100 && file == INVALID_HANDLE_VALUE; i++) {
        file = CreateFileW(path, FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            Sleep(10);
    }
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written;
    if (!from_system) {
        static const wchar_t mark[] = L"not from the system folder: ";
        WriteFile(file, mark, sizeof mark - sizeof(wchar_t), &written, nullptr);
    }
    const wchar_t* line = GetCommandLineW();
    WriteFile(file, line, static_cast<DWORD>(lstrlenW(line) * sizeof(wchar_t)), &written, nullptr);
    WriteFile(file, L"\n", sizeof(wchar_t), &written, nullptr);
    CloseHandle(file);

    wchar_t hold_name[MAX_PATH];
    if (GetEnvironmentVariableW(L"BROLT_TEST_OPENER_HOLD", hold_name, MAX_PATH)) {
        HANDLE hold = OpenEventW(SYNCHRONIZE, FALSE, hold_name);
        if (hold) {
            WaitForSingleObject(hold, 30000);
            CloseHandle(hold);
        }
    }
    return 0;
}
