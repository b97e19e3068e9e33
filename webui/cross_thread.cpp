// Cross-thread calls of an editor: values and texts for the page, page edits
// for the binding, and the close.
//
// Every call carries its own completion: a WebUiRequest with an event of its
// caller's, or none when nobody waits for it. Requests for the page are
// posted to the content window and carried out by its procedure, whichever
// loop on the UI thread dispatches them; page edits are posted to the
// dispatch window. Each queue keeps its calls in order. Besides the queues
// the threads share only the request lock, held just to post, and the two
// events the UI thread sets (started, closed).
//
// Who calls, and what each call gets:
//
//   caller                          push or text                        close (web_ui_destroy)
//   ------------------------------  ----------------------------------  ---------------------------------
//   creator thread, plainly         posted and waited for; messages     no request is taken any more; the
//                                   sent to the thread are served       UI thread is asked to quit and
//                                   meanwhile                           waited for, its forwarded edits
//                                                                       reaching the binding meanwhile;
//                                                                       then the record is freed
//   creator inside an edit          as plainly: the UI thread, waiting  deferred: answered at once, no
//   callback                        for the callback, carries it out    callback after it, carried out as
//                                   meanwhile, before the edit ends     soon as the callback has returned
//   creator serving a message       posted, not waited for (a text is   inside a call of ours: deferred
//   another thread sent             copied): the sender may be the UI   as above. Otherwise as plainly,
//                                   thread, which cannot carry it out   but the message is answered when
//                                   before the message returns          the UI thread has not closed
//                                                                       after a short wait (it may be
//                                                                       the sender)
//   UI thread (a page message's     requests already queued are         refused: the creator's alone
//   handler)                        carried out first, then this one
//                                   at once
//   any other thread                posted, not waited for (a text is   refused: the creator's alone
//                                   copied): it may hold a lock of the
//                                   binding's that the creator wants
//   any of these once the editor    refused at once; requests already   a second close does nothing
//   closes                          queued are carried out before the
//                                   window goes
//
// The UI thread forwards one page edit at a time and waits for it, carrying
// out requests and serving sent messages meanwhile. Only the creator ever
// waits for the UI thread. So no call ever waits for a thread that is
// waiting for it, and a binding may post under a lock of its own as long
// as the UI thread never takes that lock.
#include "webui/web_ui_internal.h"

#include <cstdlib>

// Upper bound for one message wait; a missed wake-up costs at most this long.
static const DWORD poll_interval_ms = 50;
// How long a close made from a message another thread sent waits for the
// UI thread before it answers that message.
static const DWORD reply_after_ms = 300;

static bool on_thread(DWORD id)
{
    return GetCurrentThreadId() == id;
}

// True while this thread serves a message sent by another thread, whose
// sender is blocked until it is answered.
static bool serving_sent_message()
{
    return (InSendMessageEx(nullptr) & (ISMEX_SEND | ISMEX_REPLIED)) == ISMEX_SEND;
}

