// The plug view as a host drives it: real parent windows on the test thread,
// editors opened through the stand-in WebView2 loader that the build copies
// next to a copy of the module (the bundle that gets installed never sees
// it), and a copy of the module with no loader at all.
#include "tests/vst3/host.h"
#include "tests/webui/message_pump.h"
#include "tests/webui/stand_in_webview2.h"
#include "webui/web_ui.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Loads the module at the host path of module_path and returns what its GetPluginFactory export
// gives back, or nullptr if the library or the export cannot be found. The module handle is kept
// for the rest of the process, because the factory's code lives inside it.
Vst3PluginFactory* load_factory(const char* module_path)
{
    HMODULE module = LoadLibraryW(host_wine_path(module_path).c_str());
    if (!module)
        return nullptr;
    // The export's address comes back as FARPROC. Going through void* lets it be cast to the
    // factory-getter signature.
    typedef Vst3PluginFactory* (*GetFactory)(void);
    GetFactory get = (GetFactory)(void*)GetProcAddress(module, "GetPluginFactory");
    return get ? get() : nullptr;
}

Vst3PluginFactory* editor_factory()
{
    // A function-local static, so the editor module is loaded once and shared by every test. A
    // nullptr result is cached as well, so each later create_controller call on it returns
    // nullptr.
    static Vst3PluginFactory* factory = load_factory(BROLT_VIEW_MODULE);
    return factory;
}

Vst3PluginFactory* bare_factory()
{
    // The module copy that has no loader beside it. Only NoLoaderNoEditor uses it, to check that
    // attach fails cleanly.
    static Vst3PluginFactory* factory = load_factory(BROLT_VIEW_MODULE_WITHOUT_LOADER);
    return factory;
}

// The very loader module the editors load: its control interface sees them.
const StandInApi* stand_in()
{
    // Loading the same path a second time returns the module the editors already use. Because of
    // that, view_state and posted_text read the very state the editors write. A missing library or
    // export yields nullptr, and SetUp asserts against that.
    static const StandInApi* api = [] {
        HMODULE loader = LoadLibraryW(host_wine_path(BROLT_VIEW_STAND_IN).c_str());
        StandInApiFn get =
            loader ? (StandInApiFn)(void*)GetProcAddress(loader, "stand_in_webview2_api") : nullptr;
        return get ? get() : (const StandInApi*)nullptr;
    }();
    return api;
}

// Asks the factory for the controller class under the edit-controller interface, then initializes
// it with no host context. A null factory or a failed create_instance yields nullptr. The result
// of initialize is not checked.
Vst3EditController* create_controller(Vst3PluginFactory* factory)
{
    void* obj = nullptr;
    if (!factory || factory->vtbl->create_instance(factory, vst3_class_facts[VST3_CLASS_CONTROLLER].cid,
                                                   vst3_iid_edit_controller, &obj) != VST3_OK)
        return nullptr;
    Vst3EditController* c = (Vst3EditController*)obj;
    c->vtbl->initialize(c, nullptr);
    return c;
}


// The class is registered only once per process. If RegisterClassW fails, registered stays false
// and the next call tries again.
HWND make_parent_window()
{
    static bool registered = false;
    if (!registered) {
        WNDCLASSW parent_class;
        memset(&parent_class, 0, sizeof parent_class);
        parent_class.lpfnWndProc = DefWindowProcW;
        parent_class.lpszClassName = L"BroltVst3TestParent";
        registered = RegisterClassW(&parent_class) != 0;
    }
    // WS_CLIPCHILDREN keeps the parent from painting over the editor's child window. The 1200x800
    // size leaves room for the default 800x400 view and for the 1000x600 resize. The window is
    // never shown.
    return CreateWindowExW(0, L"BroltVst3TestParent", L"host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0,
                           1200, 800, nullptr, nullptr, nullptr, nullptr);
}

// One edit call as the handler saw it. Begin and end carry the value 0. operator== compares
// doubles exactly, so an expected normalized value must match the controller's arithmetic bit for
// bit.
struct HandlerCall {
    char kind; // 'b', 'p' or 'e'
    vst3_param_id id;
    double value;
    bool operator==(const HandlerCall& o) const { return kind == o.kind && id == o.id && value == o.value; }
};

// Lets gtest print a HandlerCall when an EXPECT_EQ on call vectors fails.
std::ostream& operator<<(std::ostream& out, const HandlerCall& call)
{
    return out << call.kind << " " << call.id << " " << call.value;
}

// A component handler that writes down every edit call, and counts calls
// that reach it after its last reference was given back (a real host's
// handler would be freed by then).
struct RecordingHandler {
    // Must stay the first member: recorder_of casts the interface pointer the controller passes
    // back into a RecordingHandler.
    Vst3ComponentHandler iface;
    // Starts at 1 for the owner's own reference. TearDown expects it back at 1 once the controller
    // has given up its reference.
    int32_t ref_count = 1;
    std::vector<HandlerCall> calls;
    // Counts calls that arrive while ref_count is already 0 or below.
    int calls_after_release = 0;
    // Called after the call is stored, so a callback that drops the handler still finds its own
    // call in calls.
    std::function<void(char kind)> on_call;  // runs inside each edit call
    RecordingHandler();
    void record(char kind, vst3_param_id id, double value)
    {
        if (ref_count <= 0)
            calls_after_release++;
        calls.push_back({kind, id, value});
        if (on_call)
            on_call(kind);
    }
};

RecordingHandler* recorder_of(Vst3ComponentHandler* self) { return (RecordingHandler*)(void*)self; }

