#include "tests/webui/web_ui_test_support.h"

#include <shellapi.h>
#include <tlhelp32.h>

const StandInApi* stand_in = nullptr;

std::wstring widen(const std::string& utf8)
{
    // With a length of -1 the count includes the terminator: "abc" gives n = 4, the string is
    // sized 3, and the second call writes its last character into the string's own terminator
    // slot.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    // n is 0 on failure and 1 for empty input; both give an empty string and skip the conversion.
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &out[0], n);
    return out;
}

std::string narrow_utf8(const std::wstring& wide)
{
    // Same sizing as widen: the count includes the terminator, which lands in the string's
    // terminator slot.
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring test_folder_wide()
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    // The folder of the running executable; with no backslash, find_last_of gives npos and the
    // whole path is kept.
    return folder.substr(0, folder.find_last_of(L'\\'));
}

std::string test_folder()
{
    return narrow_utf8(test_folder_wide());
}

static const char* loader_folder(void* data)
{
    // data is the TestBinding that test_callbacks places first in WebUiCallbacks; the pointer
    // stays valid while the string is not changed.
    return static_cast<TestBinding*>(data)->loader_folder.c_str();
}

static const char* page_folder(void* data)
{
    return static_cast<TestBinding*>(data)->page_folder.c_str();
}

static void record(void* data, char kind, uint32_t index, float value)
{
    TestBinding* binding = static_cast<TestBinding*>(data);
    // wrong_thread is sticky: a single edit from a thread other than the one that last called
    // test_callbacks marks it.
    if (GetCurrentThreadId() != binding->creator)
        binding->wrong_thread = true;
    // The edit is appended before on_edit runs, so the hook already sees it in edits.
    binding->edits.push_back({kind, index, value});
    if (binding->on_edit)
        binding->on_edit(binding, kind, index, value);
}

static void begin_edit(void* data, uint32_t index, float value)
{
    // Edits are tagged 'b', 's' and 'e' for begin, set and end.
    record(data, 'b', index, value);
}
static void edit(void* data, uint32_t index, float value)
{
    record(data, 's', index, value);
}
static void end_edit(void* data, uint32_t index, float value)
{
    record(data, 'e', index, value);
}

WebUiCallbacks test_callbacks(TestBinding* binding)
{
    // Empty folders default to the loader and page subfolders beside the executable, the same ones
    // SetUp loads from and creates.
    if (binding->loader_folder.empty())
        binding->loader_folder = test_folder() + "\\loader";
    if (binding->page_folder.empty())
        binding->page_folder = test_folder() + "\\page";
    // Taken again on each call, so the reference thread is whichever thread opened the editor
    // last.
    binding->creator = GetCurrentThreadId();
    WebUiCallbacks callbacks = {binding, "test", loader_folder, page_folder, begin_edit, edit, end_edit};
    return callbacks;
}

// Finds the binding through the host's copy of the callbacks.
void test_message_handler(WebUiHost* host, const char* text)
{
    static_cast<TestBinding*>(web_ui_editor(host)->binding.binding_data)->messages.push_back(text);
}

HWND make_test_window(const wchar_t* class_name, WNDPROC procedure, DWORD style, int width, int height,
                      HWND parent)
{
    // A second registration of the same class fails harmlessly.
    WNDCLASSW window_class;
    memset(&window_class, 0, sizeof window_class);
    window_class.lpfnWndProc = procedure;
    window_class.lpszClassName = class_name;
    RegisterClassW(&window_class);
    return CreateWindowExW(0, class_name, L"host", style, 0, 0, width, height, parent, nullptr, nullptr,
                           nullptr);
}

HWND make_parent_window()
{
    return make_test_window(L"BroltTestParent", DefWindowProcW, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 900,
                            500, nullptr);
}

bool Editor::open(bool embed, bool with_handler)
{
    if (embed && !parent)
        parent = make_parent_window();
    WebUiCallbacks callbacks = test_callbacks(&binding);
    // Without a handler the host gets null instead of test_message_handler.
    host = web_ui_create(embed, embed ? parent : nullptr, &callbacks, with_handler ? test_message_handler : nullptr,
                         800, 400, 6);
    // Set even when creation fails, so the binding then holds null.
    binding.host = host;
    if (!host)
        return false;
    // The start-up navigation to the page reaches the handler first.
    return pump_until([this] { return state().events_delivered >= 1; });
}

HANDLE ui_thread_of(WebUiHost* host)
{
    HANDLE copy = nullptr;
    // Duplicated with SYNCHRONIZE access so the caller can still wait on the thread once
    // web_ui_destroy has run; the copy is null if duplication fails and must be closed by the
    // caller.
    DuplicateHandle(GetCurrentProcess(), web_ui_editor(host)->ui_thread, GetCurrentProcess(), &copy, SYNCHRONIZE,
                    FALSE, 0);
    return copy;
}

bool finished(HANDLE ui_thread, DWORD timeout_ms)
{
    if (!ui_thread)
        return false;
    // Polls with a zero wait inside pump_until instead of blocking in WaitForSingleObject.
    bool ended = pump_until([ui_thread] { return WaitForSingleObject(ui_thread, 0) == WAIT_OBJECT_0; }, timeout_ms);
    // Closed whether or not the thread ended, so each handle from ui_thread_of serves one call.
    CloseHandle(ui_thread);
    return ended;
}

