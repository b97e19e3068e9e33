// Web UI host with real threads under Wine: edits racing pushed values,
// calls from inside forwarded callbacks, destruction and quit requests
// meeting an edit in flight, and a create/destroy loop that counts leaks.
// Every case runs many rounds, each wait bounded.
#include "tests/webui/web_ui_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

class WebUiThreads : public ::testing::Test {
protected:
    void SetUp() override { stand_in->reset(nullptr); }
    void TearDown() override
    {
        EXPECT_TRUE(pump_until([] { return stand_in->live_objects() == 0; }, 3000));
    }
};

std::wstring value_message(char kind, uint32_t index, float value)
{
    wchar_t text[40];
    swprintf(text, 40, L"%c %x %x", kind, index, web_ui_float_bits(value));
    return text;
}

std::wstring page_value(uint32_t index, float value)
{
    wchar_t text[40];
    swprintf(text, 40, L"s %08x %08x", index, web_ui_float_bits(value));
    return text;
}

TEST_F(WebUiThreads, PageDragsWhileTheHostPushesValues)
{
    Editor editor;
    ASSERT_TRUE(editor.open());
    const int steps = 200;
    for (int round = 0; round < 3; round++) {
        editor.binding.edits.clear();
        // The page's drag is queued at once; the pushes go in between.
        for (int i = 0; i < steps; i++)
            ASSERT_TRUE(stand_in->deliver_message(editor.host->window,
                                                  value_message('s', 0, static_cast<float>(i)).c_str(), true));
        for (int i = 0; i < steps; i++)
            web_ui_set_parameter(editor.host, 1, static_cast<float>(round * 1000 + i));
        ASSERT_TRUE(pump_until([&] { return editor.binding.edits.size() == static_cast<size_t>(steps); }, 20000))
            << editor.binding.edits.size();
        for (int i = 0; i < steps; i++)
            ASSERT_EQ(editor.binding.edits[i].value, static_cast<float>(i));
        EXPECT_FALSE(editor.binding.wrong_thread);
        EXPECT_EQ(editor.record()->parameter_values[0], static_cast<float>(steps - 1));
        EXPECT_EQ(editor.record()->parameter_values[1], static_cast<float>(round * 1000 + steps - 1));
        EXPECT_EQ(editor.posted().back(), page_value(1, static_cast<float>(round * 1000 + steps - 1)));
    }
}

TEST_F(WebUiThreads, CallbackEchoesAndResizesFromInsideTheEdit)
{
    Editor editor;
    ASSERT_TRUE(editor.open());
    editor.binding.on_edit = [](TestBinding* binding, char kind, uint32_t index, float value) {
        if (kind != 's')
            return;
        web_ui_set_parameter(binding->host, index, value * 2.0f);
        // A message sent to the UI thread while it waits for this callback.
        SetWindowPos(binding->host->window, nullptr, 0, 0, 700 + static_cast<int>(index), 350,
                     SWP_NOMOVE | SWP_NOZORDER);
        web_ui_send_message(binding->host, "inside");
    };
    for (int i = 0; i < 300; i++) {
        uint32_t index = static_cast<uint32_t>(i % 6);
        float value = static_cast<float>(i);
        ASSERT_TRUE(editor.page_says(value_message('s', index, value).c_str())) << i;
        std::vector<std::wstring> posted = editor.posted();
        StandInViewState s = editor.state();
        // Both replies reached the page before the edit completed.
        ASSERT_EQ(s.posted_at_last_event, posted.size());
        ASSERT_GE(posted.size(), 2u);
        ASSERT_EQ(posted[posted.size() - 2], page_value(index, value * 2.0f)) << i;
        ASSERT_EQ(posted.back(), L"m inside");
        ASSERT_EQ(s.bounds.right, 700 + static_cast<LONG>(index));
    }
    EXPECT_EQ(editor.record()->parameter_values[5], 299.0f * 2.0f); // the last round, 299, is index 5
}

// Serves nothing but waits: the dispatch window's messages must stay queued.
bool idle_until(const std::function<bool()>& done, DWORD timeout_ms)
{
    DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeout_ms)
            return false;
        Sleep(1);
    }
    return true;
}

bool edit_is_posted(WebUiHost* host)
{
    MSG msg;
    return PeekMessageW(&msg, web_ui_editor(host)->dispatch_window, 0, 0, PM_NOREMOVE) != 0;
}

