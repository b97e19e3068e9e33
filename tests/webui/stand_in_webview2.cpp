// A stand-in for WebView2Loader.dll and the runtime behind it, for the Web UI
// tests only. It hands out environment, controller, webview, settings and
// event-argument objects with the platform's slot layouts (taken here by slot
// number, independently of the editor's own declarations), delivers every
// completion and event later through the calling thread's message loop, and
// records each call.
#include "tests/webui/stand_in_webview2.h"

#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// IIDs as bytes in memory, straight from the platform's table.
struct IidBytes {
    unsigned char b[16];
};
// Each entry is compared byte for byte against the 16 bytes the caller's IID pointer refers to, so
// the bytes here must be in the order they have in memory.
const IidBytes iid_unknown = {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IidBytes iid_environment = {{0x5E, 0x75, 0x6D, 0xB9, 0x19, 0x03, 0x92, 0x4E, 0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};
const IidBytes iid_environment5 = {{0x3D, 0x42, 0x9E, 0x31, 0xD7, 0xE0, 0x8D, 0x4B, 0x92, 0x54, 0xAE, 0x94, 0x75, 0xDE, 0x9B, 0x17}};
const IidBytes iid_controller = {{0xD1, 0xC0, 0x00, 0x4D, 0x34, 0x94, 0xB6, 0x4E, 0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F}};
const IidBytes iid_controller4 = {{0xD5, 0x18, 0xD4, 0x97, 0x26, 0xA4, 0x49, 0x4E, 0xA1, 0x51, 0xE1, 0xA1, 0x0F, 0x32, 0x7D, 0x9E}};
const IidBytes iid_webview = {{0xCB, 0xEA, 0xEC, 0x76, 0x62, 0x04, 0x94, 0x4D, 0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};
const IidBytes iid_settings = {{0xF0, 0xE4, 0x62, 0xE5, 0xFA, 0xD7, 0xAC, 0x43, 0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00}};
const IidBytes iid_settings3 = {{0x74, 0xAB, 0xB5, 0xFD, 0x33, 0xAF, 0x54, 0x48, 0x84, 0xF0, 0x0A, 0x63, 0x1D, 0xEB, 0x5E, 0xBA}};
const IidBytes iid_settings4 = {{0x6C, 0x84, 0x56, 0xCB, 0x68, 0x41, 0x53, 0x4D, 0xB0, 0x4F, 0x03, 0xB6, 0xD6, 0x79, 0x6F, 0xF2}};
const IidBytes iid_settings5 = {{0x52, 0x70, 0x3E, 0x18, 0x03, 0x1D, 0xA0, 0x43, 0xAB, 0x99, 0x98, 0xE0, 0x43, 0xB6, 0x6B, 0x39}};
const IidBytes iid_settings6 = {{0xCD, 0x3A, 0xCB, 0x11, 0xC8, 0x9B, 0xB8, 0x43, 0x83, 0xBF, 0xF4, 0x07, 0x53, 0x71, 0x4F, 0x87}};

// Reads exactly 16 bytes at iid; obj_query_interface passes the requested IID straight through, so
// any mismatch in byte order gives E_NOINTERFACE.
bool same_iid(const void* iid, const IidBytes& bytes)
{
    return memcmp(iid, bytes.b, 16) == 0;
}

// Kind indexes kind_names, kind_slots and tables alike, so a new kind needs an entry in each of
// them and a fill_stubs line in build_tables; kind_count must stay last.
enum Kind { kind_environment, kind_controller, kind_webview, kind_settings, kind_message_args, kind_navigation_args,
            kind_new_window_args, kind_count };
const char* const kind_names[kind_count] = {"environment", "controller", "webview", "settings",
                                            "message_args", "navigation_args", "new_window_args"};
// Table length for each kind, in Kind order; these equal the make_index_sequence counts in
// build_tables, and each must fit in the 64 columns of tables.
const int kind_slots[kind_count] = {14, 38, 61, 33, 6, 10, 11};
// tables[k] is the one function table shared by every object of kind k; build_tables fills it once
// at process attach, and each Obj's table points at its row.
void* tables[kind_count][64];

struct View;

// One record for every kind of object: a table pointer first, like COM.
struct Obj {
    void** table;
    // Changed only with Interlocked calls; a count that falls below zero is logged by obj_release
    // rather than treated as a free.
    LONG refs;
    Kind kind;
    // Set for the controller, webview and settings embedded in a View; stays null for environments
    // and event arguments.
    View* view;
    // environment
    struct Obj* environment;
    // Message-only window made on the thread that asked for the environment; every completion and
    // event for this environment runs from that thread's message loop through post_task.
    HWND pump;
    std::wstring folder;
    // With config.hold_folder, a handle to an in-use file opened with no sharing, so the folder
    // stays busy until release_folder or release_folder_late closes it.
    HANDLE folder_lock;
    void* exit_handler;
    long long exit_token; // the one handed out with exit_handler
    // Controllers created and not yet closed; when view_closed takes it to zero the browser exits.
    int open_views;
    // Makes browser_exits act only once per environment.
    bool exited;
    // event arguments
    std::wstring text;
    // False makes TryGetWebMessageAsString fail with E_INVALIDARG.
    bool as_string;
    // Written by the editor's handler through put_Cancel or put_Handled, then copied into the
    // view's state by finish_event.
    BOOL cancel;
    BOOL handled;
};

// One per created controller; the three objects are embedded, so their addresses stay fixed for
// the View's life, and api_reset deletes it only once it is closed and none of the three has a
// reference.
struct View {
    Obj controller;
    Obj webview;
    Obj settings;
    // A counted reference taken when the controller is created; obj_release gives it back and
    // nulls this when the controller's count reaches zero.
    Obj* environment;
    HWND parent;
    // Each handler field holds one reference, taken in register_handler and dropped on
    // re-registration or at controller Close.
    void* message_handler;
    void* navigation_handler;
    void* new_window_handler;
    // Every string passed to PostWebMessageAsString, in call order, read back by api_posted_text.
    std::vector<std::wstring> posted;
    StandInViewState state;
};

// Guards the shared lists, counters and view state across the test thread, pump threads and exit
// threads; initialized in DllMain.
CRITICAL_SECTION lock;
// Replaced as a whole by api_reset; every branch below reads its flags at the moment it runs.
StandInConfig config;
std::vector<std::string> call_log;
std::vector<Obj*> objects;
std::vector<View*> views;
std::vector<void*> unanswered; // handlers of never-answered start-ups
// Handler references taken through hold_handler or deliver_event and not yet dropped;
// api_live_objects adds it so a handler still held shows up.
int held_handlers;
// Class name of the first window EnumThreadWindows gave for the thread that asked for an
// environment.
char last_class[32];
HINSTANCE module_instance;
HANDLE hang_released; // manual reset: set by let_go, cleared by reset
// Private message whose lparam owns a heap std::function; pump_proc runs it and deletes it.
const UINT run_task = WM_APP + 77;

// Holds lock for the Guard's scope; calls into the editor's handlers are made outside any Guard,
// as deliver_event shows.
struct Guard {
    Guard() { EnterCriticalSection(&lock); }
    ~Guard() { LeaveCriticalSection(&lock); }
};

// Formats into a 600-byte buffer, so a longer line is cut by vsnprintf; only the push onto
// call_log is done under the lock.
void log_call(const char* format, ...)
{
    char line[600];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    Guard g;
    call_log.push_back(line);
}

std::string narrow(const wchar_t* text)
{
    if (!text)
        return "(null)";
    std::string out;
    for (; *text; text++)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

// ---- COM helpers on interfaces given to us --------------------------------------

typedef ULONG(__stdcall* UnknownFn)(void*);
// Calls slot 1 (AddRef) of a foreign object's table; slot 2 in com_release is Release; both ignore
// the returned count.
void com_add_ref(void* object)
{
    reinterpret_cast<UnknownFn>((*static_cast<void***>(object))[1])(object);
}
void com_release(void* object)
{
    reinterpret_cast<UnknownFn>((*static_cast<void***>(object))[2])(object);
}
// Reads the given slot of the object's table and casts it to Fn; the caller must pick an Fn that
// matches what sits in that slot.
template <typename Fn>
Fn com_slot(void* object, int slot)
{
    return reinterpret_cast<Fn>((*static_cast<void***>(object))[slot]);
}

// Adds a reference on the editor's handler and counts it; each call must be matched by one
// drop_handler.
void hold_handler(void* handler)
{
    com_add_ref(handler);
    Guard g;
    held_handlers++;
}
// Accepts null so callers can pass fields that may be empty; the Release is made after leaving the
// lock, since it runs the editor's code.
void drop_handler(void* handler)
{
    if (!handler)
        return;
    {
        Guard g;
        held_handlers--;
    }
    com_release(handler);
}

// Runs fn later on the pump window's thread, from its message loop; false
// when that thread is gone.
bool post_task(HWND pump, std::function<void()> fn)
{
    // The task belongs to the posted message until pump_proc deletes it; with a null pump or a
    // failed post it is deleted here and never runs.
    auto* task = new std::function<void()>(std::move(fn));
    if (pump && PostMessageW(pump, run_task, 0, reinterpret_cast<LPARAM>(task)))
        return true;
    delete task;
    return false;
}

// Runs on the thread that owns the pump window, so posted tasks run there one at a time in the
// order they were posted.
LRESULT CALLBACK pump_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == run_task) {
        auto* task = reinterpret_cast<std::function<void()>*>(lparam);
        (*task)();
        delete task;
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Copies the terminator too, so "ab" takes 6 bytes; the receiver frees the copy with
// CoTaskMemFree, as read_option does.
wchar_t* task_copy(const std::wstring& text)
{
    size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    wchar_t* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
    memcpy(copy, text.c_str(), bytes);
    return copy;
}

// Clears the field after closing, so a second call does nothing.
void release_folder(Obj* environment)
{
    if (environment->folder_lock) {
        CloseHandle(environment->folder_lock);
        environment->folder_lock = nullptr;
    }
}

// Runs on its own thread: the handle, and with it the folder, stays busy for 300 ms after the
// browser exits.
DWORD WINAPI release_handle_later(void* handle)
{
    Sleep(300);
    CloseHandle(handle);
    return 0;
}

// The browser's processes end some time after Close, without a word.
void release_folder_late(Obj* environment)
{
    // The field is cleared at once so a later release_folder on this environment does nothing; the
    // handle now belongs to the thread, or is closed here if no thread could start.
    HANDLE handle = environment->folder_lock;
    environment->folder_lock = nullptr;
    HANDLE thread = handle ? CreateThread(nullptr, 0, release_handle_later, handle, 0, nullptr) : nullptr;
    if (thread)
        CloseHandle(thread);
    else if (handle)
        CloseHandle(handle);
}

// ---- IUnknown of our objects ------------------------------------------------------

HRESULT __stdcall obj_query_interface(Obj* self, const void* iid, void** out);
ULONG __stdcall obj_add_ref(Obj* self);
ULONG __stdcall obj_release(Obj* self);

// ---- The browser's exit ---------------------------------------------------------------

typedef HRESULT(__stdcall* ExitedFn)(void*, void*, void*);

// On the environment's thread: the folder is free, and whoever asked is told.
void report_exit(Obj* environment)
{
    // The folder is freed before the handler hears of the exit, so a handler that reuses or
    // removes the folder finds it free; with never_reports_exit the folder is still freed and the
    // exit still logged.
    release_folder(environment);
    log_call("browser exited");
    void* handler = environment->exit_handler;
    if (!handler || config.never_reports_exit)
        return;
    // Cleared before the call, so a remove_BrowserProcessExited made from inside the handler finds
    // nothing to drop and the reference is released once, just below.
    environment->exit_handler = nullptr;
    // Slot 3 is the handler's Invoke; the sender is the environment and the event arguments are
    // null.
    com_slot<ExitedFn>(handler, 3)(handler, environment, nullptr);
    drop_handler(handler);
}

// Holds the reference browser_exits took; with exit_held it waits for api_let_go, at most 30 s,
// otherwise it waits 3 s before reporting.
DWORD WINAPI exit_later(void* argument)
{
    Obj* environment = static_cast<Obj*>(argument);
    if (config.exit_held)
        WaitForSingleObject(hang_released, 30000);
    else
        Sleep(3000);
    // The report goes back to the environment's pump thread and the reference is released after
    // it; if posting fails the folder is freed and the reference released here instead.
    if (!post_task(environment->pump, [environment] {
            report_exit(environment);
            obj_release(environment);
        })) {
        // Its thread has ended: the folder is let go all the same.
        release_folder(environment);
        obj_release(environment);
    }
    return 0;
}

// The browser lets go of its folder some time after it has no WebView
// left, and says so where it was asked to.
void browser_exits(Obj* environment)
{
    // Chooses one path: a delayed thread for exit_late or exit_held; else a posted report when a
    // handler is registered and reporting is allowed; else folder_released_late; else an immediate
    // release. With the default config and no handler, the folder is freed at once.
    if (environment->exited)
        return;
    environment->exited = true;
    if (config.exit_late || config.exit_held) {
        // Keeps the environment alive for the exit thread; given back at once if the thread cannot
        // start.
        obj_add_ref(environment);
        HANDLE thread = CreateThread(nullptr, 0, exit_later, environment, 0, nullptr);
        if (thread)
            CloseHandle(thread);
        else
            obj_release(environment);
    } else if (environment->exit_handler && !config.never_reports_exit) {
        // Keeps the environment alive until the posted report has run.
        obj_add_ref(environment);
        post_task(environment->pump, [environment] {
            report_exit(environment);
            obj_release(environment);
        });
    } else if (config.folder_released_late) {
        release_folder_late(environment);
    } else {
        release_folder(environment);
    }
}

void view_closed(View* view);

ULONG __stdcall obj_add_ref(Obj* self)
{
    return static_cast<ULONG>(InterlockedIncrement(&self->refs));
}

// Never frees memory: a count reaching zero only tears down an environment's folder lock, exit
// handler and pump, or gives back a controller's environment reference; the memory stays until
// api_reset.
ULONG __stdcall obj_release(Obj* self)
{
    LONG refs = InterlockedDecrement(&self->refs);
    if (refs < 0)
        log_call("%s.Release below zero", kind_names[self->kind]);
    if (refs == 0 && self->kind == kind_environment) {
        release_folder(self);
        // Its event handlers go with it.
        void* exit_handler = self->exit_handler;
        self->exit_handler = nullptr;
        drop_handler(exit_handler);
        // With pump nulled, every later post_task for this environment fails and returns false.
        if (self->pump)
            DestroyWindow(self->pump);
        self->pump = nullptr;
    }
    // The controller's last release gives back the environment reference taken in
    // environment_create_controller; nulling it first makes that happen once, and later post_event
    // calls for this view return false.
    if (refs == 0 && self->kind == kind_controller && self->view->environment) {
        Obj* environment = self->view->environment;
        self->view->environment = nullptr;
        obj_release(environment);
    }
    return static_cast<ULONG>(refs < 0 ? 0 : refs);
}

// All interfaces of a kind are served by the one object; lacks_* flags hide a newer interface so a
// test can take the fallback path, and event-argument kinds answer only IUnknown. Success adds a
// reference and returns the same pointer.
HRESULT __stdcall obj_query_interface(Obj* self, const void* iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    bool ok = same_iid(iid, iid_unknown);
    switch (self->kind) {
    case kind_environment:
        ok = ok || same_iid(iid, iid_environment) || (!config.lacks_environment5 && same_iid(iid, iid_environment5));
        break;
    case kind_controller:
        ok = ok || same_iid(iid, iid_controller) || (!config.lacks_controller4 && same_iid(iid, iid_controller4));
        break;
    case kind_webview: ok = ok || same_iid(iid, iid_webview); break;
    case kind_settings:
        ok = ok || same_iid(iid, iid_settings) || same_iid(iid, iid_settings3) || same_iid(iid, iid_settings4) ||
             same_iid(iid, iid_settings5) || (!config.lacks_settings6 && same_iid(iid, iid_settings6));
        break;
    default: break;
    }
    if (!ok)
        return E_NOINTERFACE;
    obj_add_ref(self);
    *out = self;
    return S_OK;
}

// Registers the object so api_reset and api_live_objects see it; refs is the count the caller
// starts out owning.
Obj* new_obj(Kind kind, LONG refs)
{
    Obj* obj = new Obj();
    obj->table = tables[kind];
    obj->kind = kind;
    obj->refs = refs;
    Guard g;
    objects.push_back(obj);
    return obj;
}

// ---- Environment --------------------------------------------------------------------

void deliver_controller(View* view, void* handler);

HRESULT __stdcall environment_create_controller(Obj* self, HWND parent, void* handler)
{
    log_call("environment.CreateCoreWebView2Controller");
    // With create_controller_fails the browser exits although open_views is untouched, and the
    // handler is neither held nor called.
    if (config.create_controller_fails) {
        // Nothing for the browser to show.
        browser_exits(self);
        return E_FAIL;
    }
    self->open_views++;
    View* view = new View();
    for (Obj* part : {&view->controller, &view->webview, &view->settings})
        part->view = view;
    view->controller.table = tables[kind_controller];
    view->controller.kind = kind_controller;
    view->controller.refs = 1; // ours until Close
    view->webview.table = tables[kind_webview];
    view->webview.kind = kind_webview;
    view->settings.table = tables[kind_settings];
    view->settings.kind = kind_settings;
    view->parent = parent;
    view->environment = self;
    obj_add_ref(self);
    view->state.found = true;
    GetClassNameA(parent, view->state.content_class, sizeof view->state.content_class);
    // Copies at most 511 characters; new View() zero-fills state, which leaves the terminator in
    // place.
    wcsncpy(view->state.user_data_folder, self->folder.c_str(), 511);
    {
        Guard g;
        views.push_back(view);
    }
    // Held until deliver_controller drops it after calling Invoke.
    hold_handler(handler);
    post_task(self->pump, [view, handler] { deliver_controller(view, handler); });
    return S_OK;
}

// Tokens come from one counter shared by all environments; a second registration drops the first
// handler, so only the latest token matches.
HRESULT __stdcall environment_add_browser_process_exited(Obj* self, void* handler, long long* token)
{
    log_call("environment.add_BrowserProcessExited");
    if (!handler || !token)
        return E_POINTER;
    static long long last_token = 0x5eed0000;
    *token = ++last_token;
    hold_handler(handler);
    if (self->exit_handler)
        drop_handler(self->exit_handler);
    self->exit_handler = handler;
    self->exit_token = *token;
    return S_OK;
}

// Whether the token is the one handed out goes to the log; a handler still
// registered under it is let go.
HRESULT __stdcall environment_remove_browser_process_exited(Obj* self, long long token)
{
    // After a successful removal the stored token is 0 and handed-out tokens start above
    // 0x5eed0000, so repeating a removal reports an unknown token.
    bool matched = token == self->exit_token;
    log_call("environment.remove_BrowserProcessExited %s", matched ? "matched" : "unknown token");
    if (!matched)
        return E_INVALIDARG;
    void* handler = self->exit_handler;
    self->exit_handler = nullptr;
    self->exit_token = 0;
    if (handler)
        drop_handler(handler);
    return S_OK;
}

// ---- Controller ---------------------------------------------------------------------

typedef HRESULT(__stdcall* ControllerCompletedFn)(void*, HRESULT, void*);

// Runs on the pump thread; before_controller lets a test act on the parent window first.
// controller_fails gives E_FAIL with null, controller_null gives S_OK with null, otherwise S_OK
// with the controller.
void deliver_controller(View* view, void* handler)
{
    if (config.before_controller)
        config.before_controller(view->parent);
    void* controller = config.controller_null ? nullptr : &view->controller;
    HRESULT result = config.controller_fails ? E_FAIL : S_OK;
    com_slot<ControllerCompletedFn>(handler, 3)(handler, result, config.controller_fails ? nullptr : controller);
    drop_handler(handler);
    if (config.controller_fails || config.controller_null) {
        // Never handed out: the runtime drops it.
        view->state.closed = true;
        view_closed(view);
        obj_release(&view->controller);
    }
}

// Records visibility in the view state for tests to read through api_view_state.
HRESULT __stdcall controller_put_is_visible(Obj* self, BOOL visible)
{
    log_call("controller.put_IsVisible %d", visible);
    self->view->state.visible = visible != FALSE;
    return S_OK;
}

HRESULT __stdcall controller_put_bounds(Obj* self, RECT bounds)
{
    log_call("controller.put_Bounds %ld %ld %ld %ld", bounds.left, bounds.top, bounds.right, bounds.bottom);
    // A failing call returns before recording, so state.bounds keeps the last accepted rectangle.
    if (config.bounds_fail)
        return E_FAIL;
    Guard g;
    self->view->state.bounds = bounds;
    return S_OK;
}

HRESULT __stdcall controller_move_focus(Obj*, int reason)
{
    log_call("controller.MoveFocus %d", reason);
    return S_OK;
}

HRESULT __stdcall controller_close(Obj* self)
{
    View* view = self->view;
    log_call("controller.Close");
    if (view->state.closed)
        return S_OK;
    view->state.closed = true;
    view->state.closed_while_window_existed = IsWindow(view->parent) != FALSE;
    drop_handler(view->message_handler);
    drop_handler(view->navigation_handler);
    drop_handler(view->new_window_handler);
    view->message_handler = view->navigation_handler = view->new_window_handler = nullptr;
    view_closed(view);
    obj_release(self);
    return S_OK;
}

// Does nothing once the controller's environment reference has been given back; otherwise the last
// open view makes the browser exit.
void view_closed(View* view)
{
    Obj* environment = view->environment;
    if (environment && --environment->open_views == 0)
        browser_exits(environment);
}

// After Close this fails with null, so a use after Close shows in the test.
HRESULT __stdcall controller_get_webview(Obj* self, void** webview)
{
    log_call("controller.get_CoreWebView2");
    if (self->view->state.closed) {
        *webview = nullptr;
        return E_FAIL;
    }
    obj_add_ref(&self->view->webview);
    *webview = &self->view->webview;
    return S_OK;
}

HRESULT __stdcall controller_put_allow_external_drop(Obj*, BOOL allow)
{
    log_call("controller.put_AllowExternalDrop %d", allow);
    return S_OK;
}

// ---- Webview ----------------------------------------------------------------------------

void deliver_navigation_event(View* view, const std::wstring& uri, bool new_window);

// The settings object is embedded in the View and returned with an added reference on each call.
HRESULT __stdcall webview_get_settings(Obj* self, void** settings)
{
    log_call("webview.get_Settings");
    obj_add_ref(&self->view->settings);
    *settings = &self->view->settings;
    return S_OK;
}

HRESULT __stdcall webview_navigate(Obj* self, const wchar_t* uri)
{
    log_call("webview.Navigate %s", narrow(uri).c_str());
    if (config.navigate_fails || !uri)
        return E_FAIL;
    View* view = self->view;
    wcsncpy(view->state.navigated_to, uri, 511);
    // The control reports the navigation to a local path as a file URI.
    std::wstring file_uri = L"file:///";
    for (const wchar_t* c = uri; *c; c++)
        file_uri += *c == L'\\' ? L'/' : *c;
    post_task(view->environment->pump, [view, file_uri] { deliver_navigation_event(view, file_uri, false); });
    return S_OK;
}

// One handler per event per view, and the token is always 1. The new handler is held before the
// old one is dropped, so registering the same handler twice keeps it alive; fail returns before
// any reference is taken.
HRESULT register_handler(View* view, void** slot, void* handler, long long* token, const char* name, bool fail)
{
    log_call("webview.%s", name);
    if (fail)
        return E_FAIL;
    if (!handler || !token)
        return E_POINTER;
    hold_handler(handler);
    drop_handler(*slot);
    *slot = handler;
    *token = 1;
    (void)view;
    return S_OK;
}

HRESULT __stdcall webview_add_navigation_starting(Obj* self, void* handler, long long* token)
{
    return register_handler(self->view, &self->view->navigation_handler, handler, token, "add_NavigationStarting",
                            false);
}

HRESULT __stdcall webview_add_web_message_received(Obj* self, void* handler, long long* token)
{
    return register_handler(self->view, &self->view->message_handler, handler, token, "add_WebMessageReceived",
                            config.add_message_fails);
}

HRESULT __stdcall webview_add_new_window_requested(Obj* self, void* handler, long long* token)
{
    return register_handler(self->view, &self->view->new_window_handler, handler, token, "add_NewWindowRequested",
                            false);
}

// Posts are stored for api_posted_text, not delivered anywhere; before_post sees the text first,
// outside the lock, and a null text is stored as an empty string.
HRESULT __stdcall webview_post_web_message_as_string(Obj* self, const wchar_t* text)
{
    if (config.before_post)
        config.before_post(text ? text : L"");
    Guard g;
    self->view->posted.push_back(text ? text : L"");
    self->view->state.posted_count = self->view->posted.size();
    return S_OK;
}

// ---- Settings ---------------------------------------------------------------------------

#define SETTING(name, fails)                                      \
    HRESULT __stdcall settings_##name(Obj*, BOOL value)           \
    {                                                             \
        log_call("settings." #name " %d", value);                 \
        return fails;                                             \
    }
// Each SETTING expands to a method that logs and returns its expression, evaluated per call, so
// script_enabled_s_false and host_objects_fail act on calls made after api_reset sets them.
SETTING(put_IsScriptEnabled, config.script_enabled_s_false ? S_FALSE : S_OK)
SETTING(put_AreDefaultScriptDialogsEnabled, S_OK)
SETTING(put_IsStatusBarEnabled, S_OK)
SETTING(put_AreDevToolsEnabled, S_OK)
SETTING(put_AreDefaultContextMenusEnabled, S_OK)
SETTING(put_AreHostObjectsAllowed, config.host_objects_fail ? E_FAIL : S_OK)
SETTING(put_IsZoomControlEnabled, S_OK)
SETTING(put_AreBrowserAcceleratorKeysEnabled, S_OK)
SETTING(put_IsPasswordAutosaveEnabled, S_OK)
SETTING(put_IsGeneralAutofillEnabled, S_OK)
SETTING(put_IsPinchZoomEnabled, S_OK)
SETTING(put_IsSwipeNavigationEnabled, S_OK)

// ---- Event arguments ------------------------------------------------------------------

HRESULT __stdcall args_try_get_string(Obj* self, wchar_t** text)
{
    // The caller owns the returned copy and frees it with CoTaskMemFree.
    if (!self->as_string)
        return E_INVALIDARG;
    *text = task_copy(self->text);
    return S_OK;
}

// uri_fails gives E_FAIL and a null URI for navigation and new-window arguments alike.
HRESULT __stdcall args_get_uri(Obj* self, wchar_t** uri)
{
    if (config.uri_fails) {
        *uri = nullptr;
        return E_FAIL;
    }
    *uri = task_copy(self->text);
    return S_OK;
}

HRESULT __stdcall args_put_cancel(Obj* self, BOOL cancel)
{
    self->cancel = cancel;
    return S_OK;
}

HRESULT __stdcall args_put_handled(Obj* self, BOOL handled)
{
    self->handled = handled;
    return S_OK;
}

typedef HRESULT(__stdcall* EventFn)(void*, void*, void*);

// Snapshots the outcome under the lock; posted_at_last_event lets a test tell whether the handler
// posted a reply while the event ran.
void finish_event(View* view, HRESULT result, Obj* args)
{
    Guard g;
    view->state.events_delivered++;
    view->state.last_event_result = result;
    view->state.last_cancel = args->cancel;
    view->state.last_handled = args->handled;
    view->state.posted_at_last_event = view->posted.size();
}

// Runs on the pump thread. The handler is chosen and referenced under the lock, so a Close made
// inside it cannot drop it mid-call; with no handler the result stays E_UNEXPECTED,
// events_delivered still rises and events_started does not.
void deliver_event(View* view, Kind kind, const std::wstring& text, bool as_string)
{
    void* handler = nullptr;
    {
        Guard g;
        handler = kind == kind_message_args      ? view->message_handler
                  : kind == kind_navigation_args ? view->navigation_handler
                                                 : view->new_window_handler;
        if (handler) {
            com_add_ref(handler);
            held_handlers++;
            view->state.events_started++;
        }
    }
    Obj* args = new_obj(kind, 1);
    args->text = text;
    args->as_string = as_string;
    HRESULT result = E_UNEXPECTED;
    if (handler) {
        // Slot 3 is Invoke; the sender passed is the view's webview object.
        result = com_slot<EventFn>(handler, 3)(handler, &view->webview, args);
        drop_handler(handler);
    }
    finish_event(view, result, args);
    obj_release(args);
}

void deliver_navigation_event(View* view, const std::wstring& uri, bool new_window)
{
    deliver_event(view, new_window ? kind_new_window_args : kind_navigation_args, uri, true);
}

// ---- Stubs for the slots the editor must never call --------------------------------------

template <int K, int S>
HRESULT __stdcall unexpected(void*)
{
    // Each K and S pair instantiates a distinct function, so the log names the exact kind and slot
    // the editor reached.
    log_call("unexpected %s slot %d", kind_names[K], S);
    return E_NOTIMPL;
}

// The fold expression writes the matching stub into every index from 0 to N-1 of row K.
template <int K, size_t... S>
void fill_stubs(std::index_sequence<S...>)
{
    ((tables[K][S] = reinterpret_cast<void*>(&unexpected<K, static_cast<int>(S)>)), ...);
}

template <typename Fn>
void* slot(Fn fn)
{
    return reinterpret_cast<void*>(fn);
}

// Stubs fill each table to its full length first, then slots 0-2 get IUnknown in every kind and
// the implemented slots are overwritten. Slot numbers are not type-checked: a wrong number sends
// calls to the wrong function.
void build_tables()
{
    fill_stubs<kind_environment>(std::make_index_sequence<14>());
    fill_stubs<kind_controller>(std::make_index_sequence<38>());
    fill_stubs<kind_webview>(std::make_index_sequence<61>());
    fill_stubs<kind_settings>(std::make_index_sequence<33>());
    fill_stubs<kind_message_args>(std::make_index_sequence<6>());
    fill_stubs<kind_navigation_args>(std::make_index_sequence<10>());
    fill_stubs<kind_new_window_args>(std::make_index_sequence<11>());
    for (int k = 0; k < kind_count; k++) {
        tables[k][0] = slot(obj_query_interface);
        tables[k][1] = slot(obj_add_ref);
        tables[k][2] = slot(obj_release);
    }
    tables[kind_environment][3] = slot(environment_create_controller);
    tables[kind_environment][12] = slot(environment_add_browser_process_exited);
    tables[kind_environment][13] = slot(environment_remove_browser_process_exited);

    tables[kind_controller][4] = slot(controller_put_is_visible);
    tables[kind_controller][6] = slot(controller_put_bounds);
    tables[kind_controller][12] = slot(controller_move_focus);
    tables[kind_controller][24] = slot(controller_close);
    tables[kind_controller][25] = slot(controller_get_webview);
    tables[kind_controller][37] = slot(controller_put_allow_external_drop);

    tables[kind_webview][3] = slot(webview_get_settings);
    tables[kind_webview][5] = slot(webview_navigate);
    tables[kind_webview][7] = slot(webview_add_navigation_starting);
    tables[kind_webview][33] = slot(webview_post_web_message_as_string);
    tables[kind_webview][34] = slot(webview_add_web_message_received);
    tables[kind_webview][44] = slot(webview_add_new_window_requested);

    void** s = tables[kind_settings];
    s[4] = slot(settings_put_IsScriptEnabled);
    s[8] = slot(settings_put_AreDefaultScriptDialogsEnabled);
    s[10] = slot(settings_put_IsStatusBarEnabled);
    s[12] = slot(settings_put_AreDevToolsEnabled);
    s[14] = slot(settings_put_AreDefaultContextMenusEnabled);
    s[16] = slot(settings_put_AreHostObjectsAllowed);
    s[18] = slot(settings_put_IsZoomControlEnabled);
    s[24] = slot(settings_put_AreBrowserAcceleratorKeysEnabled);
    s[26] = slot(settings_put_IsPasswordAutosaveEnabled);
    s[28] = slot(settings_put_IsGeneralAutofillEnabled);
    s[30] = slot(settings_put_IsPinchZoomEnabled);
    s[32] = slot(settings_put_IsSwipeNavigationEnabled);

    tables[kind_message_args][5] = slot(args_try_get_string);
    tables[kind_navigation_args][3] = slot(args_get_uri);
    tables[kind_navigation_args][8] = slot(args_put_cancel);
    tables[kind_new_window_args][3] = slot(args_get_uri);
    tables[kind_new_window_args][6] = slot(args_put_handled);
}

// ---- Control interface for the tests --------------------------------------------------

View* find_view(HWND content_window)
{
    // Searches newest first, so when one window has hosted several views the latest is found.
    Guard g;
    for (size_t i = views.size(); i-- > 0;)
        if (views[i]->parent == content_window)
            return views[i];
    return nullptr;
}

// Replaces the config, clears the hang event and log, takes the parked handlers out, and deletes
// objects and views nobody holds; the parked handlers are dropped after the lock is left, since
// their Release runs the editor's code.
void api_reset(const StandInConfig* new_config)
{
    std::vector<void*> pending;
    {
        Guard g;
        config = new_config ? *new_config : StandInConfig();
        ResetEvent(hang_released);
        call_log.clear();
        pending.swap(unanswered);
        // Objects nobody holds any more are forgotten.
        std::vector<Obj*> kept;
        for (Obj* obj : objects) {
            if (obj->refs > 0)
                kept.push_back(obj);
            else
                delete obj;
        }
        objects.swap(kept);
        std::vector<View*> kept_views;
        for (View* view : views) {
            // A view still open is kept even with no references, since its Close has not run.
            if (view->controller.refs > 0 || view->webview.refs > 0 || view->settings.refs > 0 || !view->state.closed)
                kept_views.push_back(view);
            else
                delete view;
        }
        views.swap(kept_views);
    }
    for (void* handler : pending)
        drop_handler(handler);
}

// Returns the full length even when cut short: with 10 logged characters and size 4, three are
// copied plus a terminator and 10 is returned; a null buffer or size 0 only measures.
size_t api_log_text(char* buffer, size_t size)
{
    Guard g;
    std::string all;
    for (const std::string& line : call_log)
        all += line + "\n";
    if (buffer && size) {
        size_t n = all.size() < size - 1 ? all.size() : size - 1;
        memcpy(buffer, all.data(), n);
        buffer[n] = '\0';
    }
    return all.size();
}

// A window with no view gives false and a zeroed state.
bool api_view_state(HWND content_window, StandInViewState* state)
{
    View* view = find_view(content_window);
    Guard g;
    *state = view ? view->state : StandInViewState();
    return view != nullptr;
}

// False for an unknown window or an index past the end; copies at most size-1 characters and
// always terminates, so size must be at least 1.
bool api_posted_text(HWND content_window, size_t i, wchar_t* buffer, size_t size)
{
    View* view = find_view(content_window);
    Guard g;
    if (!view || i >= view->posted.size())
        return false;
    wcsncpy(buffer, view->posted[i].c_str(), size - 1);
    buffer[size - 1] = L'\0';
    return true;
}

// False when there is no view or its environment reference has been given back; the text is copied
// so the caller's buffer may go away before the pump thread delivers it.
bool post_event(HWND content_window, Kind kind, const wchar_t* text, bool as_string)
{
    View* view = find_view(content_window);
    if (!view || !view->environment)
        return false;
    std::wstring copy = text;
    post_task(view->environment->pump, [view, kind, copy, as_string] { deliver_event(view, kind, copy, as_string); });
    return true;
}

bool api_deliver_message(HWND content_window, const wchar_t* text, bool as_string)
{
    return post_event(content_window, kind_message_args, text, as_string);
}

bool api_deliver_navigation(HWND content_window, const wchar_t* uri)
{
    return post_event(content_window, kind_navigation_args, uri, true);
}

bool api_deliver_new_window(HWND content_window, const wchar_t* uri)
{
    return post_event(content_window, kind_new_window_args, uri, true);
}

// Counts held handler references plus every object and view part whose count is above zero; zero
// means everything has been given back.
int api_live_objects()
{
    Guard g;
    int live = held_handlers;
    for (Obj* obj : objects)
        live += obj->refs > 0;
    for (View* view : views)
        live += (view->controller.refs > 0) + (view->webview.refs > 0) + (view->settings.refs > 0);
    return live;
}

// Returns the length of the whole name even if the buffer cut it short.
size_t api_last_content_class(char* buffer, size_t size)
{
    Guard g;
    snprintf(buffer, size, "%s", last_class);
    return strlen(last_class);
}

// Releases a hang in the loader call and any exit_later waiting under exit_held; stays set until
// the next api_reset.
void api_let_go()
{
    SetEvent(hang_released);
}

// The order must match the member order of StandInApi.
const StandInApi api = {api_reset,          api_log_text,           api_view_state,         api_posted_text,
                        api_deliver_message, api_deliver_navigation, api_deliver_new_window, api_live_objects,
                        api_last_content_class, api_let_go};

// Returns FALSE to stop after the first window, so last_class is that window's class, or stays
// unchanged if the thread has none.
BOOL CALLBACK note_content_window(HWND window, LPARAM)
{
    Guard g;
    GetClassNameA(window, last_class, sizeof last_class);
    return FALSE;
}

typedef HRESULT(__stdcall* GetTextFn)(void*, wchar_t**);
typedef HRESULT(__stdcall* GetBoolFn)(void*, BOOL*);

// Any result other than S_OK gives "(failed)"; CoTaskMemFree accepts the null left when the getter
// wrote nothing.
std::string read_option(void* options, int slot)
{
    wchar_t* text = nullptr;
    HRESULT result = com_slot<GetTextFn>(options, slot)(options, &text);
    std::string value = result == S_OK ? narrow(text) : "(failed)";
    CoTaskMemFree(text);
    return value;
}

} // namespace

extern "C" __declspec(dllexport) const StandInApi* stand_in_webview2_api(void)
{
    return &api;
}

typedef HRESULT(__stdcall* EnvironmentCompletedFn)(void*, HRESULT, void*);

// Notes the caller's window class, may hang, reads the options through their getters and makes the
// folder; then it returns an error, parks the handler unanswered, or builds the environment and
// posts its completion.
extern "C" __declspec(dllexport) HRESULT __stdcall CreateCoreWebView2EnvironmentWithOptions(
    const wchar_t* browser_folder, const wchar_t* user_data_folder, void* options, void* handler)
{
    log_call("CreateCoreWebView2EnvironmentWithOptions %s", narrow(browser_folder).c_str());
    EnumThreadWindows(GetCurrentThreadId(), note_content_window, 0);
    if (config.hang_in_loader_call) {
        // A runtime stuck inside the call, until the test lets it go.
        WaitForSingleObject(hang_released, INFINITE);
        return E_ABORT;
    }
    if (options) {
        // Read through the getters, as the runtime does.
        log_call("options.TargetCompatibleBrowserVersion %s", read_option(options, 7).c_str());
        log_call("options.AdditionalBrowserArguments %s", read_option(options, 3).c_str());
        log_call("options.Language %s", read_option(options, 5).c_str());
        BOOL sso = TRUE;
        com_slot<GetBoolFn>(options, 9)(options, &sso);
        log_call("options.AllowSingleSignOnUsingOSPrimaryAccount %d", sso);
    }
    // The null checks come after the options are logged and before the folder is made.
    if (!handler || !user_data_folder)
        return E_POINTER;
    CreateDirectoryW(user_data_folder, nullptr);
    // A negative HRESULT is returned at once and the handler is never held.
    if (config.create_environment_result < 0)
        return config.create_environment_result;

    // Held before the never_answer check, so a parked handler counts as live until api_reset drops
    // it.
    hold_handler(handler);
    if (config.never_answer) {
        Guard g;
        unanswered.push_back(handler);
        return S_OK;
    }
    // The single reference belongs to the posted completion; after Invoke it is released, so the
    // environment lives on only if the handler took its own.
    Obj* environment = new_obj(kind_environment, 1);
    environment->folder = user_data_folder;
    // Made on the calling thread, so every completion and event for this environment arrives
    // through that thread's message loop.
    environment->pump = CreateWindowExW(0, L"BroltStandInPump", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        module_instance, nullptr);
    if (config.hold_folder)
        environment->folder_lock =
            CreateFileW((std::wstring(user_data_folder) + L"\\in-use").c_str(), GENERIC_WRITE, 0, nullptr,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    post_task(environment->pump, [environment, handler] {
        // environment_fails gives E_FAIL with null; environment_null gives S_OK with null.
        HRESULT result = config.environment_fails ? E_FAIL : S_OK;
        void* given = config.environment_fails || config.environment_null ? nullptr : environment;
        com_slot<EnvironmentCompletedFn>(handler, 3)(handler, result, given);
        drop_handler(handler);
        // If the handler took no reference this is the last one, which frees the folder and
        // destroys the pump.
        obj_release(environment);
    });
    return S_OK;
}

// At attach, sets up the lock, hang event, tables and pump class once; detach does nothing.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH) {
        module_instance = instance;
        InitializeCriticalSection(&lock);
        hang_released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        build_tables();
        WNDCLASSW pump_class;
        memset(&pump_class, 0, sizeof pump_class);
        pump_class.lpfnWndProc = pump_proc;
        pump_class.hInstance = instance;
        pump_class.lpszClassName = L"BroltStandInPump";
        RegisterClassW(&pump_class);
    }
    return TRUE;
}