// Offers no interface at all, not even FUnknown. It clears *obj so the caller never sees a stale
// pointer.
tresult recorder_query(Vst3ComponentHandler* self, const uint8_t* iid, void** obj)
{
    (void)self;
    (void)iid;
    *obj = nullptr;
    return VST3_NO_INTERFACE;
}
// add_ref and release only count. The object is owned by the fixture or the stack and is never
// freed here.
uint32_t recorder_add_ref(Vst3ComponentHandler* self) { return ++recorder_of(self)->ref_count; }
uint32_t recorder_release(Vst3ComponentHandler* self) { return --recorder_of(self)->ref_count; }
tresult recorder_begin(Vst3ComponentHandler* self, vst3_param_id id)
{
    recorder_of(self)->record('b', id, 0.0);
    return VST3_OK;
}
tresult recorder_perform(Vst3ComponentHandler* self, vst3_param_id id, double value)
{
    recorder_of(self)->record('p', id, value);
    return VST3_OK;
}
tresult recorder_end(Vst3ComponentHandler* self, vst3_param_id id)
{
    recorder_of(self)->record('e', id, 0.0);
    return VST3_OK;
}
// Restart requests are accepted and ignored; no test checks them.
tresult recorder_restart(Vst3ComponentHandler* self, int32_t flags)
{
    (void)self;
    (void)flags;
    return VST3_OK;
}

// The entries follow the order of Vst3ComponentHandlerVtbl: query, add_ref, release, begin,
// perform, end, restart. Reordering them would route calls to the wrong recorder.
const Vst3ComponentHandlerVtbl recorder_vtbl = {
    recorder_query, recorder_add_ref, recorder_release, recorder_begin,
    recorder_perform, recorder_end, recorder_restart,
};

// Defined after recorder_vtbl, since the constructor needs the table's address.
RecordingHandler::RecordingHandler() { iface.vtbl = &recorder_vtbl; }

// Reinterprets the interface pointers as the plug-in's own records. This lets tests read internal
// fields such as host, ref_count, views and plain_values directly.
const vst3_view* record_of(Vst3PlugView* view) { return (const vst3_view*)(const void*)view; }
const vst3_controller* record_of(Vst3EditController* c) { return (const vst3_controller*)(const void*)c; }

// The content window the view's editor lives in, or nullptr while the view has no host, which is
// before attach and after removal.
HWND content_of(Vst3PlugView* view)
{
    return record_of(view)->host ? record_of(view)->host->window : nullptr;
}

StandInViewState editor_state(HWND content)
{
    StandInViewState state;
    // The boolean that view_state returns is ignored here. Tests read state.found instead.
    stand_in()->view_state(content, &state);
    return state;
}

// Collects every message posted to the editor's page, in order. It stops at the first index for
// which posted_text returns false. Each text must fit the 256-character buffer.
std::vector<std::wstring> posted(HWND content)
{
    std::vector<std::wstring> texts;
    wchar_t buffer[256];
    for (size_t i = 0; stand_in()->posted_text(content, i, buffer, 256); i++)
        texts.push_back(buffer);
    return texts;
}

// Builds the text the plug-in posts for one value: the index and the float's raw IEEE-754 bits,
// each as eight hex digits. For example, index 5 with 1.0f gives "s 00000005 3f800000". memcpy
// copies the bits without pointer type punning.
std::wstring value_message(uint32_t index, float value)
{
    uint32_t bits;
    memcpy(&bits, &value, 4);
    wchar_t text[32];
    swprintf(text, 32, L"s %08x %08x", index, bits);
    return text;
}

// The page messages a view's editor gets for the six values, in index order.
std::vector<std::wstring> six_values(const float values[ENGINE_PARAM_COUNT])
{
    // Entry i is value_message(i, values[i]), so the vector can be compared with the last
    // ENGINE_PARAM_COUNT posts.
    std::vector<std::wstring> texts;
    for (uint32_t i = 0; i < ENGINE_PARAM_COUNT; i++)
        texts.push_back(value_message(i, values[i]));
    return texts;
}

std::vector<std::wstring> tail(const std::vector<std::wstring>& texts, size_t n)
{
    // The last n entries, or all of them when there are fewer. This way a short list is compared
    // whole instead of slicing before begin().
    return std::vector<std::wstring>(texts.end() - (ptrdiff_t)(n < texts.size() ? n : texts.size()), texts.end());
}

// An editor that never comes up would block attached for good: each test
// ends the program after 30 s instead.
void CALLBACK test_hung(void* name, BOOLEAN)
{
    // Runs on a timer-queue thread. name is the gtest test name that SetUp passed in, so the log
    // shows which test hung. Exit code 3 marks the hang.
    fprintf(stderr, "%s: no end after 30 s\n", (const char*)name);
    fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
}

// Each test gets a fresh controller with the recording handler set, and a new parent window. Every
// view made through new_view is released in TearDown unless the test has already released it.
class Vst3View : public ::testing::Test {
protected:
    HANDLE watchdog = nullptr;
    Vst3EditController* controller = nullptr;
    RecordingHandler handler;
    HWND parent = nullptr;
    // Holds each view new_view returned, including nullptr. Entries that release() has handled are
    // set to nullptr.
    std::vector<Vst3PlugView*> views;

    void SetUp() override
    {
        // A one-shot 30000 ms timer. It is armed first, so a hang inside SetUp is caught as well.
        CreateTimerQueueTimer(&watchdog, nullptr, test_hung,
                              (void*)::testing::UnitTest::GetInstance()->current_test_info()->name(),
                              30000, 0, WT_EXECUTEONLYONCE);
        ASSERT_NE(stand_in(), nullptr) << "the stand-in loader beside the module copy";
        stand_in()->reset(nullptr);
        controller = create_controller(editor_factory());
        ASSERT_NE(controller, nullptr);
        // The controller takes its own reference on the handler. That reference is what TearDown
        // expects to be returned.
        controller->vtbl->set_component_handler(controller, &handler.iface);
        parent = make_parent_window();
        ASSERT_NE(parent, nullptr);
    }