TEST_F(WebUiThreads, DestroyDuringAForwardedEdit)
{
    for (int round = 0; round < 200; round++) {
        Editor editor;
        ASSERT_TRUE(editor.open());
        ASSERT_TRUE(stand_in->deliver_message(editor.host->window, L"s 1 3f800000", true));
        WebUiHost* host = editor.host;
        ASSERT_TRUE(idle_until([host] { return edit_is_posted(host); }, 5000));
        HWND window = editor.host->window;
        HANDLE ui_thread = ui_thread_of(host);
        web_ui_destroy(editor.host);
        editor.host = nullptr;
        // The destroying thread served the edit before it closed.
        ASSERT_EQ(editor.binding.edits.size(), 1u) << round;
        StandInViewState s;
        stand_in->view_state(window, &s);
        ASSERT_TRUE(s.closed);
        ASSERT_EQ(s.events_delivered, 2);
        ASSERT_TRUE(finished(ui_thread));
    }
}

// A quit, the editor's own or the thread's, that comes while the UI thread
// waits for a forwarded edit is not lost: the edit completes, the page event
// ends, and then the UI thread closes the editor.
TEST_F(WebUiThreads, AQuitMetWhileAnEditIsForwardedIsNotLost)
{
    const UINT quits[] = {WM_WEB_UI_QUIT, WM_QUIT};
    for (UINT quit : quits) {
        for (int round = 0; round < 100; round++) {
            SCOPED_TRACE(round);
            Editor editor;
            ASSERT_TRUE(editor.open());
            WebUiHost* host = editor.host;
            ASSERT_TRUE(stand_in->deliver_message(host->window, L"s 2 3f800000", true));
            ASSERT_TRUE(idle_until([host] { return edit_is_posted(host); }, 5000));
            if (quit == WM_QUIT)
                PostThreadMessageW(editor.record()->ui_thread_id, WM_QUIT, 0, 0);
            else
                PostMessageW(host->window, WM_WEB_UI_QUIT, web_ui_mark(editor.record()), 0);
            ASSERT_TRUE(pump_until([&] { return web_ui_idle(host) == 1; }));
            ASSERT_EQ(editor.binding.edits.size(), 1u);
            StandInViewState s = editor.state();
            // The page message ended, with its handler still registered,
            // before the close.
            EXPECT_EQ(s.events_delivered, 2);
            EXPECT_EQ(s.last_event_result, S_OK);
            EXPECT_TRUE(s.closed);
            std::wstring folder = s.user_data_folder;
            editor.close(); // the editor closed on its own: this still returns
            EXPECT_FALSE(folder_exists(folder));
        }
    }
}

TEST_F(WebUiThreads, BindingDestroysTheEditorFromInsideItsCallback)
{
    int threads_before = count_threads();
    for (int round = 0; round < 100; round++) {
        Editor editor;
        ASSERT_TRUE(editor.open());
        editor.binding.on_edit = [](TestBinding* binding, char, uint32_t, float) {
            web_ui_destroy(binding->host);
            binding->host = nullptr;
        };
        HWND window = editor.host->window;
        std::wstring folder = editor.state().user_data_folder;
        HANDLE ui_thread = ui_thread_of(editor.host);
        ASSERT_TRUE(stand_in->deliver_message(window, L"s 4 3f800000", true));
        ASSERT_TRUE(pump_until([&] { return editor.binding.host == nullptr; }));
        editor.host = nullptr; // gone with the callback
        StandInViewState s;
        stand_in->view_state(window, &s);
        ASSERT_TRUE(s.closed);
        ASSERT_EQ(s.events_delivered, 2);
        ASSERT_TRUE(finished(ui_thread));
        ASSERT_FALSE(folder_exists(folder));
    }
    EXPECT_TRUE(pump_until([&] { return count_threads() == threads_before; }, 2000));
}

