// Pieces of the Web UI host shared between its own files.
#pragma once

#include "webui/web_ui.h"
#include "webui/webview2_abi.h"

#include <cstring>

// Private window messages. Value and text requests go to the content window
// and edits to the dispatch window, each with a WebUiRequest in lParam. All
// carry the editor's mark, in wParam, or in lParam for the ready message: a
// message of someone else's with the same number is never taken for ours.
enum : UINT {
    WM_WEB_UI_READY = WM_APP + 0,          // content window, wParam 1 ready or 0 failed
    WM_WEB_UI_QUIT = WM_APP + 1,           // content window, or the UI thread itself
    WM_WEB_UI_SET_PARAMETER = WM_APP + 2,
    WM_WEB_UI_SEND_MESSAGE = WM_APP + 3,
    WM_WEB_UI_BEGIN_EDIT = WM_APP + 4,
    WM_WEB_UI_EDIT = WM_APP + 5,
    WM_WEB_UI_END_EDIT = WM_APP + 6,
};

// One call carried from one thread to another: a value or a text for the
// page, or a page edit for the binding. Whoever waits for it owns it and
// gives it an event of its own, set once the call has been carried out. One
// that nobody waits for has no event: it is a heap block, its text copied
// behind it, freed by whoever carries it out.
struct WebUiRequest {
    uint32_t index;
    float value;
    const char* text;
    HANDLE done;
};

// How far web_ui_destroy has got (creator thread only).
enum WebUiCloseState : uint8_t {
    web_ui_open,
    web_ui_closing,        // web_ui_destroy waits for the UI thread; edits still reach the binding
    web_ui_close_deferred, // asked inside a call of ours and answered: no more callbacks, and
                           // the close runs when the last call of ours returns
};

struct WebUiThread;

// The whole record of an editor. The bindings' part comes first, so a
// WebUiHost pointer is a pointer to this record.
struct WebUiEditor {
    WebUiHost host;

    // Set at creation, read by both threads.
    DWORD creator_thread_id;
    DWORD ui_thread_id;
    HANDLE ui_thread;
    WebUiCallbacks binding;
    WebUiCallbacks page; // the binding's record with the forwarding trampolines
    WebUiMessageHandler message_handler;
    size_t value_count;
    char dispatch_class_name[24];
    HWND dispatch_window; // the creator thread's

    // The UI thread's, while the editor is open.
    WebUiThread* thread;
    ICoreWebView2Controller* controller;
    float* parameter_values;

    // Between the threads. Both events are set by the UI thread and stay
    // set; setting closed is its last touch of this record.
    HANDLE started; // the control is ready, web_ui_create may return
    HANDLE closed;  // the window and the control are gone
    CRITICAL_SECTION request_lock; // held only to post a request
    bool taking_requests;          // under request_lock

    // The creator thread's: how many calls of ours are on its stack (edit
    // callbacks, waited requests, the close), and the close.
    int creator_depth;
    WebUiCloseState close_state;
};

static_assert(offsetof(WebUiEditor, host) == 0, "the bindings' part leads the record");

inline WPARAM web_ui_mark(const WebUiEditor* editor)
{
    return reinterpret_cast<WPARAM>(editor);
}

inline WebUiEditor* web_ui_editor(WebUiHost* host)
{
    return reinterpret_cast<WebUiEditor*>(host);
}

// The WebView2 user-data folder of an editor: the temporary file's path
// without its extension, ended by two NULs for the shell's delete; and the
// lock file inside, held while the folder is in use.
struct WebUiUserData {
    wchar_t path[262];
    HANDLE lock;
};

struct WV2EnvironmentOptions;
struct WV2Handler;

// What the UI thread owns, from its start to its end. It outlives the
// editor's record when the editor closes before the browser lets go of the
// folder. Left allocated, with everything it holds, if the thread cannot
// be made to end.
struct WebUiThread {
    WebUiEditor* editor; // null once the editor has closed
    HMODULE module;      // the module of this code, held while the thread runs
    HMODULE loader;
    Wv2CreateEnvironmentFn create_environment;
    bool embed;
    HWND parent_window;
    int32_t width;
    int32_t height;
    wchar_t* page_path;
    WebUiUserData user_data;
    char class_name[24];
    bool class_registered;
    bool com_initialised;
    WV2EnvironmentOptions* options;
    WV2Handler* handler;
    ICoreWebView2Environment* environment; // one reference, kept to hear of the browser's exit
    // Its fifth interface, one reference, while the handler is registered
    // there under browser_exit_token: removed before the environment goes.
    ICoreWebView2Environment* environment5;
    Wv2EventToken browser_exit_token;
};