    void TearDown() override
    {
        // Views go before the controller, and the controller before the ref-count check. Releasing
        // the controller is what hands its handler reference back.
        for (Vst3PlugView* view : views)
            if (view)
                view->vtbl->release(view);
        if (controller)
            controller->vtbl->release(controller);
        if (parent)
            DestroyWindow(parent);
        EXPECT_EQ(handler.ref_count, 1) << "the controller gives back its reference";
        // INVALID_HANDLE_VALUE makes the deletion wait for a callback that is already running, so
        // the timer cannot fire after the test ends.
        if (watchdog)
            DeleteTimerQueueTimer(nullptr, watchdog, INVALID_HANDLE_VALUE);
    }

    Vst3PlugView* new_view(Vst3EditController* c = nullptr)
    {
        c = c ? c : controller;
        // Views are created under the name "editor". A null result is recorded too, and TearDown
        // skips it.
        Vst3PlugView* view = (Vst3PlugView*)(void*)c->vtbl->create_view(c, "editor");
        views.push_back(view);
        return view;
    }

    // Releases a view the test made, so TearDown leaves it alone.
    uint32_t release(Vst3PlugView* view)
    {
        // Clears every matching entry so TearDown does not release the view a second time. It
        // returns the view's remaining reference count.
        for (Vst3PlugView*& v : views)
            if (v == view)
                v = nullptr;
        return view->vtbl->release(view);
    }

    // Hands a page message to the view's editor and waits until its handler
    // has returned (the forwarded edit has run on this thread by then).
    bool page_says(Vst3PlugView* view, const wchar_t* text)
    {
        // Looks up the content window on each call, so it fails if the view has no host.
        HWND content = content_of(view);
        // events_delivered only grows. Waiting until it passes its old value means the editor has
        // finished handling this message.
        int before = editor_state(content).events_delivered;
        return stand_in()->deliver_message(content, text, true) &&
               pump_until([&] { return editor_state(content).events_delivered > before; });
    }

    // The controller's stored plain value at an engine index, not the normalized value.
    double plain(int32_t index) const { return record_of(controller)->plain_values[index]; }
};

// The parameter ids the host sees. The tests pair them with engine indices 0, 3, 4 and 5, matching
// vst3_param_ids[index] in the transcript test.
const vst3_param_id DRIVE = 1955105482, MIX = 907392060, VOLUME = 115099194, BYPASS = 150732888;

TEST_F(Vst3View, DetachedAnswers)
{
    // Covers everything a view answers before it is ever attached.
    Vst3PlugView* view = new_view();
    ASSERT_NE(view, nullptr);
    struct {
        const char* type;
        tresult supported;
    } types[] = {{"HWND", VST3_TRUE},    {"NSView", VST3_FALSE}, {"HIView", VST3_FALSE},
                 {"X11EmbedWindowID", VST3_FALSE}, {"hwnd", VST3_FALSE}, {"HWND ", VST3_FALSE},
                 {"", VST3_FALSE},       {nullptr, VST3_FALSE}};
    // Only the exact string "HWND" is supported. Case, a trailing space, empty and null are all
    // refused, and attaching with any of them is an invalid argument that creates no child window.
    for (const auto& t : types) {
        EXPECT_EQ(view->vtbl->is_platform_type_supported(view, t.type), t.supported) << (t.type ? t.type : "null");
        if (t.supported != VST3_TRUE) {
            EXPECT_EQ(view->vtbl->attached(view, parent, t.type), VST3_INVALID_ARGUMENT);
        }
    }
    EXPECT_EQ(record_of(view)->host, nullptr);
    EXPECT_EQ(GetWindow(parent, GW_CHILD), nullptr);

    void* obj = nullptr;
    // Each successful query adds a reference. After two of them the count is 3, and the two
    // releases return it to 2 and then 1.
    EXPECT_EQ(view->vtbl->query_interface(view, vst3_iid_plug_view, &obj), VST3_OK);
    EXPECT_EQ(obj, view);
    EXPECT_EQ(view->vtbl->query_interface(view, vst3_iid_funknown, &obj), VST3_OK);
    EXPECT_EQ(obj, view);
    // A failed query clears obj as well as returning VST3_NO_INTERFACE.
    EXPECT_EQ(view->vtbl->query_interface(view, vst3_iid_edit_controller, &obj), VST3_NO_INTERFACE);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(view->vtbl->release(view), 2u);
    EXPECT_EQ(view->vtbl->release(view), 1u);

    // The rect starts with junk so the test can show that get_size overwrites all four fields. The
    // default is 800x400 at the origin.
    Vst3ViewRect size = {1, 2, 3, 4};
    EXPECT_EQ(view->vtbl->get_size(view, &size), VST3_OK);
    EXPECT_EQ(size.left, 0);
    EXPECT_EQ(size.top, 0);
    EXPECT_EQ(size.right, 800);
    EXPECT_EQ(size.bottom, 400);
    EXPECT_EQ(view->vtbl->get_size(view, nullptr), VST3_INVALID_ARGUMENT);
    Vst3ViewRect wanted = {0, 0, 1000, 600};
    // With no editor open there is nothing to resize, so on_size returns VST3_FALSE.
    EXPECT_EQ(view->vtbl->on_size(view, &wanted), VST3_FALSE);
    Vst3ViewRect small = {5, 5, 15, 15};
    // Any rect passes unchanged, even a 10x10 one.
    EXPECT_EQ(view->vtbl->check_size_constraint(view, &small), VST3_TRUE);
    EXPECT_TRUE(small.left == 5 && small.top == 5 && small.right == 15 && small.bottom == 15);
    EXPECT_EQ(view->vtbl->can_resize(view), VST3_TRUE);
    // The view does not take wheel, key or focus events.
    EXPECT_EQ(view->vtbl->on_wheel(view, 1.0f), VST3_FALSE);
    EXPECT_EQ(view->vtbl->on_key_down(view, u'a', 65, 0), VST3_FALSE);
    EXPECT_EQ(view->vtbl->on_key_up(view, u'a', 65, 0), VST3_FALSE);
    EXPECT_EQ(view->vtbl->on_focus(view, 1), VST3_FALSE);
    EXPECT_EQ(view->vtbl->set_frame(view, nullptr), VST3_OK);
    // Nothing to stop on a view that was never attached.
    EXPECT_EQ(view->vtbl->removed(view), VST3_OK);
}