// The page's edit comes while the creator pushes: the push completes
// without waiting for the edit, the edit reaches the binding after it, and
// the binding closes the editor from its callback.
TEST_F(WebUiThreads, BindingDestroysTheEditorFromAnEditPostedDuringAPush)
{
    for (int round = 0; round < 100; round++) {
        SCOPED_TRACE(round);
        Editor editor;
        ASSERT_TRUE(editor.open());
        editor.binding.on_edit = [](TestBinding* binding, char, uint32_t, float) {
            web_ui_destroy(binding->host);
            binding->host = nullptr;
        };
        WebUiHost* host = editor.host;
        HWND window = host->window;
        std::wstring folder = editor.state().user_data_folder;
        HANDLE ui_thread = ui_thread_of(host);
        ASSERT_TRUE(stand_in->deliver_message(window, L"s 4 3f800000", true));
        ASSERT_TRUE(idle_until([host] { return edit_is_posted(host); }, 5000));
        web_ui_set_parameter(host, 0, 2.0f);
        ASSERT_TRUE(editor.binding.edits.empty());
        ASSERT_TRUE(pump_until([&] { return editor.binding.host == nullptr; }));
        editor.host = nullptr;
        ASSERT_EQ(editor.binding.edits.size(), 1u);
        StandInViewState s;
        stand_in->view_state(window, &s);
        ASSERT_TRUE(s.closed);
        ASSERT_GE(s.posted_count, 1u);
        wchar_t last[64];
        ASSERT_TRUE(stand_in->posted_text(window, s.posted_count - 1, last, 64));
        EXPECT_STREQ(last, L"s 00000000 40000000");
        ASSERT_TRUE(finished(ui_thread));
        ASSERT_FALSE(folder_exists(folder));
    }
}

// A handler on the UI thread that asks the host's window something while
// the creator thread waits for a request: the creator serves it.
int asked, answered;
void ask_the_host_window(WebUiHost* host, const char*)
{
    asked++;
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(GetAncestor(host->window, GA_PARENT), WM_NULL, 0, 0, SMTO_NORMAL, 2000, &result))
        answered++;
}

TEST_F(WebUiThreads, UiThreadSendsToTheCreatorDuringARequest)
{
    Editor editor;
    ASSERT_TRUE(editor.open(true, false));
    editor.record()->message_handler = ask_the_host_window;
    asked = answered = 0;
    const int rounds = 200;
    for (int round = 0; round < rounds; round++) {
        // The page message is queued first, the push right behind it, so
        // the handler runs while the creator waits for the push.
        ASSERT_TRUE(stand_in->deliver_message(editor.host->window, L"m ask", true));
        if (round % 2)
            web_ui_set_parameter(editor.host, 1, static_cast<float>(round));
        else
            web_ui_send_message(editor.host, "pushed");
        ASSERT_TRUE(pump_until([&] { return asked == round + 1; }));
    }
    EXPECT_EQ(answered, rounds);
    EXPECT_EQ(editor.record()->parameter_values[1], static_cast<float>(rounds - 1));
}

// A window of the host application on the creator thread. Asked from the
// UI thread, its procedure pushes into the editor and, with lparam set,
// closes it: all while the creator thread waits inside the editor.
const UINT push_into_editor = WM_APP + 20;
WebUiHost* nested_host;
HWND host_window;
volatile bool nested_closed; // read on other threads too

LRESULT CALLBACK host_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message != push_into_editor)
        return DefWindowProcW(window, message, wparam, lparam);
    web_ui_set_parameter(nested_host, 2, static_cast<float>(wparam));
    // The caller's text is gone once the call returns.
    char text[32];
    snprintf(text, sizeof text, "nested %u", static_cast<unsigned>(wparam));
    web_ui_send_message(nested_host, text);
    memset(text, 'x', sizeof text - 1);
    if (lparam) {
        web_ui_destroy(nested_host);
        nested_closed = true;  // the binding takes the editor for gone
    }
    return 0;
}

// The page asks "p N" (push) or "c N" (push and close).
void ask_the_host_to_push(WebUiHost*, const char* text)
{
    asked++;
    char mode = 0;
    unsigned round = 0;
    sscanf(text, "%c %u", &mode, &round);
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(host_window, push_into_editor, round, mode == 'c', SMTO_NORMAL, 2000, &result))
        answered++;
}

HWND make_host_window()
{
    return make_test_window(L"BroltTestHostWindow", host_window_proc, 0, 0, 0, HWND_MESSAGE);
}

std::wstring page_request(char mode, int round)
{
    wchar_t text[40];
    swprintf(text, 40, L"m %c %d", mode, round);
    return text;
}

// An editor whose page messages go to ask_the_host_to_push.
bool open_asking_the_host(Editor& editor)
{
    if (!editor.open(true, false))
        return false;
    editor.record()->message_handler = ask_the_host_to_push;
    nested_host = editor.host;
    asked = answered = 0;
    return true;
}