// How long web_ui_create waits for the WebView2 runtime before it gives up,
// and then for the UI thread to end. Variables so that the tests can
// shorten them.
extern DWORD web_ui_start_timeout_ms;
extern DWORD web_ui_thread_end_timeout_ms;

// Draws a temporary file name, as GetTempFileNameW; a variable so that the
// tests can make a draw meet a folder left by another editor.
extern UINT(WINAPI* web_ui_get_temp_file_name)(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR path);

// ---- The two COM objects ----------------------------------------------------

struct WV2EnvironmentOptions;
struct Wv2OptionsTable {
    ICoreWebView2EnvironmentOptionsVtbl iface;
    void (*destroy)(WV2EnvironmentOptions* options);
    void (*destroy_and_free)(WV2EnvironmentOptions* options);
};

struct WV2EnvironmentOptions {
    const Wv2OptionsTable* table;
    LPWSTR additional_browser_arguments;
    LPWSTR language;
    LPWSTR target_compatible_browser_version;
    BOOL allow_single_sign_on_using_os_primary_account;
    volatile LONG reference_count;
};

// The record layout the options' table and WebView2's calls rely on.
static_assert(offsetof(WV2EnvironmentOptions, table) == 0, "table pointer first");
static_assert(offsetof(WV2EnvironmentOptions, additional_browser_arguments) == 8 &&
                  offsetof(WV2EnvironmentOptions, language) == 16 &&
                  offsetof(WV2EnvironmentOptions, target_compatible_browser_version) == 24,
              "the three texts follow the table");
static_assert(offsetof(WV2EnvironmentOptions, allow_single_sign_on_using_os_primary_account) == 32 &&
                  offsetof(WV2EnvironmentOptions, reference_count) == 36 && sizeof(WV2EnvironmentOptions) == 40,
              "then the flag and the count, 32 bits each");

// Null when out of memory. Starts with one reference.
WV2EnvironmentOptions* wv2_options_create(const wchar_t* target_version);
ICoreWebView2EnvironmentOptions* wv2_options_interface(WV2EnvironmentOptions* options);

struct Wv2HandlerTable {
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandlerVtbl environment_completed;
    void (*destroy)(WV2Handler* handler);
    void (*destroy_and_free)(WV2Handler* handler);
    decltype(ICoreWebView2CreateCoreWebView2ControllerCompletedHandlerVtbl::Invoke) controller_completed;
    decltype(ICoreWebView2WebMessageReceivedEventHandlerVtbl::Invoke) web_message_received;
    decltype(ICoreWebView2NavigationStartingEventHandlerVtbl::Invoke) navigation_starting;
    decltype(ICoreWebView2NewWindowRequestedEventHandlerVtbl::Invoke) new_window_requested;
};

struct WV2Handler {
    const Wv2HandlerTable* environment_completed;
    const ICoreWebView2CreateCoreWebView2ControllerCompletedHandlerVtbl* controller_completed;
    const ICoreWebView2WebMessageReceivedEventHandlerVtbl* web_message_received;
    const ICoreWebView2NavigationStartingEventHandlerVtbl* navigation_starting;
    const ICoreWebView2NewWindowRequestedEventHandlerVtbl* new_window_requested;
    // Told when the browser has let go of the user-data folder.
    const ICoreWebView2BrowserProcessExitedEventHandlerVtbl* browser_process_exited;
    volatile LONG reference_count;
    WebUiEditor* host; // null once the editor has closed: late completions and events find none
    LPWSTR page_uri;
    char message_buffer[1024];
    volatile LONG browser_exited;
};

// One table pointer per interface, each an interface pointer of its own.
static_assert(offsetof(WV2Handler, environment_completed) == 0 && offsetof(WV2Handler, controller_completed) == 8 &&
                  offsetof(WV2Handler, web_message_received) == 16 && offsetof(WV2Handler, navigation_starting) == 24 &&
                  offsetof(WV2Handler, new_window_requested) == 32 &&
                  offsetof(WV2Handler, browser_process_exited) == 40,
              "interface tables lead the handler, in order");
static_assert(offsetof(WV2Handler, reference_count) == 48 && offsetof(WV2Handler, host) == 56 &&
                  offsetof(WV2Handler, page_uri) == 64 && offsetof(WV2Handler, message_buffer) == 72 &&
                  sizeof(WV2Handler::message_buffer) == 1024,
              "then the count, the host, the page URI and the message buffer");