TEST_F(Vst3View, AttachResizeRemoveAttachAgain)
{
    // Set before the view exists. The new editor must still show DRIVE's 0.7 as 70.
    controller->vtbl->set_param_normalized(controller, DRIVE, 0.7);
    Vst3PlugView* view = new_view();
    ASSERT_EQ(view->vtbl->attached(view, parent, "HWND"), VST3_OK);
    HWND content = content_of(view);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(GetAncestor(content, GA_PARENT), parent);
    StandInViewState state = editor_state(content);
    EXPECT_TRUE(state.found);
    EXPECT_TRUE(state.visible);
    // The page comes from the bundle's Resources folder beside Contents\x86_64-win.
    std::wstring page = state.navigated_to;
    // Turns every '/' into '\\', so the path check works whichever separator the navigated URL
    // uses.
    for (wchar_t& ch : page)
        ch = ch == L'/' ? L'\\' : ch;
    EXPECT_NE(page.find(L"with-loader\\wyrel-brolt.vst3\\Contents\\Resources\\index.html"),
              std::wstring::npos)
        << page;
    // DRIVE shows 70 from the 0.7 set above, and the other five values keep their defaults.
    // Earlier posts may come before these six, hence tail.
    const float shown[ENGINE_PARAM_COUNT] = {70, 50, 50, 100, 100, 0};
    EXPECT_EQ(tail(posted(content), 6), six_values(shown));

    // A second attach leaves the first editor as it is.
    EXPECT_EQ(view->vtbl->attached(view, parent, "HWND"), VST3_INVALID_ARGUMENT);
    EXPECT_EQ(content_of(view), content);

    Vst3ViewRect size;
    EXPECT_EQ(view->vtbl->get_size(view, &size), VST3_OK);
    EXPECT_EQ(size.right, 800);
    EXPECT_EQ(size.bottom, 400);
    // The rect is offset by (10, 20), but only its width and height are kept: 1010-10 = 1000 and
    // 620-20 = 600, and get_size then reports the rect from the origin.
    Vst3ViewRect wanted = {10, 20, 1010, 620};
    EXPECT_EQ(view->vtbl->on_size(view, &wanted), VST3_OK);
    EXPECT_EQ(view->vtbl->get_size(view, &size), VST3_OK);
    EXPECT_TRUE(size.left == 0 && size.top == 0 && size.right == 1000 && size.bottom == 600)
        << size.left << " " << size.top << " " << size.right << " " << size.bottom;
    EXPECT_EQ(view->vtbl->on_size(view, nullptr), VST3_INVALID_ARGUMENT);

    // Removal destroys the content window and closes the editor. get_size goes back to 800, not
    // the 1000 set while attached. A second removed() is still VST3_OK.
    EXPECT_EQ(view->vtbl->removed(view), VST3_OK);
    EXPECT_EQ(record_of(view)->host, nullptr);
    EXPECT_FALSE(IsWindow(content));
    EXPECT_TRUE(editor_state(content).closed);
    EXPECT_EQ(view->vtbl->get_size(view, &size), VST3_OK);
    EXPECT_EQ(size.right, 800);
    EXPECT_EQ(view->vtbl->removed(view), VST3_OK);

    // Values set while detached are the ones a new editor shows.
    controller->vtbl->set_param_normalized(controller, VOLUME, 0.25);
    // The reattached view gets a new content window, so the test reads it through content_of again
    // instead of using the destroyed one.
    ASSERT_EQ(view->vtbl->attached(view, parent, "HWND"), VST3_OK);
    ASSERT_NE(content_of(view), nullptr);
    const float now[ENGINE_PARAM_COUNT] = {70, 50, 50, 100, 50, 0};
    EXPECT_EQ(tail(posted(content_of(view)), 6), six_values(now));
}

TEST_F(Vst3View, PageGesturesReachTheHandler)
{
    // A page message is a kind, an engine index and the float's hex bits. In the cases below, 'b'
    // gives begin then perform, 's' gives perform alone, and 'e' gives perform then end.
    Vst3PlugView* view = new_view();
    ASSERT_EQ(view->vtbl->attached(view, parent, "HWND"), VST3_OK);
    struct {
        const wchar_t* message;
        int32_t index;
        double stored;
        std::vector<HandlerCall> calls;
    } cases[] = {
        // Bypass switches at 0.5; the host gets the normalized stored value.
        {L"b 5 3f333333", ENGINE_PARAM_BYPASS, 1.0, {{'b', BYPASS, 0}, {'p', BYPASS, 1.0}}},
        {L"s 4 437a0000", 4, 200.0, {{'p', VOLUME, 1.0}}},        // 250 clamps to 200
        {L"s 3 c2c80000", 3, 0.0, {{'p', MIX, 0.0}}},             // -100 clamps to 0
        {L"e 0 42200000", 0, 40.0, {{'p', DRIVE, 0.4}, {'e', DRIVE, 0}}},
        // A NaN, quiet or signalling, of either sign, carries no value and
        // reaches the host in no way at all.
        {L"b 0 7fc00000", 0, 40.0, {}},
        {L"s 0 ffc00000", 0, 40.0, {}},
        {L"e 0 7f800001", 0, 40.0, {}},
        {L"b 5 7fc00000", ENGINE_PARAM_BYPASS, 1.0, {}},
    };
    // The NaN cases rely on the order of the cases: they expect the stored value of 40 left by the
    // 'e 0' case and the bypass value of 1.0 left by the first case.
    for (const auto& c : cases) {
        // Cleared each round so each case sees only the calls its own message caused.
        handler.calls.clear();
        ASSERT_TRUE(page_says(view, c.message)) << c.message;
        EXPECT_EQ(handler.calls, c.calls) << c.message;
        EXPECT_EQ(plain(c.index), c.stored) << c.message;
    }

    // Without a handler the value is stored and nobody is called.
    controller->vtbl->set_component_handler(controller, nullptr);
    EXPECT_EQ(handler.ref_count, 1);
    handler.calls.clear();
    // Index 1 has no host-side counterpart in this test. The value is stored as 20 and no handler
    // runs.
    ASSERT_TRUE(page_says(view, L"s 1 41a00000"));
    EXPECT_EQ(plain(1), 20.0);
    EXPECT_TRUE(handler.calls.empty());
}