void Editor::close()
{
    if (host) {
        // Taken before web_ui_destroy, while the host can still be read.
        HANDLE ui_thread = ui_thread_of(host);
        web_ui_destroy(host);
        EXPECT_TRUE(finished(ui_thread)) << "the editor's thread did not end";
    }
    host = nullptr;
    binding.host = nullptr;
    // The parent goes after the host, whose window it may contain.
    if (parent)
        DestroyWindow(parent);
    parent = nullptr;
}

StandInViewState Editor::state() const
{
    StandInViewState s;
    stand_in->view_state(host ? host->window : nullptr, &s);
    return s;
}

std::vector<std::wstring> Editor::posted() const
{
    std::vector<std::wstring> all;
    wchar_t text[4096];
    for (size_t i = 0; stand_in->posted_text(host->window, i, text, 4096); i++)
        all.push_back(text);
    return all;
}

bool Editor::page_says(const wchar_t* text, bool as_string)
{
    // The count is compared, not reset, so success needs at least one event delivered after this
    // message.
    int before = state().events_delivered;
    if (!stand_in->deliver_message(host->window, text, as_string))
        return false;
    return pump_until([&] { return state().events_delivered > before; });
}

bool Editor::navigate(const wchar_t* uri, bool new_window)
{
    int before = state().events_delivered;
    bool posted = new_window ? stand_in->deliver_new_window(host->window, uri)
                             : stand_in->deliver_navigation(host->window, uri);
    return posted && pump_until([&] { return state().events_delivered > before; });
}

std::string call_log()
{
    // The first call only measures; one extra character holds the terminator written by the second
    // call and is then trimmed.
    std::string text(stand_in->log_text(nullptr, 0) + 1, '\0');
    stand_in->log_text(&text[0], text.size());
    text.resize(text.size() - 1);
    return text;
}

StallGuard::StallGuard(std::function<std::string()> progress, DWORD limit_ms) : progress_(std::move(progress))
{
    // A one-shot timer on the default queue: if the guard is not destroyed within limit_ms, fire
    // runs on a pool thread.
    CreateTimerQueueTimer(&timer_, nullptr, fire, this, limit_ms, 0, WT_EXECUTEONLYONCE);
}

StallGuard::~StallGuard()
{
    // INVALID_HANDLE_VALUE makes deletion wait for a running fire, so progress_ is not used after
    // the guard is gone.
    if (timer_)
        DeleteTimerQueueTimer(nullptr, timer_, INVALID_HANDLE_VALUE);
}

void CALLBACK StallGuard::fire(void* self, BOOLEAN)
{
    fprintf(stderr, "\nstalled: %s\n", static_cast<StallGuard*>(self)->progress_().c_str());
    fflush(stderr);
    // Exit code 3, the same one the watchdog uses.
    TerminateProcess(GetCurrentProcess(), 3);
}

Worker::Worker(std::function<void()> f) : fn(std::move(f))
{
    // The thread uses this Worker, so the object must not move; the destructor waits for the
    // thread before members go.
    thread = CreateThread(
        nullptr, 0,
        [](void* self) -> DWORD {
            static_cast<Worker*>(self)->fn();
            return 0;
        },
        this, 0, nullptr);
}

bool Worker::join(DWORD timeout_ms)
{
    // False when the thread was never created or did not end within timeout_ms.
    return thread && pump_until([this] { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }, timeout_ms);
}

