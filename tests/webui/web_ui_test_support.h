// Shared fixtures of the Web UI tests: the stand-in runtime, a recording
// binding, a parent window on the test thread (the creator thread), and a
// bounded message pump.
#pragma once

#include "tests/webui/message_pump.h"
#include "tests/webui/stand_in_webview2.h"
#include "webui/web_ui_internal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

extern const StandInApi* stand_in;

// Folder of the test program, as UTF-8 and UTF-16.
std::string test_folder();
std::wstring test_folder_wide();
std::wstring widen(const std::string& utf8);
std::string narrow_utf8(const std::wstring& wide);


struct RecordedEdit {
    char kind; // 'b', 's' or 'e'
    uint32_t index;
    float value;
};

struct TestBinding {
    std::string loader_folder;
    std::string page_folder;
    std::vector<RecordedEdit> edits;
    std::vector<std::string> messages; // "m" texts seen by the handler
    bool wrong_thread = false;
    DWORD creator = 0;
    WebUiHost* host = nullptr;
    // Runs inside a forwarded edit callback, on the creator thread.
    std::function<void(TestBinding*, char kind, uint32_t index, float value)> on_edit;
};

WebUiCallbacks test_callbacks(TestBinding* binding);
void test_message_handler(WebUiHost* host, const char* text);

// The UI thread of an editor, to wait for its end once the editor is closed.
HANDLE ui_thread_of(WebUiHost* host);
// Waits, serving this thread, until the UI thread has ended (and closes the
// handle): the browser has let go and the folder is deleted by then.
bool finished(HANDLE ui_thread, DWORD timeout_ms = 15000);

// An editor under a parent window that lives on the test thread.
struct Editor {
    TestBinding binding;
    HWND parent = nullptr;
    WebUiHost* host = nullptr;

    bool open(bool embed = true, bool with_handler = true);
    // Closes the editor and waits until its thread has finished.
    void close();
    ~Editor() { close(); }
    WebUiEditor* record() const { return web_ui_editor(host); }
    StandInViewState state() const;
    // Page messages posted so far.
    std::vector<std::wstring> posted() const;
    // Hands a page message to the editor and waits until its handler has
    // returned, serving the test thread meanwhile.
    bool page_says(const wchar_t* text, bool as_string = true);
    bool navigate(const wchar_t* uri, bool new_window);
};

// A window of a class registered on first use.
HWND make_test_window(const wchar_t* class_name, WNDPROC procedure, DWORD style, int width, int height,
                      HWND parent);
HWND make_parent_window();

std::string call_log();

// Ends the program, naming the round and what it got done, if the guard is
// still alive after limit_ms: a call that stalls cannot be bounded by the
// test's own waits, and must not hang the suite.
class StallGuard {
public:
    StallGuard(std::function<std::string()> progress, DWORD limit_ms);
    ~StallGuard();

private:
    static void CALLBACK fire(void* self, BOOLEAN);
    std::function<std::string()> progress_;
    HANDLE timer_ = nullptr;
};

// Runs fn on a thread of its own; joined, bounded, by join().
struct Worker {
    std::function<void()> fn;
    HANDLE thread = nullptr;
    explicit Worker(std::function<void()> f);
    // Waits, serving this thread, until the worker has ended.
    bool join(DWORD timeout_ms = 10000);
    ~Worker();
};
// GetTempFileNameW keeps only the first three characters of the prefix.
int count_temp_entries(const wchar_t* pattern = L"ror*");
std::wstring temp_folder();
int count_threads();
// Open handles of this process, and those among them that reach another
// process or its threads. Wine keeps no handle count, so every handle
// value is tried.
int count_handles();
int count_foreign_process_handles();
bool class_exists(const char* name);
bool folder_exists(const std::wstring& path);
// Deletes a folder and everything in it.
void delete_tree(const std::wstring& path);
// The editor of this content window has closed: its control is closed, its
// thread has ended (waited for, the handle closed) and its folder is gone.
::testing::AssertionResult closed_and_gone(HWND window, HANDLE ui_thread, const std::wstring& folder);