TEST_F(WebUiThreads, HostWindowCallsInFromAMessageSentDuringAPushOrAClose)
{
    host_window = make_host_window();
    ASSERT_NE(host_window, nullptr);
    const int rounds = 200;

    // During a push: the creator thread holds the lock and waits for the
    // UI thread, which sends to the host's window before it serves the push.
    // The nested calls are queued behind the push.
    {
        Editor editor;
        ASSERT_TRUE(open_asking_the_host(editor));
        for (int round = 0; round < rounds; round++) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(stand_in->deliver_message(editor.host->window, page_request('p', round).c_str(), true));
            web_ui_set_parameter(editor.host, 1, static_cast<float>(round));
            ASSERT_EQ(answered, round + 1);
            wchar_t nested[40];
            swprintf(nested, 40, L"m nested %d", round);
            ASSERT_TRUE(pump_until([&] { return editor.posted().back() == nested; }));
            ASSERT_EQ(editor.record()->parameter_values[1], static_cast<float>(round));
            ASSERT_EQ(editor.record()->parameter_values[2], static_cast<float>(round));
        }
        EXPECT_EQ(asked, rounds);
    }

    // During a push, the host closes the editor: that happens once the
    // push has returned. During a close, the nested push and close do
    // nothing and the close completes.
    for (bool during_close : {false, true}) {
        SCOPED_TRACE(during_close ? "during a close" : "during a push");
        asked = answered = 0;
        for (int round = 0; round < rounds; round++) {
            SCOPED_TRACE(round);
            Editor editor;
            ASSERT_TRUE(editor.open(true, false));
            editor.record()->message_handler = ask_the_host_to_push;
            nested_host = editor.host;
            HWND window = editor.host->window;
            std::wstring folder = editor.state().user_data_folder;
            HANDLE ui_thread = ui_thread_of(editor.host);
            ASSERT_TRUE(stand_in->deliver_message(window, page_request('c', round).c_str(), true));
            if (during_close)
                web_ui_destroy(editor.host);
            else
                web_ui_set_parameter(editor.host, 1, static_cast<float>(round));
            editor.host = nullptr;
            ASSERT_EQ(answered, round + 1);
            ASSERT_TRUE(closed_and_gone(window, ui_thread, folder));
        }
    }
    DestroyWindow(host_window);
}

// The same host window asked while the creator thread only runs its own
// message loop: the UI thread, blocked in its send, is the one that must
// carry out the push, and it is answered; a close from there completes.
TEST_F(WebUiThreads, HostWindowCallsInFromAMessageSentWhileTheCreatorIdles)
{
    host_window = make_host_window();
    ASSERT_NE(host_window, nullptr);
    const int rounds = 200;
    Editor editor;
    ASSERT_TRUE(open_asking_the_host(editor));
    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(stand_in->deliver_message(editor.host->window, page_request('p', round).c_str(), true));
        ASSERT_TRUE(pump_until([&] { return answered == round + 1; })) << "the UI thread's send was never answered";
        ASSERT_TRUE(pump_until([&] { return editor.record()->parameter_values[2] == static_cast<float>(round); }));
    }
    HWND window = editor.host->window;
    nested_closed = false;
    ASSERT_TRUE(stand_in->deliver_message(window, page_request('c', rounds).c_str(), true));
    ASSERT_TRUE(pump_until([&] { return nested_closed; }));
    editor.host = nullptr;
    EXPECT_EQ(answered, rounds + 1);
    StandInViewState state;
    stand_in->view_state(window, &state);
    EXPECT_TRUE(state.closed);
    DestroyWindow(host_window);
}

// The host closes the editor from a message sent during a push, with a
// page edit queued behind: once web_ui_destroy has returned to the
// binding, the binding is never called again.
TEST_F(WebUiThreads, NoEditReachesTheBindingAfterItsCloseReturned)
{
    host_window = make_host_window();
    ASSERT_NE(host_window, nullptr);
    static int late_edits;
    late_edits = 0;
    for (int round = 0; round < 200; round++) {
        SCOPED_TRACE(round);
        Editor editor;
        ASSERT_TRUE(editor.open(true, false));
        editor.record()->message_handler = ask_the_host_to_push;
        nested_host = editor.host;
        nested_closed = false;
        editor.binding.on_edit = [](TestBinding*, char, uint32_t, float) { late_edits += nested_closed; };
        ASSERT_TRUE(stand_in->deliver_message(editor.host->window, page_request('c', round).c_str(), true));
        ASSERT_TRUE(stand_in->deliver_message(editor.host->window, L"s 1 3f800000", true));
        web_ui_set_parameter(editor.host, 1, 1.0f);
        editor.host = nullptr;
        ASSERT_TRUE(nested_closed);
        ASSERT_EQ(late_edits, 0);
    }
    DestroyWindow(host_window);
}