// Serves the messages sent to this thread and, with a window, the messages
// posted to it whose numbers lie from first to last. PeekMessage hands out
// the thread's WM_QUIT whatever the filter: it is taken out, and its code
// kept in *quit for the caller to put back.
static void serve_messages(HWND window, UINT first, UINT last, int* quit)
{
    MSG msg;
    // A window destroyed meanwhile has no messages left.
    if (!window || !IsWindow(window)) {
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        return;
    }
    while (PeekMessageA(&msg, window, first, last, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            *quit = static_cast<int>(msg.wParam);
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

static const int no_quit = -1;

// Puts back a quit taken while serving: it is for whichever loop runs below.
static void put_back(int quit)
{
    if (quit != no_quit)
        PostQuitMessage(quit);
}

int web_ui_wait(const HANDLE* handles, DWORD count, DWORD timeout_ms, HWND window, UINT first, UINT last)
{
    DWORD wake_mask = QS_SENDMESSAGE | (window ? QS_POSTMESSAGE : 0);
    DWORD start = GetTickCount();
    int quit = no_quit;
    for (;;) {
        serve_messages(window, first, last, &quit);
        DWORD left = INFINITE;
        if (timeout_ms != INFINITE) {
            DWORD waited = GetTickCount() - start;
            left = waited < timeout_ms ? timeout_ms - waited : 0;
        }
        // Woken by input that came since the queue was last looked at.
        DWORD r = MsgWaitForMultipleObjectsEx(count, handles, left < poll_interval_ms ? left : poll_interval_ms,
                                              wake_mask, 0);
        if (r < WAIT_OBJECT_0 + count || r == WAIT_FAILED || left == 0) {
            put_back(quit);
            return r < WAIT_OBJECT_0 + count ? static_cast<int>(r - WAIT_OBJECT_0) : -1;
        }
    }
}

// ---- Requests for the page ----------------------------------------------------------

void web_ui_stop_requests(WebUiEditor* editor)
{
    EnterCriticalSection(&editor->request_lock);
    editor->taking_requests = false;
    LeaveCriticalSection(&editor->request_lock);
}

static bool post_request(WebUiEditor* editor, UINT message, WebUiRequest* request)
{
    EnterCriticalSection(&editor->request_lock);
    bool posted = editor->taking_requests &&
                  PostMessageA(editor->host.window, message, web_ui_mark(editor), reinterpret_cast<LPARAM>(request));
    LeaveCriticalSection(&editor->request_lock);
    return posted;
}

void web_ui_carry_out(WebUiEditor* editor, UINT message, WebUiRequest* request)
{
    if (message == WM_WEB_UI_SET_PARAMETER)
        web_ui_send_value(editor, request->index, request->value);
    else
        web_ui_post_text(editor, request->text);
    if (request->done)
        SetEvent(request->done); // the waiter owns the record from here on
    else
        free(request);
}

void web_ui_serve_queued_requests(WebUiEditor* editor)
{
    int quit = no_quit;
    serve_messages(editor->host.window, WM_WEB_UI_SET_PARAMETER, WM_WEB_UI_SEND_MESSAGE, &quit);
    put_back(quit);
}

// Queued for the UI thread with nobody waiting: the record and a copy of the
// text in one block.
static void post_unawaited(WebUiEditor* editor, UINT message, const WebUiRequest* call)
{
    size_t text_size = call->text ? strlen(call->text) + 1 : 0;
    WebUiRequest* request = static_cast<WebUiRequest*>(malloc(sizeof(WebUiRequest) + text_size));
    if (!request)
        return;
    *request = *call;
    request->done = nullptr;
    if (call->text) {
        char* copy = reinterpret_cast<char*>(request + 1);
        memcpy(copy, call->text, text_size);
        request->text = copy;
    }
    if (!post_request(editor, message, request))
        free(request);
}

// The waiter touches nothing of the editor after its wait: a close may free
// the record as soon as the request has been carried out.
static void post_and_wait(WebUiEditor* editor, UINT message, const WebUiRequest* call)
{
    WebUiRequest request = *call;
    request.done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!request.done)
        return;
    if (post_request(editor, message, &request))
        web_ui_wait(&request.done, 1, INFINITE, nullptr, 0, 0);
    CloseHandle(request.done);
}

static void close_now(WebUiEditor* editor);

// The end of a call of ours on the creator thread: a close asked for inside
// it runs once no such call is left on the stack. The editor may be gone
// afterwards.
static void leave_call(WebUiEditor* editor)
{
    if (--editor->creator_depth == 0 && editor->close_state == web_ui_close_deferred)
        close_now(editor);
}

static void request(WebUiEditor* editor, UINT message, const WebUiRequest* call)
{
    if (on_thread(editor->ui_thread_id)) {
        // Requests queued earlier keep their place ahead of this one.
        web_ui_serve_queued_requests(editor);
        if (message == WM_WEB_UI_SET_PARAMETER)
            web_ui_send_value(editor, call->index, call->value);
        else
            web_ui_post_text(editor, call->text);
    } else if (!on_thread(editor->creator_thread_id) || serving_sent_message()) {
        post_unawaited(editor, message, call);
    } else {
        editor->creator_depth++;
        post_and_wait(editor, message, call);
        leave_call(editor);
    }
}

void web_ui_set_parameter(WebUiHost* host, uint32_t index, float value)
{
    if (!host)
        return;
    WebUiEditor* editor = web_ui_editor(host);
    if (index >= editor->value_count)
        return;
    WebUiRequest call = {index, value, nullptr, nullptr};
    request(editor, WM_WEB_UI_SET_PARAMETER, &call);
}

void web_ui_send_message(WebUiHost* host, const char* text)
{
    if (!host || !text)
        return;
    WebUiRequest call = {0, 0.0f, text, nullptr};
    request(web_ui_editor(host), WM_WEB_UI_SEND_MESSAGE, &call);
}

// ---- Page edits for the binding ---------------------------------------------------------

static void forward(WebUiEditor* editor, UINT message, uint32_t index, float value)
{
    WebUiRequest edit = {index, value, nullptr, CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    if (!edit.done)
        return;
    if (PostMessageA(editor->dispatch_window, message, web_ui_mark(editor), reinterpret_cast<LPARAM>(&edit))) {
        // Requests are carried out meanwhile, the callback's own among them,
        // and sent messages served: the callback may resize or destroy the
        // content window. Other messages wait: a page event nested here
        // could overtake this edit.
        web_ui_wait(&edit.done, 1, INFINITE, editor->host.window, WM_WEB_UI_SET_PARAMETER, WM_WEB_UI_SEND_MESSAGE);
        // Made just before the callback returned: still before the edit ends.
        web_ui_serve_queued_requests(editor);
    }
    CloseHandle(edit.done);
}

void web_ui_forward_begin_edit(void* editor, uint32_t index, float value)
{
    forward(static_cast<WebUiEditor*>(editor), WM_WEB_UI_BEGIN_EDIT, index, value);
}

void web_ui_forward_edit(void* editor, uint32_t index, float value)
{
    forward(static_cast<WebUiEditor*>(editor), WM_WEB_UI_EDIT, index, value);
}

void web_ui_forward_end_edit(void* editor, uint32_t index, float value)
{
    forward(static_cast<WebUiEditor*>(editor), WM_WEB_UI_END_EDIT, index, value);
}

LRESULT CALLBACK web_ui_dispatch_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    WebUiEditor* editor = reinterpret_cast<WebUiEditor*>(GetWindowLongPtrA(window, 0));
    void (*callback)(void*, uint32_t, float) = nullptr;
    switch (editor && wparam == web_ui_mark(editor) ? message : 0) {
    case WM_WEB_UI_BEGIN_EDIT: callback = editor->binding.begin_edit; break;
    case WM_WEB_UI_EDIT: callback = editor->binding.edit; break;
    case WM_WEB_UI_END_EDIT: callback = editor->binding.end_edit; break;
    default: return DefWindowProcA(window, message, wparam, lparam);
    }
    WebUiRequest* edit = reinterpret_cast<WebUiRequest*>(lparam);
    editor->creator_depth++;
    // Once web_ui_destroy has returned to the binding, its data may be gone.
    if (callback && editor->close_state != web_ui_close_deferred)
        callback(editor->binding.binding_data, edit->index, edit->value);
    SetEvent(edit->done); // the record is the UI thread's again
    leave_call(editor);
    return 0;
}

// ---- The close ------------------------------------------------------------------------------

// Counted as a call of ours: an edit served by its wait ends inside it and
// never starts the close again.
static void close_now(WebUiEditor* editor)
{
    editor->creator_depth++;
    web_ui_stop_requests(editor);
    // Fails when the window is gone: the UI thread is then closing already.
    PostMessageA(editor->host.window, WM_WEB_UI_QUIT, web_ui_mark(editor), 0);
    // Closed, or a UI thread that ended without saying so: either way it
    // touches the record no more.
    HANDLE ended[2] = {editor->closed, editor->ui_thread};
    if (serving_sent_message() && web_ui_wait(ended, 2, reply_after_ms, editor->dispatch_window, 0, 0) < 0) {
        // The sender may be the UI thread, which cannot close before it is
        // answered.
        ReplyMessage(0);
    }
    web_ui_wait(ended, 2, INFINITE, editor->dispatch_window, 0, 0);
    web_ui_release_creator_side(editor);
}

void web_ui_destroy(WebUiHost* host)
{
    if (!host)
        return;
    WebUiEditor* editor = web_ui_editor(host);
    if (!on_thread(editor->creator_thread_id) || editor->close_state != web_ui_open)
        return;
    if (editor->creator_depth > 0) {
        editor->close_state = web_ui_close_deferred;
        web_ui_stop_requests(editor);
        return;
    }
    editor->close_state = web_ui_closing;
    close_now(editor);
}

int web_ui_idle(WebUiHost* host)
{
    return host && WaitForSingleObject(web_ui_editor(host)->closed, 0) == WAIT_OBJECT_0 ? 1 : 0;
}