// A host may drop the handler from inside any of the three calls, by
// setComponentHandler(null) or terminate: the view keeps it alive until the
// gesture is through, then gives its own reference back.
TEST_F(Vst3View, HandlerDroppedDuringAGestureLivesUntilItsEnd)
{
    // In each case the handler is dropped during one of its own calls. The rest of the gesture
    // must still reach that handler, and only afterwards may its last reference be returned.
    // Example: for "e 0" dropped in 'p', 'e' still arrives, so there are 2 calls and none after
    // release.
    Vst3PlugView* view = new_view();
    ASSERT_EQ(view->vtbl->attached(view, parent, "HWND"), VST3_OK);
    struct {
        const wchar_t* message;
        char drop_in;
        bool terminate;
        size_t calls;
    } cases[] = {
        {L"b 0 42200000", 'b', false, 2}, {L"b 0 42200000", 'p', true, 2},
        {L"s 0 42200000", 'p', false, 1}, {L"e 0 42200000", 'p', false, 2},
        {L"e 0 42200000", 'e', true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A new handler for each case, living on the stack for that iteration only.
        RecordingHandler dropping;
        controller->vtbl->set_component_handler(controller, &dropping.iface);
        // The reference count goes from 2 to 1. Once the gesture is over, the view's and the
        // controller's releases must bring it to 0.
        dropping.iface.vtbl->release(&dropping.iface);  // now only the controller holds it
        // Runs inside the handler call that matches drop_in, after that call has been recorded.
        dropping.on_call = [&](char kind) {
            if (kind != c.drop_in)
                return;
            if (c.terminate)
                controller->vtbl->terminate(controller);
            else
                controller->vtbl->set_component_handler(controller, nullptr);
        };
        ASSERT_TRUE(page_says(view, c.message));
        EXPECT_EQ(dropping.calls.size(), c.calls);
        // No call arrived after the count reached 0, so the view held its own reference for the
        // whole gesture.
        EXPECT_EQ(dropping.calls_after_release, 0);
        EXPECT_EQ(dropping.ref_count, 0);
        // Both set_component_handler(null) and terminate leave the controller without a handler.
        // The next case sets a new one.
        EXPECT_EQ(record_of(controller)->component_handler, nullptr);
    }
}

// "m" page messages are news requests; the reply comes back as "m ...".
TEST_F(Vst3View, NewsRequestsAreAnswered)
{
    // A store of the test's own, not the user's.
    std::wstring appdata = host_wine_path(BROLT_VIEW_APPDATA);
    CreateDirectoryW(appdata.c_str(), nullptr);
    SetEnvironmentVariableW(L"APPDATA", appdata.c_str());
    Vst3PlugView* view = new_view();
    ASSERT_EQ(view->vtbl->attached(view, parent, "HWND"), VST3_OK);
    // Counted before the request, because the attach has already posted its own value messages.
    size_t before = posted(content_of(view)).size();
    ASSERT_TRUE(page_says(view, L"m nuvroV1 getNews "));
    std::vector<std::wstring> after = posted(content_of(view));
    ASSERT_EQ(after.size(), before + 1);
    // rfind with position 0 checks whether the last post starts with the request's own prefix.
    EXPECT_EQ(after.back().rfind(L"m nuvroV1 getNews ", 0), 0u) << after.back();
}

// The transcript the editor page's own test records (tests/page): what the
// page sends ("> ") and what the plug-in answers ("< "), replayed through an
// editor and the real news store. Gesture messages also become the host's
// edit calls.
TEST_F(Vst3View, WhatThePageSendsIsAnswered)
{
    // One request the page sent, with the answers recorded for it, in order.
    struct Exchange {
        std::wstring request;
        std::vector<std::wstring> answers;
    };
    std::vector<Exchange> transcript;
    FILE* file = _wfopen(host_wine_path(BROLT_PAGE_TRANSCRIPT).c_str(), L"r");
    ASSERT_NE(file, nullptr) << BROLT_PAGE_TRANSCRIPT;
    char line[8192];
    // Lines starting with "> " open an exchange, and lines starting with "< " add an answer to the
    // latest one. Other lines, and answers before any request, are ignored.
    while (fgets(line, sizeof line, file)) {
        line[strcspn(line, "\n")] = 0;
        // Drops the two-character prefix unless the line is empty. Each byte becomes one wide
        // character.
        std::wstring text(line + (line[0] ? 2 : 0), line + strlen(line));
        if (strncmp(line, "> ", 2) == 0)
            transcript.push_back({text, {}});
        else if (strncmp(line, "< ", 2) == 0 && !transcript.empty())
            transcript.back().answers.push_back(text);
    }
    fclose(file);
    // At least three exchanges, so a begin, perform and end gesture can be present.
    ASSERT_GE(transcript.size(), 3u);

    // A store of its own with nothing in it yet.
    std::wstring appdata = host_wine_path(BROLT_VIEW_APPDATA) + L"-page";
    CreateDirectoryW(appdata.c_str(), nullptr);
    for (const wchar_t* stored : {L"\\nuvro-system", L"\\nuvro-news", L"\\brolt\\latest"})
        DeleteFileW((appdata + L"\\Wyrel.DIGITAL" + stored).c_str());
    SetEnvironmentVariableW(L"APPDATA", appdata.c_str());

    Vst3PlugView* view = new_view();
    ASSERT_EQ(view->vtbl->attached(view, parent, "HWND"), VST3_OK);
    HWND content = content_of(view);
    int gestures = 0;
    for (const Exchange& e : transcript) {
        // A narrow copy of the request for gtest's failure messages.
        std::string shown(e.request.begin(), e.request.end());
        size_t before = posted(content).size();
        handler.calls.clear();
        ASSERT_TRUE(page_says(view, e.request.c_str())) << shown;
        std::vector<std::wstring> after = posted(content);
        // The posts made since this request must equal the recorded answers exactly, in order and
        // in number.
        EXPECT_EQ(std::vector<std::wstring>(after.begin() + (ptrdiff_t)before, after.end()), e.answers) << shown;
        wchar_t kind = 0;
        unsigned index = 0, bits = 0;
        // Only requests that read as kind, index and bits with a kind of b, s or e are checked as
        // gestures. News and other requests are checked by their answers alone.
        if (swscanf(e.request.c_str(), L"%lc %x %x", &kind, &index, &bits) != 3 || !wcschr(L"bse", kind))
            continue;
        ASSERT_LT(index, (unsigned)ENGINE_PARAM_COUNT) << shown;
        float value;
        memcpy(&value, &bits, 4);
        vst3_param_id id = vst3_param_ids[index];
        double minimum = engine_params[index].minimum, maximum = engine_params[index].maximum;
        // The host receives (value - minimum) / (maximum - minimum). For example, 50 on a 0..200
        // range gives 0.25.
        double normalized = (value - minimum) / (maximum - minimum);
        std::vector<HandlerCall> want;
        if (kind == L'b')
            want.push_back({'b', id, 0});
        want.push_back({'p', id, normalized});
        if (kind == L'e')
            want.push_back({'e', id, 0});
        EXPECT_EQ(handler.calls, want) << shown;
        // The stored plain value must be the float exactly, so the transcript's gesture values
        // must already lie in range.
        EXPECT_EQ(plain((int32_t)index), value) << shown;
        gestures++;
    }
    EXPECT_GE(gestures, 3) << "a whole gesture replayed";
}

TEST_F(Vst3View, HostValuesReachEveryAttachedEditor)
{
    // The detached view in the middle has no editor, so pushes must skip it while reaching the
    // views on either side.
    Vst3PlugView* first = new_view();
    Vst3PlugView* detached = new_view();
    Vst3PlugView* second = new_view();
    ASSERT_EQ(first->vtbl->attached(first, parent, "HWND"), VST3_OK);
    ASSERT_EQ(second->vtbl->attached(second, parent, "HWND"), VST3_OK);
    EXPECT_EQ(record_of(detached)->host, nullptr);

    // MIX is engine index 3. A normalized 0.25 reaches each attached editor as one post.
    ASSERT_EQ(controller->vtbl->set_param_normalized(controller, MIX, 0.25), VST3_OK);
    for (Vst3PlugView* view : {first, second})
        EXPECT_EQ(tail(posted(content_of(view)), 1), std::vector<std::wstring>{L"s 00000003 41c80000"});
    // A normalized 0.5 already switches bypass on, so the editors are sent 1.0.
    ASSERT_EQ(controller->vtbl->set_param_normalized(controller, BYPASS, 0.5), VST3_OK);
    for (Vst3PlugView* view : {first, second})
        EXPECT_EQ(tail(posted(content_of(view)), 1), std::vector<std::wstring>{value_message(5, 1.0f)});
    EXPECT_TRUE(handler.calls.empty()) << "host values are not echoed to the host";

    // A restored document: all six values, in index order, to each editor.
    const float saved[ENGINE_PARAM_COUNT] = {12, 34, 56, 78, 190, 0};
    MemoryStream stream;
    // Saves the six values and a 48000 sample rate. The position is rewound so the load reads from
    // the start.
    ASSERT_EQ(vst3_state_save(stream.stream(), saved, 48000.0f), VST3_OK);
    stream.position = 0;
    size_t before = posted(content_of(first)).size();
    ASSERT_EQ(controller->vtbl->set_component_state(controller, stream.stream()), VST3_OK);
    for (Vst3PlugView* view : {first, second})
        EXPECT_EQ(tail(posted(content_of(view)), 6), six_values(saved));

    // A refused document tells nobody.
    MemoryStream broken(std::vector<uint8_t>(100, 0x41));
    EXPECT_EQ(controller->vtbl->set_component_state(controller, broken.stream()), VST3_FALSE);
    EXPECT_EQ(posted(content_of(first)).size(), before + 6);
}

// A host loading a state on a worker thread while its GUI thread pushes
// values to the open editor: both finish, round after round, and the page
// shows whatever was set last.
struct StateLoads {
    Vst3EditController* controller;
    std::vector<uint8_t> blob;
    // Incremented only through InterlockedIncrement and read by the test after the worker has
    // ended.
    volatile LONG loaded;
};

DWORD WINAPI load_states(void* data)
{
    StateLoads* loads = (StateLoads*)data;
    // Six values to each editor per load: about 2000 pushes.
    for (int i = 0; i < 333; i++) {
        // A new stream over the blob for each load, so each one reads from the start.
        MemoryStream stream(loads->blob);
        if (loads->controller->vtbl->set_component_state(loads->controller, stream.stream()) == VST3_OK)
            InterlockedIncrement(&loads->loaded);
    }
    return 0;
}

TEST_F(Vst3View, StateLoadedOnAWorkerWhileTheHostPushes)
{
    Vst3PlugView* view = new_view();
    ASSERT_EQ(view->vtbl->attached(view, parent, "HWND"), VST3_OK);
    HWND content = content_of(view);
    const float saved[ENGINE_PARAM_COUNT] = {12, 34, 56, 78, 190, 0};
    MemoryStream saving;
    ASSERT_EQ(vst3_state_save(saving.stream(), saved, 48000.0f), VST3_OK);
    // Each round the worker loads the state 333 times while this thread pushes 2000 MIX values.
    for (int round = 0; round < 3; round++) {
        StateLoads loads = {controller, saving.bytes, 0};
        HANDLE worker = CreateThread(nullptr, 0, load_states, &loads, 0, nullptr);
        ASSERT_NE(worker, nullptr);
        for (int i = 0; i < 2000; i++)
            controller->vtbl->set_param_normalized(controller, MIX, (i % 100) / 100.0);
        // Pumps this thread's messages while waiting for the worker, for up to 20000 ms.
        EXPECT_TRUE(pump_until([&] { return WaitForSingleObject(worker, 0) == WAIT_OBJECT_0; }, 20000)) << round;
        // The wait without a timeout makes sure the worker has ended before its handle is closed
        // and before loads, which it reads, goes out of scope.
        WaitForSingleObject(worker, INFINITE);
        CloseHandle(worker);
        // All 333 loads must have been accepted.
        EXPECT_EQ(loads.loaded, 333) << round;
    }
    // After the race, one last push must be the newest message on the page.
    ASSERT_EQ(controller->vtbl->set_param_normalized(controller, MIX, 0.25), VST3_OK);
    EXPECT_EQ(tail(posted(content), 1), std::vector<std::wstring>{L"s 00000003 41c80000"});
    EXPECT_TRUE(handler.calls.empty()) << "host values are not echoed to the host";
}

// A host's worker pushing values while its GUI thread opens and closes
// editors, by removed() and by the last release: no push reaches an editor
// that has been closed, and none waits for it.
TEST_F(Vst3View, WorkerPushesWhileEditorsOpenAndClose)
{
    // Static because the worker lambda captures nothing, which it must in order to convert to a
    // thread function pointer.
    static volatile LONG stop, pushes;
    stop = pushes = 0;
    HANDLE worker = CreateThread(
        nullptr, 0,
        [](void* c) -> DWORD {
            Vst3EditController* controller = (Vst3EditController*)c;
            for (int i = 0; !stop; i++) {
                controller->vtbl->set_param_normalized(controller, MIX, (i % 100) / 100.0);
                InterlockedIncrement(&pushes);
            }
            return 0;
        },
        controller, 0, nullptr);
    ASSERT_NE(worker, nullptr);
    // Thirty rounds, each with a new editor. Even rounds close it by removed() and then release,
    // odd rounds by the last release alone. Either way the release must return 0 and the content
    // window must be gone.
    for (int round = 0; round < 30; round++) {
        SCOPED_TRACE(round);
        Vst3PlugView* view = new_view();
        ASSERT_EQ(view->vtbl->attached(view, parent, "HWND"), VST3_OK);
        HWND content = content_of(view);
        LONG before = pushes;
        // Gives the worker about 50 pushes into the open editor, or up to 2000 ms.
        pump_until([&] { return pushes > before + 50; }, 2000);
        if (round % 2 == 0) {
            EXPECT_EQ(view->vtbl->removed(view), VST3_OK);
        }
        EXPECT_EQ(release(view), 0u);
        EXPECT_FALSE(IsWindow(content));
    }
    // Tells the worker to stop, then waits for it while pumping, up to 5000 ms. The unbounded wait
    // that follows comes before CloseHandle.
    InterlockedExchange(&stop, 1);
    EXPECT_TRUE(pump_until([&] { return WaitForSingleObject(worker, 0) == WAIT_OBJECT_0; }, 5000));
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
    EXPECT_GT(pushes, 0);

    // After all that churn, a new editor still receives pushes.
    Vst3PlugView* view = new_view();
    ASSERT_EQ(view->vtbl->attached(view, parent, "HWND"), VST3_OK);
    ASSERT_EQ(controller->vtbl->set_param_normalized(controller, MIX, 0.25), VST3_OK);
    EXPECT_EQ(tail(posted(content_of(view)), 1), std::vector<std::wstring>{L"s 00000003 41c80000"});
}

TEST_F(Vst3View, RegistryReusesTheFirstFreeSlot)
{
    // The controller keeps a slot array for its views. A released view leaves a null slot, the
    // next view takes the first null slot, and view_count grows only when there is none.
    Vst3PlugView* a = new_view();
    Vst3PlugView* b = new_view();
    ASSERT_TRUE(a && b && a != b);
    const vst3_controller* c = record_of(controller);
    ASSERT_EQ(c->view_count, 2u);
    EXPECT_EQ((void*)c->views[0], (void*)a);
    EXPECT_EQ((void*)c->views[1], (void*)b);
    // A new view holds one reference, the caller's, and points back at the controller's record.
    EXPECT_EQ(record_of(a)->ref_count, 1);
    EXPECT_EQ((const void*)record_of(a)->controller, (const void*)c);

    // Slot 0 is freed. third fills it and view_count stays 2.
    EXPECT_EQ(release(a), 0u);
    EXPECT_EQ(c->views[0], nullptr);
    Vst3PlugView* third = new_view();
    EXPECT_EQ(c->view_count, 2u);
    EXPECT_EQ((void*)c->views[0], (void*)third);
    // Slot 1 is freed, and fourth fills it.
    EXPECT_EQ(release(b), 0u);
    Vst3PlugView* fourth = new_view();
    EXPECT_EQ(c->view_count, 2u);
    EXPECT_EQ((void*)c->views[1], (void*)fourth);
    // With no free slot left, fifth opens slot 2 and view_count becomes 3.
    Vst3PlugView* fifth = new_view();
    EXPECT_EQ(c->view_count, 3u);
    EXPECT_EQ((void*)c->views[2], (void*)fifth);
}

TEST_F(Vst3View, ReleasingAnAttachedViewClosesItsEditor)
{
    // Releasing the view without calling removed() must still close the editor, free its registry
    // slot and leave the parent with no child window.
    Vst3PlugView* view = new_view();
    ASSERT_EQ(view->vtbl->attached(view, parent, "HWND"), VST3_OK);
    HWND content = content_of(view);
    EXPECT_EQ(release(view), 0u);
    EXPECT_FALSE(IsWindow(content));
    EXPECT_TRUE(editor_state(content).closed);
    EXPECT_EQ(record_of(controller)->views[0], nullptr);
    EXPECT_EQ(GetWindow(parent, GW_CHILD), nullptr);
}

// The controller holds no reference on its views: one the host still holds
// outlives it, stays usable and is released later without touching it.
TEST_F(Vst3View, ViewOutlivesItsController)
{
    // The controller's last release must return 0 while two views are still held. The views take
    // no reference on it, and it clears their back pointers.
    Vst3PlugView* attached = new_view();
    Vst3PlugView* detached = new_view();
    ASSERT_EQ(attached->vtbl->attached(attached, parent, "HWND"), VST3_OK);
    HWND content = content_of(attached);
    EXPECT_EQ(controller->vtbl->release(controller), 0u);
    // Cleared so TearDown does not release the controller again.
    controller = nullptr;
    // Going away also hands back the controller's reference on the handler.
    EXPECT_EQ(handler.ref_count, 1);
    EXPECT_EQ(record_of(attached)->ref_count, 1);
    EXPECT_EQ(record_of(attached)->controller, nullptr);
    EXPECT_EQ(record_of(detached)->controller, nullptr);
    EXPECT_TRUE(IsWindow(content));

    // Page edits have nowhere to go; the editor keeps answering.
    handler.calls.clear();
    ASSERT_TRUE(page_says(attached, L"b 0 42200000"));
    EXPECT_TRUE(handler.calls.empty());
    Vst3ViewRect size;
    EXPECT_EQ(attached->vtbl->get_size(attached, &size), VST3_OK);
    EXPECT_EQ(size.right, 800);
    // No controller, no values: the lone view opens no editor.
    EXPECT_EQ(detached->vtbl->attached(detached, parent, "HWND"), VST3_FALSE);

    EXPECT_EQ(attached->vtbl->removed(attached), VST3_OK);
    EXPECT_FALSE(IsWindow(content));
    EXPECT_EQ(release(attached), 0u);
    EXPECT_EQ(release(detached), 0u);
}

// An install path beyond ASCII: the module finds its loader and its page
// through the folders it took from its own wide file name.
TEST_F(Vst3View, NonAsciiInstallPath)
{
    // base is the folder above the test's APPDATA folder. The bundle with the non-ASCII name is
    // built under it.
    std::wstring base = host_wine_path(BROLT_VIEW_APPDATA);
    base.resize(base.rfind(L'\\'));
    std::wstring bundle = base + L"\\M\u00fcller \u65e5\u672c\\wyrel-brolt.vst3";
    std::wstring folder = bundle + L"\\Contents\\x86_64-win";
    // CreateDirectoryW makes one level at a time, so each missing folder below base is made in
    // turn. Folders that already exist simply fail.
    for (size_t at = folder.find(L'\\', base.size() + 1); at != std::wstring::npos;
         at = folder.find(L'\\', at + 1))
        CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring module = folder + L"\\wyrel-brolt.vst3";
    std::wstring loader = folder + L"\\WebView2Loader.dll";
    // FALSE lets the copies overwrite files left by an earlier run. The loader copy takes the name
    // the module looks for beside itself.
    ASSERT_TRUE(CopyFileW(host_wine_path(BROLT_VIEW_MODULE).c_str(), module.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(host_wine_path(BROLT_VIEW_STAND_IN).c_str(), loader.c_str(), FALSE));

    // A different path from BROLT_VIEW_MODULE, so this is a separate module instance with its own
    // module state.
    HMODULE dll = LoadLibraryW(module.c_str());
    ASSERT_NE(dll, nullptr);
    typedef Vst3PluginFactory* (*GetFactory)(void);
    GetFactory get = (GetFactory)(void*)GetProcAddress(dll, "GetPluginFactory");
    ASSERT_NE(get, nullptr);
    Vst3EditController* c = create_controller(get());
    ASSERT_NE(c, nullptr);
    Vst3PlugView* view = new_view(c);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->vtbl->attached(view, parent, "HWND"), VST3_OK)
        << "the loader beside the module was not found";

    // The loader copy the editor runs on reports the page it was sent to.
    HMODULE copy = GetModuleHandleW(loader.c_str());
    ASSERT_NE(copy, nullptr);
    StandInApiFn api = (StandInApiFn)(void*)GetProcAddress(copy, "stand_in_webview2_api");
    ASSERT_NE(api, nullptr);
    StandInViewState state;
    ASSERT_TRUE(api()->view_state(content_of(view), &state));
    EXPECT_EQ(std::wstring(state.navigated_to), bundle + L"\\Contents\\Resources\\index.html");

    // The test releases this controller itself, since it is not the fixture's.
    EXPECT_EQ(view->vtbl->removed(view), VST3_OK);
    EXPECT_EQ(release(view), 0u);
    EXPECT_EQ(c->vtbl->release(c), 0u);
}

TEST_F(Vst3View, NoLoaderNoEditor)
{
    // A controller from the module copy that has no loader beside it.
    Vst3EditController* bare = create_controller(bare_factory());
    ASSERT_NE(bare, nullptr);
    Vst3PlugView* view = new_view(bare);
    ASSERT_NE(view, nullptr);
    // A second attempt fails the same way, and leaves no host or child window behind either time.
    for (int attempt = 0; attempt < 2; attempt++) {
        EXPECT_EQ(view->vtbl->attached(view, parent, "HWND"), VST3_FALSE);
        EXPECT_EQ(record_of(view)->host, nullptr);
    }
    EXPECT_EQ(GetWindow(parent, GW_CHILD), nullptr);
    Vst3ViewRect size;
    EXPECT_EQ(view->vtbl->get_size(view, &size), VST3_OK);
    EXPECT_TRUE(size.right == 800 && size.bottom == 400);
    Vst3ViewRect wanted = {0, 0, 100, 100};
    // With no editor, a resize request is declined with VST3_FALSE.
    EXPECT_EQ(view->vtbl->on_size(view, &wanted), VST3_FALSE);
    EXPECT_EQ(release(view), 0u);
    EXPECT_EQ(bare->vtbl->release(bare), 0u);
}

} // namespace