// Inside an edit callback, a value queued by a call nested in a message
// from another thread is not overtaken by a later push of the callback:
// the last value pushed is the one the page keeps.
HANDLE third_thread_go;
bool third_thread_pushed;
const UINT push_five = WM_APP + 21;

LRESULT CALLBACK push_five_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message != push_five)
        return DefWindowProcW(window, message, wparam, lparam);
    web_ui_set_parameter(nested_host, 2, 5.0f);
    third_thread_pushed = true;
    return 0;
}

TEST_F(WebUiThreads, AValueQueuedDuringACallbackIsNotOvertaken)
{
    HWND window = make_test_window(L"BroltTestPushFive", push_five_proc, 0, 0, 0, HWND_MESSAGE);
    ASSERT_NE(window, nullptr);
    // The editor holds the callback's first push until the push of 5,
    // sent meanwhile by another thread, has been made.
    StandInConfig config = {};
    config.before_post = [](const wchar_t* text) {
        DWORD begin = GetTickCount();
        if (wcscmp(text, L"s 00000001 3f800000") == 0)
            while (!third_thread_pushed && GetTickCount() - begin < 2000)
                Sleep(1);
    };
    stand_in->reset(&config);
    for (int round = 0; round < 5; round++) {
        SCOPED_TRACE(round);
        Editor editor;
        ASSERT_TRUE(editor.open());
        nested_host = editor.host;
        third_thread_pushed = false;
        third_thread_go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HANDLE sender = CreateThread(
            nullptr, 0,
            [](void* w) -> DWORD {
                if (WaitForSingleObject(third_thread_go, 5000) == WAIT_OBJECT_0)
                    SendMessageW(static_cast<HWND>(w), push_five, 0, 0);
                return 0;
            },
            window, 0, nullptr);
        ASSERT_NE(sender, nullptr);
        static bool five_came_first;
        five_came_first = false;
        editor.binding.on_edit = [](TestBinding* b, char kind, uint32_t, float) {
            if (kind != 's')
                return;
            SetEvent(third_thread_go);
            web_ui_set_parameter(b->host, 1, 1.0f);
            five_came_first = third_thread_pushed;
            web_ui_set_parameter(b->host, 2, 9.0f);
        };
        ASSERT_TRUE(editor.page_says(L"s 0 3f800000"));
        ASSERT_TRUE(pump_until([&] { return WaitForSingleObject(sender, 0) == WAIT_OBJECT_0; }));
        CloseHandle(sender);
        CloseHandle(third_thread_go);
        ASSERT_TRUE(five_came_first) << "the push of 5 did not come inside the first push";
        ASSERT_EQ(editor.record()->parameter_values[2], 9.0f);
        ASSERT_FALSE(editor.posted().empty());
        ASSERT_EQ(editor.posted().back(), L"s 00000002 41100000");
    }
    DestroyWindow(window);
}

// A loop of someone else's on the UI thread (the system's move and size
// loop of a standalone editor, a menu, a dialog) dispatches our requests
// and the quit itself: a push is carried out, a close ends that loop.
volatile LONG modal_loop_running;
volatile LONG modal_loop_may_end;

void run_a_modal_loop(WebUiHost*, const char*)
{
    InterlockedExchange(&modal_loop_running, 1);
    DWORD begin = GetTickCount();
    while (!modal_loop_may_end && GetTickCount() - begin < 10000) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // As the system's loops do: end, and pass the quit on.
                PostQuitMessage(static_cast<int>(msg.wParam));
                InterlockedExchange(&modal_loop_running, 0);
                return;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    InterlockedExchange(&modal_loop_running, 0);
}