// Null when out of memory. Starts with one reference.
WV2Handler* wv2_handler_create(WebUiEditor* host, const wchar_t* page_path);
ULONG wv2_handler_release(WV2Handler* handler);
ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* wv2_handler_environment_completed(WV2Handler* handler);
ICoreWebView2BrowserProcessExitedEventHandler* wv2_handler_browser_process_exited(WV2Handler* handler);

// ---- UI thread ----------------------------------------------------------------

DWORD WINAPI web_ui_thread_main(void* thread);
LRESULT CALLBACK web_ui_content_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Closes and releases the controller (UI thread). Safe to call twice.
void web_ui_close_controller(WebUiEditor* editor);
// Asks the environment, where it can, to tell the handler when the browser
// has let go of the user-data folder (UI thread). Safe to call twice.
void web_ui_watch_browser_exit(WebUiThread* thread);
// Once the editor has closed: waits up to timeout_ms for a message, then
// serves every message queued, so that the runtime's own work goes on.
void web_ui_serve_after_close(DWORD timeout_ms);

// ---- User-data folder (user_data_folder.cpp) -----------------------------------

// A unique temporary file whose extension-less name does not exist yet.
bool web_ui_draw_temp_file(wchar_t path[262]);
void web_ui_user_data_init(WebUiUserData* folder, const wchar_t* temp_file_path);
// Makes the folder, if the runtime has not yet, and takes its lock.
void web_ui_user_data_claim(WebUiUserData* folder);
// Lets go of the lock and deletes the folder, retrying a while if files in
// it are still in use.
void web_ui_user_data_delete(WebUiUserData* folder);
// Deletes the folders of editors that ended without deleting them: their
// lock file is there and nobody holds it.
void web_ui_remove_abandoned_folders();
// The lock file's name inside the folder.
extern const wchar_t web_ui_folder_lock_name[];

// ---- Page bridge (UI thread) ------------------------------------------------

void web_ui_dispatch_page_message(WebUiEditor* editor, const WebUiCallbacks* page, const char* text);
// Stores the value and posts "s %08x %08x" to the page.
void web_ui_send_value(WebUiEditor* editor, uint32_t index, float value);
// Posts "m " and the UTF-8 text to the page.
void web_ui_post_text(WebUiEditor* editor, const char* text);
HRESULT web_ui_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
HRESULT web_ui_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args);
// Whether a URI may load inside the editor: local files only, no host part.
bool web_ui_uri_is_local_page(const wchar_t* uri);
// Whether a URI may go to the external opener: http, https or mailto, with
// nothing that could break out of the quoted command-line argument.
bool web_ui_uri_is_openable(const wchar_t* uri);
void open_external_uri(const wchar_t* uri);

// ---- Cross-thread calls (cross_thread.cpp) -----------------------------------

// Waits until one of the handles is signalled, serving meanwhile the
// messages sent to this thread and, with a window, the messages posted to it
// whose numbers lie from first to last (0 and 0: all). Returns the index of
// the handle, or -1 on time-out or failure.
int web_ui_wait(const HANDLE* handles, DWORD count, DWORD timeout_ms, HWND window, UINT first, UINT last);
// Carries out a value or text request taken from the queue (UI thread).
void web_ui_carry_out(WebUiEditor* editor, UINT message, WebUiRequest* request);
// Carries out every request queued for the content window (UI thread).
void web_ui_serve_queued_requests(WebUiEditor* editor);
// From here on no request is taken; those already queued are carried out.
void web_ui_stop_requests(WebUiEditor* editor);
// Frees what the creator thread owns of an editor, the record included.
void web_ui_release_creator_side(WebUiEditor* editor);
void web_ui_forward_begin_edit(void* editor, uint32_t index, float value);
void web_ui_forward_edit(void* editor, uint32_t index, float value);
void web_ui_forward_end_edit(void* editor, uint32_t index, float value);
LRESULT CALLBACK web_ui_dispatch_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

inline uint32_t web_ui_float_bits(float value)
{
    uint32_t bits;
    static_assert(sizeof bits == sizeof value, "float is 32 bits");
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float web_ui_bits_float(uint32_t bits)
{
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

// Stores into a window's extra bytes; a zero result is an error only when
// the last error says so.
bool web_ui_set_window_long(HWND window, int index, LONG_PTR value);
