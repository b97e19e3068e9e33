// The editor's lifetime: creation on the creator thread, the UI thread with
// its content window and message loop, its close, and what it does on its
// own after the close: waiting for the browser and deleting its folder.
#include "webui/web_ui_internal.h"

#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

DWORD web_ui_start_timeout_ms = 30000;
DWORD web_ui_thread_end_timeout_ms = 10000;

// How long the UI thread, once the editor has closed, waits for the browser
// to let go of the user-data folder.
static const DWORD browser_exit_timeout_ms = 5000;

static const wchar_t target_browser_version[] = L"131.0.2903.40";

static bool set_window_long(HWND window, int index, LONG_PTR value)
{
    SetLastError(0);
    return SetWindowLongPtrA(window, index, value) != 0 || GetLastError() == 0;
}

static void format_class_name(char* name, size_t size, char kind, const WebUiEditor* editor)
{
    snprintf(name, size, "%c%llX", kind, static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(editor)));
}

static bool register_class(const char* name, WNDPROC procedure, HCURSOR cursor)
{
    WNDCLASSA window_class;
    memset(&window_class, 0, sizeof window_class);
    window_class.lpfnWndProc = procedure;
    window_class.cbWndExtra = 8;
    window_class.hCursor = cursor;
    window_class.lpszClassName = name;
    return RegisterClassA(&window_class) != 0;
}

// UTF-8 text converted to UTF-16 with a suffix appended; null for text that
// is not valid UTF-8 or when out of memory.
static wchar_t* wide_path(const char* text, const wchar_t* suffix)
{
    if (!text)
        return nullptr;
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (n <= 0)
        return nullptr;
    size_t suffix_length = wcslen(suffix);
    wchar_t* path = static_cast<wchar_t*>(malloc((static_cast<size_t>(n) + suffix_length) * sizeof(wchar_t)));
    if (!path)
        return nullptr;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, path, n) != n) {
        free(path);
        return nullptr;
    }
    memcpy(path + n - 1, suffix, (suffix_length + 1) * sizeof(wchar_t));
    return path;
}

// ---- UI thread ----------------------------------------------------------------