TEST_F(WebUiThreads, ALoopOfSomeoneElseOnTheUiThreadServesPushesAndTheClose)
{
    for (bool close_inside : {false, true}) {
        SCOPED_TRACE(close_inside ? "close" : "push");
        Editor editor;
        ASSERT_TRUE(editor.open(false, false));
        editor.record()->message_handler = run_a_modal_loop;
        modal_loop_may_end = 0;
        ASSERT_TRUE(stand_in->deliver_message(editor.host->window, L"m modal", true));
        ASSERT_TRUE(pump_until([] { return modal_loop_running == 1; }));
        if (close_inside) {
            HWND window = editor.host->window;
            editor.close();  // would never return if the quit were lost
            StandInViewState state;
            stand_in->view_state(window, &state);
            EXPECT_TRUE(state.closed);
            EXPECT_EQ(modal_loop_running, 0);
            continue;
        }
        // From another thread, which only queues it: a lost request shows
        // as a time-out.
        static WebUiHost* pushed_to;
        pushed_to = editor.host;
        HANDLE pusher = CreateThread(
            nullptr, 0,
            [](void*) -> DWORD {
                web_ui_set_parameter(pushed_to, 3, 7.0f);
                return 0;
            },
            nullptr, 0, nullptr);
        ASSERT_NE(pusher, nullptr);
        EXPECT_TRUE(pump_until(
            [&] {
                std::vector<std::wstring> posted = editor.posted();
                return !posted.empty() && posted.back() == L"s 00000003 40e00000";
            },
            3000))
            << "the push was not carried out inside the loop";
        EXPECT_EQ(modal_loop_running, 1);
        ASSERT_FALSE(editor.posted().empty());
        EXPECT_EQ(editor.posted().back(), L"s 00000003 40e00000");
        modal_loop_may_end = 1;
        ASSERT_TRUE(pump_until([] { return modal_loop_running == 0; }));
        editor.close();  // also ends the pusher, should it still wait
        WaitForSingleObject(pusher, 5000);
        CloseHandle(pusher);
    }
}

TEST_F(WebUiThreads, HostDestroysItsWindowWhileAnEditIsPosted)
{
    for (int round = 0; round < 200; round++) {
        SCOPED_TRACE(round);
        Editor editor;
        ASSERT_TRUE(editor.open());
        WebUiHost* host = editor.host;
        HWND content = host->window;
        std::wstring folder = editor.state().user_data_folder;
        ASSERT_TRUE(stand_in->deliver_message(content, L"s 3 3f800000", true));
        ASSERT_TRUE(idle_until([host] { return edit_is_posted(host); }, 5000));
        DestroyWindow(editor.parent);
        editor.parent = nullptr;
        // The dispatch window is none of the host's: it and its edit remain.
        ASSERT_TRUE(IsWindow(web_ui_editor(host)->dispatch_window));
        ASSERT_TRUE(pump_until([&] { return editor.binding.edits.size() == 1 && !IsWindow(content); }));
        editor.close();
        StandInViewState s;
        stand_in->view_state(content, &s);
        ASSERT_TRUE(s.closed);
        ASSERT_EQ(s.events_delivered, 2);
        ASSERT_FALSE(folder_exists(folder));
    }
}

// ---- Many threads at once, and every caller context meeting a close ----------

// "s" messages the page got for one index, and the last of them.
struct PageCount {
    int count = 0;
    std::wstring last;
};

PageCount page_count(const std::vector<std::wstring>& posted, uint32_t index)
{
    wchar_t prefix[16];
    swprintf(prefix, 16, L"s %08x ", index);
    PageCount c;
    for (const std::wstring& text : posted) {
        if (text.compare(0, wcslen(prefix), prefix) == 0) {
            c.count++;
            c.last = text;
        }
    }
    return c;
}

const int pushes_per_thread = 2000;
volatile LONG ui_pushed;

// The page's "m N" has the UI thread push 20 values to parameter 2, N on.
void push_from_the_ui_thread(WebUiHost* host, const char* text)
{
    int first = atoi(text);
    for (int i = 0; i < 20; i++) {
        web_ui_set_parameter(host, 2, static_cast<float>(first + i));
        InterlockedIncrement(&ui_pushed);
    }
}