Worker::~Worker()
{
    if (thread) {
        // Waits without limit, even after a join that timed out.
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

std::wstring temp_folder()
{
    wchar_t path[MAX_PATH];
    // Reads TMP and TEMP, so after SetUp this is the tests' own tmp folder, ending in a backslash
    // to which a pattern is appended directly.
    GetTempPathW(MAX_PATH, path);
    return path;
}

int count_temp_entries(const wchar_t* pattern)
{
    WIN32_FIND_DATAW found;
    // Counts every match of the pattern, none when nothing matches.
    HANDLE search = FindFirstFileW((temp_folder() + pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    int n = 0;
    do
        n++;
    while (FindNextFileW(search, &found));
    FindClose(search);
    return n;
}

int count_threads()
{
    // The snapshot lists threads of all processes; only those owned by this process are counted.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    int n = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        n += entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snapshot);
    return n;
}

// Handle values are multiples of 4, handed out lowest first.
static int scan_handles(bool foreign_processes_only)
{
    DWORD self = GetCurrentProcessId();
    int n = 0;
    // Values run from 4 to 0x1FFFC, 32767 slots; handles beyond them go uncounted.
    for (uintptr_t value = 4; value < 0x20000; value += 4) {
        HANDLE handle = reinterpret_cast<HANDLE>(value);
        DWORD flags;
        if (!GetHandleInformation(handle, &flags))
            continue;
        if (!foreign_processes_only) {
            n++;
            continue;
        }
        DWORD process = GetProcessId(handle);
        // A handle to neither a process nor a thread gives 0 from both calls and is skipped.
        if (process == 0)
            process = GetProcessIdOfThread(handle);
        n += process != 0 && process != self;
    }
    return n;
}

int count_handles()
{
    return scan_handles(false);
}

int count_foreign_process_handles()
{
    return scan_handles(true);
}

bool class_exists(const char* name)
{
    WNDCLASSEXA info;
    info.cbSize = sizeof info;
    // Looks among system classes (null instance) and then the executable's own.
    return GetClassInfoExA(nullptr, name, &info) != 0 || GetClassInfoExA(GetModuleHandleW(nullptr), name, &info) != 0;
}

bool folder_exists(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    // False both for missing paths and for plain files.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void delete_tree(const std::wstring& path)
{
    // pFrom needs a double null; the string adds its own terminator after the explicit one.
    std::wstring from = path + L'\0';
    SHFILEOPSTRUCTW operation = {};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    // The result is ignored, so a missing folder is not reported.
    SHFileOperationW(&operation);
}

::testing::AssertionResult closed_and_gone(HWND window, HANDLE ui_thread, const std::wstring& folder)
{
    StandInViewState s;
    stand_in->view_state(window, &s);
    // Checks run in order and report the first that fails; the thread check waits up to finished's
    // default time.
    if (!s.closed)
        return ::testing::AssertionFailure() << "the control is not closed";
    if (IsWindow(window))
        return ::testing::AssertionFailure() << "the content window is there";
    if (!finished(ui_thread))
        return ::testing::AssertionFailure() << "the editor's thread did not end";
    if (folder_exists(folder))
        return ::testing::AssertionFailure() << "the user-data folder is there";
    return ::testing::AssertionSuccess();
}

// A hang inside the code under test cannot be bounded by the test's own
// waits: a watchdog ends the program with the name of the stuck test.
class Watchdog : public ::testing::EmptyTestEventListener {
public:
    // Two minutes for one test.
    static const DWORD limit_ms = 120000;

    Watchdog()
    {
        InitializeCriticalSection(&lock_);
        // The watching thread loops for the life of the program.
        CreateThread(nullptr, 0, watch, this, 0, nullptr);
    }
    void OnTestStart(const ::testing::TestInfo& test) override
    {
        EnterCriticalSection(&lock_);
        // snprintf cuts names longer than 255 characters.
        snprintf(name_, sizeof name_, "%s.%s", test.test_suite_name(), test.name());
        started_ = GetTickCount();
        running_ = true;
        LeaveCriticalSection(&lock_);
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        EnterCriticalSection(&lock_);
        running_ = false;
        LeaveCriticalSection(&lock_);
    }

private:
    static DWORD WINAPI watch(void* self)
    {
        Watchdog* dog = static_cast<Watchdog*>(self);
        for (;;) {
            Sleep(1000);
            EnterCriticalSection(&dog->lock_);
            // Unsigned subtraction gives the elapsed time even across a GetTickCount wrap; checked
            // once a second, so a hung test is stopped between 120 and about 121 seconds.
            bool hung = dog->running_ && GetTickCount() - dog->started_ > limit_ms;
            LeaveCriticalSection(&dog->lock_);
            if (hung) {
                fprintf(stderr, "\n%s hung for %lu s: stopped\n", dog->name_, limit_ms / 1000);
                fflush(stderr);
                TerminateProcess(GetCurrentProcess(), 3);
            }
        }
    }
    CRITICAL_SECTION lock_;
    char name_[256] = "";
    DWORD started_ = 0;
    bool running_ = false;
};

// The stand-in runtime, and a temporary folder of the tests' own so that
// leftover files can be counted.
class WebUiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Emptied first: folders left by an earlier run that was killed
        // would be deleted by the first editor that closes, and upset the
        // counts of the test running then.
        std::wstring tmp = test_folder_wide() + L"\\tmp";
        delete_tree(tmp);
        CreateDirectoryW(tmp.c_str(), nullptr);
        // So GetTempPathW here and the temp folders made by the code under test both land in the
        // private folder.
        SetEnvironmentVariableW(L"TMP", tmp.c_str());
        SetEnvironmentVariableW(L"TEMP", tmp.c_str());
        // Created so the default page folder from test_callbacks exists.
        CreateDirectoryW((test_folder_wide() + L"\\page").c_str(), nullptr);
        HMODULE loader = LoadLibraryW((test_folder_wide() + L"\\loader\\WebView2Loader.dll").c_str());
        // A failed ASSERT returns from SetUp, leaving stand_in null and no watchdog installed.
        ASSERT_NE(loader, nullptr);
        StandInApiFn api = reinterpret_cast<StandInApiFn>(
            reinterpret_cast<void*>(GetProcAddress(loader, "stand_in_webview2_api")));
        ASSERT_NE(api, nullptr);
        stand_in = api();
        ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
    }
};

// Registered during static initialization, so googletest runs SetUp before the first test;
// googletest takes ownership.
static ::testing::Environment* const web_ui_environment = ::testing::AddGlobalTestEnvironment(new WebUiEnvironment);