void web_ui_serve_after_close(DWORD timeout_ms)
{
    MsgWaitForMultipleObjects(0, nullptr, FALSE, timeout_ms, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // The loop it would end is over.
        if (msg.message == WM_QUIT)
            continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

static const ICoreWebView2Environment5Vtbl* environment5_table(ICoreWebView2Environment* environment5)
{
    return reinterpret_cast<const ICoreWebView2Environment5Vtbl*>(environment5->lpVtbl);
}

void web_ui_watch_browser_exit(WebUiThread* thread)
{
    ICoreWebView2Environment* environment5 = nullptr;
    if (!thread->environment || !thread->handler || thread->environment5 ||
        thread->environment->lpVtbl->QueryInterface(thread->environment, wv2_iid_environment5,
                                                    reinterpret_cast<void**>(&environment5)) < 0 ||
        !environment5)
        return;
    if (environment5_table(environment5)->add_BrowserProcessExited(
            environment5, wv2_handler_browser_process_exited(thread->handler), &thread->browser_exit_token) >= 0)
        thread->environment5 = environment5;
    else
        environment5->lpVtbl->Release(environment5);
}

// The environment lets go of the handler: nothing of ours is called later.
static void stop_watching_browser_exit(WebUiThread* thread)
{
    ICoreWebView2Environment* environment5 = thread->environment5;
    if (!environment5)
        return;
    thread->environment5 = nullptr;
    environment5_table(environment5)->remove_BrowserProcessExited(environment5, thread->browser_exit_token);
    environment5->lpVtbl->Release(environment5);
}

void web_ui_close_controller(WebUiEditor* editor)
{
    ICoreWebView2Controller* controller = editor->controller;
    if (!controller)
        return;
    editor->controller = nullptr;
    controller->lpVtbl->Close(controller);
    controller->lpVtbl->Release(controller);
}

static bool accept_ready(WebUiThread* thread)
{
    WebUiEditor* editor = thread->editor;
    ICoreWebView2Controller* controller = editor->controller;
    if (!controller)
        return false;
    if (thread->embed) {
        SetLastError(0);
        if (!SetParent(editor->host.window, thread->parent_window) && GetLastError() != 0)
            return false;
    }
    if (!SetWindowPos(editor->host.window, nullptr, 0, 0, 0, 0,
                      SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED))
        return false;
    if (controller->lpVtbl->put_IsVisible(controller, TRUE) < 0)
        return false;
    SetEvent(editor->started);
    ShowWindow(editor->host.window, SW_SHOW);
    return true;
}

// Runs the loop; true when the editor got ready and later closed, false
// when the start-up failed. Requests are carried out by the content window
// procedure, whichever loop dispatches them.
static bool run_main_loop(WebUiThread* thread)
{
    WebUiEditor* editor = thread->editor;
    bool ready = false;
    MSG msg;
    for (;;) {
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == -1)
            return false;
        if (got == 0)
            return ready;
        // The close, posted to the window or, by a creator giving up the
        // start, to the thread.
        if (msg.message == WM_WEB_UI_QUIT && msg.wParam == web_ui_mark(editor) &&
            (msg.hwnd == editor->host.window || !msg.hwnd))
            return ready;
        if (msg.message == WM_WEB_UI_READY && static_cast<WPARAM>(msg.lParam) == web_ui_mark(editor) &&
            msg.hwnd == editor->host.window) {
            if (!ready && (msg.wParam == 0 || !accept_ready(thread)))
                return false;
            ready = true;
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// The editor's side of the close: afterwards the UI thread no longer
// touches the editor's record, which the creator may free at once.
static void close_editor(WebUiThread* thread, bool started)
{
    WebUiEditor* editor = thread->editor;
    // Late completions and page events find no editor.
    if (thread->handler)
        thread->handler->host = nullptr;
    // Its WM_DESTROY carries out the requests still queued and closes the
    // control while the window exists; it may have been destroyed from
    // outside already.
    if (IsWindow(editor->host.window))
        DestroyWindow(editor->host.window);
    web_ui_stop_requests(editor);
    web_ui_close_controller(editor);
    if (thread->class_registered)
        UnregisterClassA(thread->class_name, nullptr);
    thread->editor = nullptr;
    if (started)
        SetEvent(editor->closed);
}

// After the close, without the creator: the browser is given time to let go
// of the user-data folder, which is then deleted.
static void release_browser(WebUiThread* thread)
{
    if (thread->environment5) {
        DWORD begin = GetTickCount();
        while (!thread->handler->browser_exited && GetTickCount() - begin < browser_exit_timeout_ms)
            web_ui_serve_after_close(50);
    }
    stop_watching_browser_exit(thread);
    if (thread->environment) {
        thread->environment->lpVtbl->Release(thread->environment);
        thread->environment = nullptr;
    }
    web_ui_user_data_delete(&thread->user_data);
    if (thread->handler)
        wv2_handler_release(thread->handler);
    if (thread->options)
        wv2_options_interface(thread->options)->lpVtbl->Release(wv2_options_interface(thread->options));
    thread->handler = nullptr;
    thread->options = nullptr;
    if (thread->com_initialised)
        CoUninitialize();
    web_ui_remove_abandoned_folders();
}

// Makes the content window and starts the runtime; false on failure.
static bool start_editor(WebUiThread* thread)
{
    WebUiEditor* editor = thread->editor;
    format_class_name(thread->class_name, sizeof thread->class_name, 'c', editor);
    HCURSOR arrow = static_cast<HCURSOR>(LoadImageA(nullptr, MAKEINTRESOURCEA(32512), IMAGE_CURSOR, 0, 0, LR_SHARED));
    thread->class_registered = register_class(thread->class_name, web_ui_content_window_proc, arrow);
    if (!thread->class_registered)
        return false;
    if (thread->embed)
        editor->host.window = CreateWindowExA(WS_EX_NOACTIVATE, thread->class_name, "", 0, 0, 0, thread->width,
                                              thread->height, nullptr, nullptr, nullptr, nullptr);
    else
        editor->host.window = CreateWindowExA(0, thread->class_name, "", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 0,
                                              thread->width, thread->height, nullptr, nullptr, nullptr, nullptr);
    if (!editor->host.window || (thread->embed && !set_window_long(editor->host.window, GWL_STYLE, 0)) ||
        !set_window_long(editor->host.window, 0, reinterpret_cast<LONG_PTR>(editor)))
        return false;
    thread->com_initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE) >= 0;
    if (!thread->com_initialised)
        return false;
    thread->options = wv2_options_create(target_browser_version);
    thread->handler = wv2_handler_create(editor, thread->page_path);
    if (!thread->options || !thread->handler)
        return false;
    ICoreWebView2EnvironmentOptions* options = wv2_options_interface(thread->options);
    options->lpVtbl->put_AdditionalBrowserArguments(options, L"--allow-file-access-from-files");
    HRESULT result = thread->create_environment(nullptr, thread->user_data.path, options,
                                                wv2_handler_environment_completed(thread->handler));
    if (result < 0)
        return false;
    web_ui_user_data_claim(&thread->user_data);
    return true;
}

// The loader goes last: the runtime's objects are its code.
static void free_thread_record(WebUiThread* thread)
{
    HMODULE loader = thread->loader;
    free(thread->page_path);
    free(thread);
    FreeLibrary(loader);
}

DWORD WINAPI web_ui_thread_main(void* argument)
{
    WebUiThread* thread = static_cast<WebUiThread*>(argument);
    bool started = start_editor(thread) && run_main_loop(thread);
    close_editor(thread, started);
    release_browser(thread);
    HMODULE module = thread->module;
    free_thread_record(thread);
    // The creator may have returned, and the module been let go, long ago.
    FreeLibraryAndExitThread(module, 0);
}

LRESULT CALLBACK web_ui_content_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    WebUiEditor* editor = reinterpret_cast<WebUiEditor*>(GetWindowLongPtrA(window, 0));
    if (!editor)
        return DefWindowProcA(window, message, wparam, lparam);
    switch (message) {
    case WM_DESTROY:
        // By the close, or from outside (the host closed its window first,
        // or the user closed a standalone editor): requests still queued
        // are carried out while the window, and the messages with it,
        // still exist; the control is closed while its window exists.
        web_ui_stop_requests(editor);
        web_ui_serve_queued_requests(editor);
        web_ui_close_controller(editor);
        PostQuitMessage(0);
        break;
    case WM_WEB_UI_SET_PARAMETER:
    case WM_WEB_UI_SEND_MESSAGE:
        if (wparam != web_ui_mark(editor))
            break;
        web_ui_carry_out(editor, message, reinterpret_cast<WebUiRequest*>(lparam));
        return 0;
    case WM_WEB_UI_QUIT:
        if (wparam != web_ui_mark(editor))
            break;
        // Dispatched by a loop of someone else's (a menu, a dialog, the
        // move and size loop): ends it, and then ours.
        PostQuitMessage(0);
        return 0;
    case WM_SETFOCUS:
        if (editor->controller)
            editor->controller->lpVtbl->MoveFocus(editor->controller, WV2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        break;
    case WM_SIZE:
        if (editor->controller) {
            RECT bounds;
            if (GetClientRect(window, &bounds))
                editor->controller->lpVtbl->put_Bounds(editor->controller, bounds);
            return 0;
        }
        break;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

// ---- Creator thread ----------------------------------------------------------

void web_ui_release_creator_side(WebUiEditor* editor)
{
    if (editor->ui_thread)
        CloseHandle(editor->ui_thread);
    if (editor->dispatch_window)
        DestroyWindow(editor->dispatch_window);
    UnregisterClassA(editor->dispatch_class_name, nullptr);
    DeleteCriticalSection(&editor->request_lock);
    if (editor->closed)
        CloseHandle(editor->closed);
    if (editor->started)
        CloseHandle(editor->started);
    free(editor->parameter_values);
    free(editor);
}

// Makes the UI thread and waits for the start-up; false when it failed and
// the thread has ended, having freed its record.
static bool start_ui_thread(WebUiEditor* editor, WebUiThread* thread, bool* stuck)
{
    // Held by the thread until its last instruction, wherever the creator is.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&web_ui_thread_main),
                            &thread->module))
        return false;
    editor->ui_thread = CreateThread(nullptr, 0, web_ui_thread_main, thread, 0, &editor->ui_thread_id);
    if (!editor->ui_thread) {
        FreeLibrary(thread->module);
        return false;
    }
    HANDLE handles[2] = {editor->started, editor->ui_thread};
    int signalled = web_ui_wait(handles, 2, web_ui_start_timeout_ms, nullptr, 0, 0);
    if (signalled == 0)
        return true;
    // The runtime never answered, or the start failed: the thread must be
    // gone before anything it uses is freed.
    if (signalled != 1)
        PostThreadMessageA(editor->ui_thread_id, WM_WEB_UI_QUIT, web_ui_mark(editor), 0);
    *stuck = web_ui_wait(&editor->ui_thread, 1, web_ui_thread_end_timeout_ms, nullptr, 0, 0) != 0;
    return false;
}

WebUiHost* web_ui_create(bool embed, HWND parent_window, const WebUiCallbacks* callbacks,
                         WebUiMessageHandler message_handler, int32_t width, int32_t height, size_t value_count)
{
    if (!callbacks || !callbacks->get_loader_folder || !callbacks->get_page_folder)
        return nullptr;
    wchar_t* loader_path = wide_path(callbacks->get_loader_folder(callbacks->binding_data), L"\\WebView2Loader.dll");
    if (!loader_path)
        return nullptr;
    HMODULE loader = LoadLibraryW(loader_path);
    free(loader_path);
    if (!loader)
        return nullptr;
    Wv2CreateEnvironmentFn create_environment = reinterpret_cast<Wv2CreateEnvironmentFn>(
        reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    wchar_t* page_path = create_environment
                             ? wide_path(callbacks->get_page_folder(callbacks->binding_data), L"\\index.html")
                             : nullptr;
    WebUiEditor* editor = page_path ? static_cast<WebUiEditor*>(calloc(1, sizeof(WebUiEditor))) : nullptr;
    WebUiThread* thread = editor ? static_cast<WebUiThread*>(calloc(1, sizeof(WebUiThread))) : nullptr;
    // Values start at zero until the binding sets them.
    float* values = thread ? static_cast<float*>(calloc(value_count ? value_count : 1, sizeof(float))) : nullptr;
    if (!values) {
        free(thread);
        free(editor);
        free(page_path);
        FreeLibrary(loader);
        return nullptr;
    }
    editor->creator_thread_id = GetCurrentThreadId();
    editor->parameter_values = values;
    editor->binding = *callbacks;
    editor->page = *callbacks;
    editor->page.binding_data = editor;
    editor->page.begin_edit = web_ui_forward_begin_edit;
    editor->page.edit = web_ui_forward_edit;
    editor->page.end_edit = web_ui_forward_end_edit;
    editor->message_handler = message_handler;
    editor->value_count = value_count;
    editor->thread = thread;
    editor->taking_requests = true;
    InitializeCriticalSection(&editor->request_lock);
    format_class_name(editor->dispatch_class_name, sizeof editor->dispatch_class_name, 'd', editor);
    thread->editor = editor;
    thread->loader = loader;
    thread->create_environment = create_environment;
    thread->embed = embed;
    thread->parent_window = parent_window;
    thread->width = width;
    thread->height = height;
    thread->page_path = page_path;

    wchar_t temp_file_path[262];
    bool have_temp_file = false;
    bool ok = (editor->started = CreateEventW(nullptr, TRUE, FALSE, nullptr)) != nullptr &&
              (editor->closed = CreateEventW(nullptr, TRUE, FALSE, nullptr)) != nullptr;
    ok = ok && (have_temp_file = web_ui_draw_temp_file(temp_file_path));
    // A message-only window: a host that destroys its own windows first
    // cannot take it along and strand a posted edit.
    ok = ok && register_class(editor->dispatch_class_name, web_ui_dispatch_window_proc, nullptr);
    ok = ok && (editor->dispatch_window = CreateWindowExA(0, editor->dispatch_class_name, "", 0, 0, 0, 0, 0,
                                                          HWND_MESSAGE, nullptr, nullptr, nullptr)) != nullptr;
    ok = ok && set_window_long(editor->dispatch_window, 0, reinterpret_cast<LONG_PTR>(editor));
    if (ok)
        web_ui_user_data_init(&thread->user_data, temp_file_path);
    bool stuck = false;
    ok = ok && start_ui_thread(editor, thread, &stuck);
    bool thread_started = editor->ui_thread != nullptr;
    if (have_temp_file)
        DeleteFileW(temp_file_path);
    if (stuck) {
        // Stuck inside the runtime. The thread holds this module while it
        // lives, and whatever it uses stays allocated: the editor and the
        // thread's record. Should it recover, its edits find no window to
        // reach the binding, which never got this editor.
        DestroyWindow(editor->dispatch_window);
        return nullptr;
    }
    if (!ok) {
        // A thread that ran has freed its own record, the loader with it.
        if (!thread_started)
            free_thread_record(thread);
        web_ui_release_creator_side(editor);
        return nullptr;
    }
    return &editor->host;
}