// The creator and a worker, then the UI thread as well, each push 2000
// values to a parameter of its own; a stall ends the program with what
// each got done. Every value reaches the page, the last one last.
TEST_F(WebUiThreads, TwoAndThreeThreadsPushAtOnce)
{
    for (bool with_ui_thread : {false, true}) {
        for (int round = 0; round < 5; round++) {
            SCOPED_TRACE(round);
            volatile LONG creator_pushed = 0, worker_pushed = 0;
            ui_pushed = 0;
            StallGuard guard(
                [&] {
                    char text[160];
                    snprintf(text, sizeof text, "%d threads, round %d: creator %ld, worker %ld, UI thread %ld of %d",
                             with_ui_thread ? 3 : 2, round, creator_pushed, worker_pushed, ui_pushed,
                             pushes_per_thread);
                    return std::string(text);
                },
                30000);
            Editor editor;
            ASSERT_TRUE(editor.open(true, false));
            editor.record()->message_handler = push_from_the_ui_thread;
            WebUiHost* host = editor.host;
            for (int i = 0; with_ui_thread && i < pushes_per_thread; i += 20)
                ASSERT_TRUE(stand_in->deliver_message(host->window, (L"m " + std::to_wstring(i)).c_str(), true));
            Worker worker([&] {
                for (int i = 0; i < pushes_per_thread; i++) {
                    web_ui_set_parameter(host, 1, static_cast<float>(i));
                    InterlockedIncrement(&worker_pushed);
                }
            });
            for (int i = 0; i < pushes_per_thread; i++) {
                web_ui_set_parameter(host, 0, static_cast<float>(i));
                InterlockedIncrement(&creator_pushed);
            }
            ASSERT_TRUE(worker.join());
            ASSERT_TRUE(pump_until([&] { return !with_ui_thread || ui_pushed == pushes_per_thread; }, 20000));
            // The worker's pushes were only queued: one of the creator's,
            // waited for, comes after them all.
            web_ui_send_message(host, "all queued before this");
            std::vector<std::wstring> posted = editor.posted();
            for (uint32_t index = 0; index < (with_ui_thread ? 3u : 2u); index++) {
                PageCount c = page_count(posted, index);
                EXPECT_EQ(c.count, pushes_per_thread) << index;
                EXPECT_EQ(c.last, page_value(index, static_cast<float>(pushes_per_thread - 1))) << index;
            }
        }
    }
}

// A push, a text and a close, in that order, from whichever thread calls.
void push_text_close(WebUiHost* host)
{
    web_ui_set_parameter(host, 1, 7.0f);
    web_ui_send_message(host, "before the close");
    web_ui_destroy(host);
}

bool takes_requests(WebUiHost* host)
{
    WebUiEditor* editor = web_ui_editor(host);
    EnterCriticalSection(&editor->request_lock);
    bool taking = editor->taking_requests;
    LeaveCriticalSection(&editor->request_lock);
    return taking;
}

volatile LONG ui_in_handler, worker_done;

// The UI thread, in a page message's handler, pushes until the close stops
// taking requests, then pushes, sends and closes once more (refused), and
// waits for the worker before it lets the close go on.
void push_until_the_close(WebUiHost* host, const char*)
{
    InterlockedExchange(&ui_in_handler, 1);
    for (int i = 0; takes_requests(host) && i < 100000; i++)
        web_ui_set_parameter(host, 2, static_cast<float>(i));
    push_text_close(host);
    idle_until([] { return worker_done != 0; }, 5000);
}

// The UI thread is held in a page message's handler until the close has
// been asked for.
void hold_the_ui_thread(WebUiHost*, const char*)
{
    InterlockedExchange(&ui_in_handler, 1);
    idle_until([] { return nested_closed; }, 5000);
}

struct ContextCase {
    const char* name;
    int rounds;
    void (*run)(Editor& editor); // ends with nested_closed once the creator closed
};

