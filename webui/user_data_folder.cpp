// An editor's WebView2 user-data folder: its unique name, drawn as a
// temporary file's; the lock file inside that tells other editors, in this
// process or another, that the folder is in use; its deletion; and the
// deletion of folders whose editor ended without deleting them (its process
// died), once nobody holds their lock.
#include "webui/web_ui_internal.h"

#include <shellapi.h>

#include <cwchar>

UINT(WINAPI* web_ui_get_temp_file_name)(LPCWSTR, LPCWSTR, UINT, LPWSTR) = GetTempFileNameW;

// GetTempFileNameW keeps the first three characters of the prefix and adds
// up to four hexadecimal digits.
static const wchar_t temp_prefix[] = L"rora";
static const wchar_t folder_pattern[] = L"ror*";
const wchar_t web_ui_folder_lock_name[] = L"brolt-editor.lock";
// How long a folder still in use is tried again, and the pause between tries.
static const DWORD folder_delete_ms = 2000;
static const DWORD folder_delete_pause_ms = 100;

bool web_ui_draw_temp_file(wchar_t path[262])
{
    // Names rejected on the way are kept until the end, so that the next
    // draw cannot give the same name again.
    enum { max_tries = 16 };
    wchar_t folder[262];
    DWORD n = GetTempPathW(262, folder);
    if (n == 0 || n >= 262)
        return false;
    wchar_t rejected[max_tries][262];
    int rejected_count = 0;
    bool found = false;
    while (!found && rejected_count < max_tries) {
        if (web_ui_get_temp_file_name(folder, temp_prefix, 0, path) == 0)
            break;
        size_t length = wcslen(path);
        wchar_t without_extension[262];
        memcpy(without_extension, path, (length - 4) * sizeof(wchar_t));
        without_extension[length - 4] = L'\0';
        if (GetFileAttributesW(without_extension) == INVALID_FILE_ATTRIBUTES)
            found = true;
        else
            wcscpy(rejected[rejected_count++], path);
    }
    for (int i = 0; i < rejected_count; i++)
        DeleteFileW(rejected[i]);
    return found;
}

void web_ui_user_data_init(WebUiUserData* folder, const wchar_t* temp_file_path)
{
    // The file's path without its four-character extension, dot included.
    size_t length = wcslen(temp_file_path) - 4;
    memcpy(folder->path, temp_file_path, length * sizeof(wchar_t));
    folder->path[length] = L'\0';
    folder->path[length + 1] = L'\0';
    folder->lock = INVALID_HANDLE_VALUE;
}

static void lock_path(const wchar_t* folder, wchar_t* path, size_t size)
{
    swprintf(path, size, L"%ls\\%ls", folder, web_ui_folder_lock_name);
}

void web_ui_user_data_claim(WebUiUserData* folder)
{
    // Made by the runtime already, or not yet.
    CreateDirectoryW(folder->path, nullptr);
    wchar_t lock[300];
    lock_path(folder->path, lock, 300);
    // Shared with nobody: whoever can open it knows its editor has gone.
    folder->lock = CreateFileW(lock, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

static bool folder_exists(const wchar_t* path)
{
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// path ends with two NULs, as the shell's delete operation needs.
static void delete_folder(const wchar_t* path)
{
    SHFILEOPSTRUCTW operation;
    memset(&operation, 0, sizeof operation);
    operation.wFunc = FO_DELETE;
    operation.pFrom = path;
    operation.fFlags = FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    SHFileOperationW(&operation);
}

// The shell deletes in listing order and stops at the first file in use;
// the lock file lists early, so a folder left half deleted gets it back,
// unheld: still marked as an editor's, for a later editor to remove.
static void mark_if_left(const wchar_t* path)
{
    if (!folder_exists(path))
        return;
    wchar_t lock[320];
    lock_path(path, lock, 320);
    HANDLE mark = CreateFileW(lock, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mark != INVALID_HANDLE_VALUE)
        CloseHandle(mark);
}

void web_ui_user_data_delete(WebUiUserData* folder)
{
    if (folder->lock != INVALID_HANDLE_VALUE)
        CloseHandle(folder->lock);
    folder->lock = INVALID_HANDLE_VALUE;
    // Our own unique name, so whatever is there is ours to delete.
    DWORD begin = GetTickCount();
    for (;;) {
        delete_folder(folder->path);
        if (!folder_exists(folder->path) || GetTickCount() - begin >= folder_delete_ms)
            break;
        web_ui_serve_after_close(folder_delete_pause_ms);
    }
    mark_if_left(folder->path);
}

// "ror" and one to four hexadecimal digits: a name GetTempFileNameW drew
// for an editor.
static bool is_editor_folder_name(const wchar_t* name)
{
    if (_wcsnicmp(name, L"ror", 3) != 0)
        return false;
    size_t digits = wcsspn(name + 3, L"0123456789abcdefABCDEF");
    return digits >= 1 && digits <= 4 && name[3 + digits] == L'\0';
}

void web_ui_remove_abandoned_folders()
{
    wchar_t temp[262];
    DWORD n = GetTempPathW(262, temp);
    if (n == 0 || n >= 262)
        return;
    // Names first, deletions after: the listing is not changed under it.
    enum { max_folders = 64 };
    wchar_t names[max_folders][MAX_PATH];
    int count = 0;
    wchar_t pattern[300];
    swprintf(pattern, 300, L"%ls%ls", temp, folder_pattern);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        // A link is never ours: deleting through it would reach elsewhere.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && is_editor_folder_name(found.cFileName))
            wcscpy(names[count++], found.cFileName);
    } while (count < max_folders && FindNextFileW(search, &found));
    FindClose(search);

    for (int i = 0; i < count; i++) {
        wchar_t path[300] = {};
        swprintf(path, 299, L"%ls%ls", temp, names[i]);
        wchar_t lock[320];
        lock_path(path, lock, 320);
        // No lock file: not known to be an editor's, or one that is
        // starting. A lock held: its editor is alive.
        HANDLE held = CreateFileW(lock, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held == INVALID_HANDLE_VALUE)
            continue;
        CloseHandle(held);
        // Its name's file, left when the editor died while starting. First:
        // while the folder exists no draw keeps this name, so the file can
        // be nobody else's reservation; once the folder is gone, a new
        // editor may draw the name and its file must stay.
        wchar_t file[310];
        swprintf(file, 310, L"%ls.tmp", path);
        DeleteFileW(file);
        delete_folder(path); // the buffer was cleared, so the path ends with two NULs
        mark_if_left(path);
    }
}