const ContextCase context_cases[] = {
    {"creator thread plainly, the UI thread and a worker pushing meanwhile", 20,
     [](Editor& editor) {
         WebUiHost* host = editor.host;
         editor.record()->message_handler = push_until_the_close;
         ASSERT_TRUE(stand_in->deliver_message(host->window, L"m push", true));
         ASSERT_TRUE(pump_until([] { return ui_in_handler != 0; }));
         Worker worker([host] {
             for (int i = 0; takes_requests(host) && i < 100000; i++)
                 web_ui_set_parameter(host, 3, static_cast<float>(i));
             push_text_close(host);
             InterlockedExchange(&worker_done, 1);
         });
         push_text_close(host);
         nested_closed = true;
         ASSERT_TRUE(worker.join());
     }},
    {"creator inside an edit callback", 20,
     [](Editor& editor) {
         editor.binding.on_edit = [](TestBinding* binding, char, uint32_t, float) {
             push_text_close(binding->host);
             nested_closed = true;
         };
         ASSERT_TRUE(stand_in->deliver_message(editor.host->window, L"s 0 3f800000", true));
     }},
    {"creator serving a message the UI thread sent", 5,
     [](Editor& editor) {
         editor.record()->message_handler = ask_the_host_to_push;
         ASSERT_TRUE(stand_in->deliver_message(editor.host->window, L"m c 1", true));
     }},
    {"creator serving a message a worker sent during a push", 20,
     [](Editor& editor) {
         editor.record()->message_handler = hold_the_ui_thread;
         ASSERT_TRUE(stand_in->deliver_message(editor.host->window, L"m hold", true));
         ASSERT_TRUE(pump_until([] { return ui_in_handler != 0; }));
         Worker worker([] { SendMessageW(host_window, push_into_editor, 1, 1); });
         // Served by this push's wait: the close follows the push.
         web_ui_set_parameter(editor.host, 0, 3.0f);
         ASSERT_TRUE(nested_closed);
         ASSERT_TRUE(worker.join());
     }},
    {"creator serving a message a worker sent while it idles", 20,
     [](Editor&) {
         Worker worker([] { SendMessageW(host_window, push_into_editor, 1, 1); });
         ASSERT_TRUE(worker.join());
     }},
    {"creator closing, an edit forwarded meanwhile", 20,
     [](Editor& editor) {
         editor.binding.on_edit = [](TestBinding* binding, char, uint32_t, float) { push_text_close(binding->host); };
         WebUiHost* host = editor.host;
         ASSERT_TRUE(stand_in->deliver_message(host->window, L"s 0 3f800000", true));
         ASSERT_TRUE(idle_until([host] { return edit_is_posted(host); }, 5000));
         push_text_close(host);
         nested_closed = true;
         ASSERT_EQ(editor.binding.edits.size(), 1u);
     }},
};

TEST_F(WebUiThreads, EveryCallerContextMeetsAClose)
{
    host_window = make_host_window();
    ASSERT_NE(host_window, nullptr);
    for (const ContextCase& c : context_cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < c.rounds; round++) {
            SCOPED_TRACE(round);
            StallGuard guard([&] { return std::string(c.name) + ", round " + std::to_string(round); }, 10000);
            Editor editor;
            ASSERT_TRUE(editor.open(true, false));
            nested_host = editor.host;
            nested_closed = false;
            ui_in_handler = worker_done = 0;
            HWND window = editor.host->window;
            std::wstring folder = editor.state().user_data_folder;
            HANDLE ui_thread = ui_thread_of(editor.host);
            c.run(editor);
            ASSERT_TRUE(pump_until([] { return nested_closed; }));
            editor.host = nullptr;
            EXPECT_TRUE(closed_and_gone(window, ui_thread, folder));
        }
    }
    DestroyWindow(host_window);
}

TEST_F(WebUiThreads, CreateAndDestroyLeakNothing)
{
    // One warm-up round settles whatever Wine allocates once.
    {
        Editor warm_up;
        ASSERT_TRUE(warm_up.open());
    }
    pump_for(50);
    int threads = count_threads();
    int handles = count_handles();
    int temp = count_temp_entries();
    std::vector<std::string> classes;

    for (int round = 0; round < 200; round++) {
        Editor editor;
        ASSERT_TRUE(editor.open()) << round;
        classes.push_back(editor.state().content_class);
        ASSERT_TRUE(editor.page_says(L"s 0 3f800000"));
    }
    for (int round = 0; round < 25; round++) {
        Editor editors[4];
        for (Editor& editor : editors)
            ASSERT_TRUE(editor.open()) << round;
        for (Editor& editor : editors) {
            classes.push_back(editor.state().content_class);
            web_ui_set_parameter(editor.host, 2, 3.0f);
        }
        // Closed in another order than opened.
        editors[2].close();
        editors[0].close();
    }

    EXPECT_TRUE(pump_until([&] { return count_threads() == threads; }, 3000)) << count_threads() << " " << threads;
    int handles_after = count_handles();
    EXPECT_LE(handles_after, handles + 2) << handles << " -> " << handles_after;
    EXPECT_EQ(count_temp_entries(), temp);
    for (const std::string& name : classes) {
        ASSERT_FALSE(class_exists(name.c_str())) << name;
        std::string dispatch = name;
        dispatch[0] = 'd';
        ASSERT_FALSE(class_exists(dispatch.c_str())) << dispatch;
    }
}

} // namespace
