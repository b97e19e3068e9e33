// Web UI host under Wine against the stand-in WebView2: start-up and its
// failures, windows, the page bridge and the navigation policy.
#include "tests/webui/web_ui_test_support.h"

#include <objbase.h>

#include <cstdio>
#include <cstring>

namespace {

// Fixture for tests that start a real host: every test begins with the stand_in runtime reset to
// its default configuration, and ends by waiting for every object it handed out to be released.
class WebUi : public ::testing::Test {
protected:
    // Passing nullptr returns stand_in to its default behaviour, so a configuration set by an
    // earlier test cannot leak into this one.
    void SetUp() override { stand_in->reset(nullptr); }
    // Releases can arrive a little after the editor closes, on other threads, so the count is
    // polled with messages pumped for up to 3000 ms instead of being read once.
    void TearDown() override
    {
        // Whatever a test opened has been closed and released.
        EXPECT_TRUE(pump_until([] { return stand_in->live_objects() == 0; }, 3000))
            << "live stand-in objects: " << stand_in->live_objects();
    }
};

// Splits text at each '\n', dropping the separators. For "a\nb" the first pass finds end 1 and
// pushes "a", then start is 2, find returns npos, substr takes the rest "b" and start jumps to
// size. A trailing newline adds no empty last line, and empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// True when every expected line appears in the log, in this order.
bool in_order(const std::vector<std::string>& log, const std::vector<std::string>& expected, std::string* missing)
{
    // at only moves forward, so each log line can satisfy at most one expected entry and the
    // entries must appear at rising positions. Expected lines match as prefixes, so
    // "controller.put_Bounds" also matches a log line that continues with the rectangle.
    size_t at = 0;
    for (const std::string& want : expected) {
        // Skips log lines until one begins with want. With log {"x", "a 1", "b"} and expected
        // {"a", "b"}, "a" matches at 1 and "b" at 2; with expected {"b", "a"}, "b" uses index 2
        // and "a" then runs off the end.
        while (at < log.size() && log[at].compare(0, want.size(), want) != 0)
            at++;
        // Reaching the end means want is absent after the previous match, which covers both a
        // missing line and one that came too early; the first such entry is reported through
        // missing.
        if (at == log.size()) {
            *missing = want;
            return false;
        }
        // Step past the matched line so the next expected entry cannot reuse it.
        at++;
    }
    return true;
}

// Derives the dispatch window's class name from the content class name by replacing its first
// character with 'd'; a content class "cX" gives "dX". The start-failure test asserts that content
// class names begin with 'c'. The content class must not be empty, since name[0] is written.
std::string dispatch_class_of(const char* content_class)
{
    std::string name = content_class;
    name[0] = 'd';
    return name;
}

// Every interface id against its documented bytes, in memory order.
TEST(WebUiObjects, InterfaceIdsAreTheDocumentedBytes)
{
    // Pairs each interface id with the text its 16 bytes must print as, read straight from memory,
    // so the layout of each IID is checked as stored and not as a GUID string.
    const struct {
        const IID* iid;
        const char* bytes;
    } ids[] = {
        {&wv2_iid_unknown, "00 00 00 00 00 00 00 00 C0 00 00 00 00 00 00 46"},
        {&wv2_iid_environment_options, "A8 08 DE 2F 9A 1E 66 47 8C 05 95 A9 CE B9 D1 C5"},
        {&wv2_iid_environment_completed_handler, "89 33 8A 4E D8 C9 D2 4B B6 B5 12 4F EE 6C C1 4D"},
        {&wv2_iid_controller_completed_handler, "F3 19 48 6C B7 C9 60 42 81 27 C9 F5 BD E7 F6 8C"},
        {&wv2_iid_web_message_received_handler, "19 3F 21 57 E6 00 FA 49 8E 07 89 8E A0 1E CB D2"},
        {&wv2_iid_navigation_starting_handler, "29 E4 DB 9A 6D F3 2B 43 9D DC F8 88 1F BD 76 E3"},
        {&wv2_iid_new_window_requested_handler, "FE 85 C1 D4 1C C8 89 49 97 AF 2D 3F A7 AB 56 51"},
        {&wv2_iid_browser_process_exited_handler, "57 42 50 FA 16 A2 11 49 A8 60 FE 88 25 71 28 61"},
        {&wv2_iid_environment, "5E 75 6D B9 19 03 92 4E A2 96 23 43 6F 46 A1 FC"},
        {&wv2_iid_environment5, "3D 42 9E 31 D7 E0 8D 4B 92 54 AE 94 75 DE 9B 17"},
        {&wv2_iid_controller, "D1 C0 00 4D 34 94 B6 4E 80 78 86 97 A5 60 33 4F"},
        {&wv2_iid_controller4, "D5 18 D4 97 26 A4 49 4E A1 51 E1 A1 0F 32 7D 9E"},
        {&wv2_iid_webview, "CB EA EC 76 62 04 94 4D AC 83 42 3A 67 93 77 5E"},
        {&wv2_iid_settings, "F0 E4 62 E5 FA D7 AC 43 8D 71 C0 51 50 49 9F 00"},
        {&wv2_iid_settings3, "74 AB B5 FD 33 AF 54 48 84 F0 0A 63 1D EB 5E BA"},
        {&wv2_iid_settings4, "6C 84 56 CB 68 41 53 4D B0 4F 03 B6 D6 79 6F F2"},
        {&wv2_iid_settings5, "52 70 3E 18 03 1D A0 43 AB 99 98 E0 43 B6 6B 39"},
        {&wv2_iid_settings6, "CD 3A CB 11 C8 9B B8 43 83 BF F4 07 53 71 4F 87"},
        {&wv2_iid_web_message_received_args, "0C A4 99 0F 62 E9 07 42 9E 92 E3 D5 42 EF F8 49"},
        {&wv2_iid_navigation_starting_args, "69 54 49 5B 19 E1 8A 43 9B 18 76 04 F2 5F 2E 49"},
        {&wv2_iid_new_window_requested_args, "1C B1 AC 34 37 FC 18 44 91 32 F9 C2 1D 1E AF B9"},
    };
    // Each IID is read as raw bytes, so the check covers byte order within the first three fields
    // too.
    for (const auto& id : ids) {
        const unsigned char* memory = reinterpret_cast<const unsigned char*>(id.iid);
        // Room for 16 bytes printed as "XX " each: 15 entries of three characters and a last "XX"
        // plus its NUL come to exactly 48. Each snprintf is given 4 bytes, two digits, a space and
        // a NUL, and the next call overwrites that NUL.
        char text[16 * 3] = {};
        for (int i = 0; i < 16; i++)
            snprintf(text + 3 * i, 4, i < 15 ? "%02X " : "%02X", memory[i]);
        EXPECT_STREQ(text, id.bytes);
    }
}

TEST(WebUiObjects, OptionsObjectCopiesTextsAndFollowsComRules)
{
    // The options object is created with one reference held by this test; the final Release calls
    // below account for it.
    WV2EnvironmentOptions* object = wv2_options_create(L"131.0.2903.40");
    ASSERT_NE(object, nullptr);
    // Calls go through the C vtable, as the runtime would make them, not through any C++ wrapper.
    ICoreWebView2EnvironmentOptions* options = wv2_options_interface(object);
    const ICoreWebView2EnvironmentOptionsVtbl* v = options->lpVtbl;

    // Each call gives a fresh copy, which the caller frees.
    LPWSTR first = nullptr, second = nullptr;
    // Two reads of the same property must give equal text in distinct buffers, showing that each
    // get allocates a new string the caller owns.
    ASSERT_EQ(v->get_TargetCompatibleBrowserVersion(options, &first), S_OK);
    ASSERT_EQ(v->get_TargetCompatibleBrowserVersion(options, &second), S_OK);
    EXPECT_STREQ(first, L"131.0.2903.40");
    EXPECT_STREQ(second, L"131.0.2903.40");
    EXPECT_NE(first, second);
    CoTaskMemFree(first);
    CoTaskMemFree(second);

    // Two writes in a row check that a put replaces the stored text.
    EXPECT_EQ(v->put_AdditionalBrowserArguments(options, L"--a"), S_OK);
    EXPECT_EQ(v->put_AdditionalBrowserArguments(options, L"--b"), S_OK);
    LPWSTR text = nullptr;
    EXPECT_EQ(v->get_AdditionalBrowserArguments(options, &text), S_OK);
    EXPECT_STREQ(text, L"--b"); // replaced, not appended
    CoTaskMemFree(text);
    // Storing nullptr clears the value; the get that follows then reports S_OK with a null string.
    EXPECT_EQ(v->put_AdditionalBrowserArguments(options, nullptr), S_OK);
    // The out pointer is set to a non-null value first so that a getter leaving it untouched would
    // fail the check; only an explicit null write passes.
    text = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(v->get_AdditionalBrowserArguments(options, &text), S_OK);
    EXPECT_EQ(text, nullptr);
    text = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(v->get_Language(options, &text), S_OK);
    EXPECT_EQ(text, nullptr);
    // A null out pointer is refused with E_POINTER instead of being written through.
    EXPECT_EQ(v->get_Language(options, nullptr), E_POINTER);

    // Starts as TRUE so the first get must actively report FALSE, the default, before the put
    // switches it on.
    BOOL sso = TRUE;
    EXPECT_EQ(v->get_AllowSingleSignOnUsingOSPrimaryAccount(options, &sso), S_OK);
    EXPECT_EQ(sso, FALSE);
    EXPECT_EQ(v->put_AllowSingleSignOnUsingOSPrimaryAccount(options, TRUE), S_OK);
    EXPECT_EQ(v->get_AllowSingleSignOnUsingOSPrimaryAccount(options, &sso), S_OK);
    EXPECT_EQ(sso, TRUE);

    void* out = nullptr;
    // QueryInterface for IUnknown returns the same pointer, and each successful query adds a
    // reference.
    EXPECT_EQ(v->QueryInterface(options, wv2_iid_unknown, &out), S_OK);
    EXPECT_EQ(out, options);
    EXPECT_EQ(v->QueryInterface(options, wv2_iid_environment_options, &out), S_OK);
    // A refused query must clear the out pointer and add no reference.
    EXPECT_EQ(v->QueryInterface(options, wv2_iid_webview, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // The count is 3 here: one from creation and one from each successful query above; the refused
    // query added none. So the releases must report 2, 1 and 0, the last freeing the object.
    EXPECT_EQ(v->Release(options), 2u);
    EXPECT_EQ(v->Release(options), 1u);
    EXPECT_EQ(v->Release(options), 0u);
}

TEST(WebUiObjects, HandlerAnswersEveryInterfaceItImplements)
{
    // A handler is built with a page path and no host; one object implements several callback
    // interfaces, all reached from the environment-completed one.
    WV2Handler* handler = wv2_handler_create(nullptr, L"C:\\page\\index.html");
    ASSERT_NE(handler, nullptr);
    EXPECT_STREQ(handler->page_uri, L"C:\\page\\index.html");
    auto* primary = wv2_handler_environment_completed(handler);
    // All seven interface ids the handler answers; any other id must be refused.
    const IID* answered[] = {&wv2_iid_unknown,
                             &wv2_iid_environment_completed_handler,
                             &wv2_iid_controller_completed_handler,
                             &wv2_iid_web_message_received_handler,
                             &wv2_iid_navigation_starting_handler,
                             &wv2_iid_new_window_requested_handler,
                             &wv2_iid_browser_process_exited_handler};
    // Holds the IUnknown pointer from the first iteration so every later interface can be compared
    // against it, checking COM's identity rule.
    void* unknown = nullptr;
    for (const IID* iid : answered) {
        void* out = nullptr;
        ASSERT_EQ(primary->lpVtbl->QueryInterface(primary, *iid, &out), S_OK);
        ASSERT_NE(out, nullptr);
        // Asking any interface for IUnknown gives the same pointer.
        auto* as_unknown = static_cast<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*>(out);
        void* again = nullptr;
        ASSERT_EQ(as_unknown->lpVtbl->QueryInterface(as_unknown, wv2_iid_unknown, &again), S_OK);
        if (!unknown)
            unknown = again;
        EXPECT_EQ(again, unknown);
        // Two releases per iteration: one for the interface query and one for the IUnknown query
        // made from it, so the count goes back to 1 each time.
        as_unknown->lpVtbl->Release(as_unknown);
        as_unknown->lpVtbl->Release(as_unknown);
    }
    // Preset to a non-null value so the refused query must clear it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(primary->lpVtbl->QueryInterface(primary, wv2_iid_controller, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // A null out pointer is refused with E_POINTER without taking a reference.
    EXPECT_EQ(primary->lpVtbl->QueryInterface(primary, wv2_iid_unknown, nullptr), E_POINTER);
    // After all the queries and releases the count is back at its initial 1, showing each
    // successful query added exactly one reference.
    EXPECT_EQ(handler->reference_count, 1);
    // The last release frees the handler, reporting 0.
    EXPECT_EQ(primary->lpVtbl->Release(primary), 0u);
}

TEST_F(WebUi, StartsInTheOrderTheRuntimeExpectsAndCleansUp)
{
    // The temp folder is counted first so that leftovers can be found: one entry more while the
    // editor is open, none after it closes.
    int temp_before = count_temp_entries();
    Editor editor;
    ASSERT_TRUE(editor.open());
    StandInViewState s = editor.state();
    EXPECT_TRUE(s.visible);
    // A FALSE cancel on the last navigation means the host let its own page load in the view.
    EXPECT_EQ(editor.state().last_cancel, FALSE); // the local page loads
    EXPECT_EQ(std::wstring(s.navigated_to), widen(editor.binding.page_folder) + L"\\index.html");
    // Style 0, so GetParent would report no parent; the window tree does.
    EXPECT_EQ(GetAncestor(editor.host->window, GA_PARENT), editor.parent);
    // The content window is visible unless its parent is itself hidden, in which case
    // IsWindowVisible reports false for both.
    EXPECT_TRUE(IsWindowVisible(editor.host->window) || !IsWindowVisible(editor.parent));
    RECT client;
    GetClientRect(editor.host->window, &client);
    // The client area has the 800 by 400 size the host was created with.
    EXPECT_EQ(client.right, 800);
    EXPECT_EQ(client.bottom, 400);

    std::string missing;
    // The calls the host made to the runtime, checked for order: environment options first, then
    // the controller, settings turned off, script and host objects turned on, bounds set, the
    // three event handlers added, and only then navigation and showing the view. Other calls may
    // come in between.
    EXPECT_TRUE(in_order(lines(call_log()),
                         {"CreateCoreWebView2EnvironmentWithOptions (null)",
                          "options.TargetCompatibleBrowserVersion 131.0.2903.40",
                          "options.AdditionalBrowserArguments --allow-file-access-from-files",
                          "options.Language (null)", "environment.CreateCoreWebView2Controller",
                          "controller.get_CoreWebView2", "webview.get_Settings",
                          "settings.put_AreDefaultContextMenusEnabled 0", "settings.put_AreDevToolsEnabled 0",
                          "settings.put_IsStatusBarEnabled 0", "settings.put_IsZoomControlEnabled 0",
                          "settings.put_AreDefaultScriptDialogsEnabled 0",
                          "settings.put_AreBrowserAcceleratorKeysEnabled 0",
                          "settings.put_IsPasswordAutosaveEnabled 0", "settings.put_IsGeneralAutofillEnabled 0",
                          "settings.put_IsPinchZoomEnabled 0", "settings.put_IsSwipeNavigationEnabled 0",
                          "controller.put_AllowExternalDrop 0", "settings.put_IsScriptEnabled 1",
                          "settings.put_AreHostObjectsAllowed 1", "controller.put_Bounds",
                          "webview.add_WebMessageReceived", "webview.add_NavigationStarting",
                          "webview.add_NewWindowRequested", "webview.Navigate", "controller.put_IsVisible 1"},
                         &missing))
        << "missing or out of order: " << missing << "\n" << call_log();
    // The stand_in log marks any call it did not expect with "unexpected"; none may appear.
    EXPECT_EQ(call_log().find("unexpected"), std::string::npos) << call_log();

    // The temporary file is gone; its extension-less twin is the folder.
    std::wstring folder = s.user_data_folder;
    // Compares the first temp_folder().size() + 3 characters, so the folder must sit directly in
    // the temp folder with a name starting "ror".
    EXPECT_EQ(folder.compare(0, temp_folder().size() + 3, temp_folder() + L"ror"), 0) << narrow_utf8(folder);
    EXPECT_TRUE(folder_exists(folder));
    // Exactly one new temp entry: the folder itself, with the file whose name was drawn already
    // removed.
    EXPECT_EQ(count_temp_entries(), temp_before + 1); // only the folder
    EXPECT_EQ(GetFileAttributesW((folder + L".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
    std::string content_class = s.content_class;
    // Both window classes registered for this editor exist while it is open; the dispatch class
    // name is derived as in dispatch_class_of.
    EXPECT_TRUE(class_exists(content_class.c_str()));
    EXPECT_TRUE(class_exists(dispatch_class_of(content_class.c_str()).c_str()));

    editor.close();
    std::string missing_close;
    // On close the host registers for the browser's exit before closing the controller, and
    // removes that registration, matched to the one added, only after the exit has been reported.
    EXPECT_TRUE(in_order(lines(call_log()), {"environment.add_BrowserProcessExited", "controller.Close",
                                             "browser exited", "environment.remove_BrowserProcessExited matched"},
                         &missing_close))
        << missing_close << "\n" << call_log();
    // After close nothing remains: no folder, neither window class, and the temp count is back to
    // where it started.
    EXPECT_FALSE(folder_exists(folder));
    EXPECT_FALSE(class_exists(content_class.c_str()));
    EXPECT_FALSE(class_exists(dispatch_class_of(content_class.c_str()).c_str()));
    EXPECT_EQ(count_temp_entries(), temp_before);
}

// A named way to misconfigure the runtime: configure is applied to a default StandInConfig before
// stand_in is reset with it.
struct RuntimeCase {
    const char* name;
    void (*configure)(StandInConfig*);
};

// One case per point where starting can fail, from the loader call through controller creation,
// settings, handler registration and navigation. The later cases also keep the user data folder in
// use, so cleanup after a failure must wait for the browser before the folder can go.
const RuntimeCase start_failures[] = {
    {"loader call fails", [](StandInConfig* c) { c->create_environment_result = E_ACCESSDENIED; }},
    {"no environment", [](StandInConfig* c) { c->environment_fails = true; }},
    {"success with a null environment", [](StandInConfig* c) { c->environment_null = true; }},
    {"controller creation refused", [](StandInConfig* c) { c->create_controller_fails = true; }},
    {"no controller", [](StandInConfig* c) { c->controller_fails = true; }},
    {"success with a null controller", [](StandInConfig* c) { c->controller_null = true; }},
    {"script enabling gives S_FALSE", [](StandInConfig* c) { c->script_enabled_s_false = true; }},
    {"host objects refused", [](StandInConfig* c) { c->host_objects_fail = true; }},
    {"bounds refused", [](StandInConfig* c) { c->bounds_fail = true; }},
    {"message registration refused", [](StandInConfig* c) { c->add_message_fails = true; }},
    {"navigation fails", [](StandInConfig* c) { c->navigate_fails = true; }},
    {"navigation fails with the folder in use", [](StandInConfig* c) {
         c->navigate_fails = true;
         c->hold_folder = true;
     }},
    // The browser lets go 3 s after the failure, beyond the delete's own
    // retries: only the wait for its exit finds the folder free.
    {"navigation fails, the browser holds the folder 3 s more", [](StandInConfig* c) {
         c->navigate_fails = true;
         c->hold_folder = true;
         c->exit_late = true;
     }},
    {"controller creation refused, the browser holds the folder 3 s more", [](StandInConfig* c) {
         c->create_controller_fails = true;
         c->hold_folder = true;
         c->exit_late = true;
     }},
};

// For every start failure: open returns false, no host is handed out, both window classes are
// unregistered, the temp folder is as before, no extra thread survives and every runtime object is
// released.
TEST_F(WebUi, EveryStartFailureReturnsNullAndLeavesNothing)
{
    int temp_before = count_temp_entries();
    // Wine may start a helper thread of its own during the first case: the
    // count after it is the baseline, and no later case may add to it.
    int threads_before = -1;
    // Each case resets stand_in with its own configuration; SCOPED_TRACE names the case in any
    // failure message.
    for (const RuntimeCase& failure : start_failures) {
        SCOPED_TRACE(failure.name);
        StandInConfig config = StandInConfig();
        failure.configure(&config);
        stand_in->reset(&config);
        Editor editor;
        EXPECT_FALSE(editor.open());
        EXPECT_EQ(editor.host, nullptr);
        char content_class[32];
        // The content class is read from stand_in, since the failed open returns no host to ask.
        stand_in->last_content_class(content_class, sizeof content_class);
        // The class name must start with 'c' for dispatch_class_of to derive the dispatch class
        // from it.
        ASSERT_EQ(content_class[0], 'c');
        EXPECT_FALSE(class_exists(content_class));
        EXPECT_FALSE(class_exists(dispatch_class_of(content_class).c_str()));
        // Even the cases where the browser holds the folder must leave no temp entry once open
        // returns.
        EXPECT_EQ(count_temp_entries(), temp_before);
        // The baseline is taken after the first case, so a thread the system started once during
        // it does not count as leaked.
        if (threads_before < 0)
            threads_before = count_threads();
        // Threads may take a moment to end after a failure, so the count is polled for up to 2000
        // ms.
        EXPECT_TRUE(pump_until([&] { return count_threads() == threads_before; }, 2000))
            << count_threads() << " threads, " << threads_before << " before";
        EXPECT_TRUE(pump_until([] { return stand_in->live_objects() == 0; }, 2000))
            << stand_in->live_objects() << "\n" << call_log();
    }
    // A later start succeeds.
    stand_in->reset(nullptr);
    Editor editor;
    EXPECT_TRUE(editor.open());
}

// A loader folder that does not exist, one whose loader lacks its entry point, and a page folder
// path that is not valid UTF-8 (bytes 0xFF and 0xFE cannot occur in UTF-8) must each make
// web_ui_create return nullptr.
TEST_F(WebUi, MissingLoaderOrEntryOrBadFolderTextFails)
{
    const char* const bad_loaders[] = {"\\no-such-folder", "\\loader-without-entry"};
    for (const char* folder : bad_loaders) {
        TestBinding binding;
        binding.loader_folder = test_folder() + folder;
        WebUiCallbacks callbacks = test_callbacks(&binding);
        // Each binding is built straight into web_ui_create here, so only the return value is
        // checked; the fixture's teardown confirms nothing was left open.
        EXPECT_EQ(web_ui_create(false, nullptr, &callbacks, nullptr, 800, 400, 6), nullptr) << folder;
    }
    TestBinding binding;
    binding.page_folder = "C:\\bad\xff\xfe";
    WebUiCallbacks callbacks = test_callbacks(&binding);
    EXPECT_EQ(web_ui_create(false, nullptr, &callbacks, nullptr, 800, 400, 6), nullptr);
    // The bad page folder is rejected before the runtime is asked for an environment.
    EXPECT_EQ(call_log().find("CreateCoreWebView2EnvironmentWithOptions"), std::string::npos);
}

// A runtime that never calls back must not block the start forever: with the wait cut to 300 ms,
// open gives up well within 5 s and leaves no temp entry or extra thread.
TEST_F(WebUi, GivesUpOnARuntimeThatNeverAnswers)
{
    StandInConfig config = StandInConfig();
    config.never_answer = true;
    stand_in->reset(&config);
    int temp_before = count_temp_entries();
    int threads_before = count_threads();
    // web_ui_start_timeout_ms is process-wide, so it is saved and restored around this one open.
    DWORD saved = web_ui_start_timeout_ms;
    web_ui_start_timeout_ms = 300;
    Editor editor;
    DWORD start = GetTickCount();
    EXPECT_FALSE(editor.open());
    EXPECT_LT(GetTickCount() - start, 5000u);
    web_ui_start_timeout_ms = saved;
    EXPECT_EQ(count_temp_entries(), temp_before);
    EXPECT_TRUE(pump_until([&] { return count_threads() == threads_before; }, 2000));
    // Resetting stand_in drops the handler it was holding without calling it, so the fixture's
    // live-object count can reach zero.
    stand_in->reset(nullptr); // lets go of the unanswered handler
    Editor later;
    EXPECT_TRUE(later.open());
}

// The editor's UI thread stays inside the runtime's loader call past the 300 ms timeout, inside
// the module built from web_ui_module.cpp; creation returns nullptr but the module must stay
// loaded until that thread has returned.
TEST_F(WebUi, ARuntimeStuckInTheLoaderCallKeepsTheModuleLoaded)
{
    StandInConfig config = StandInConfig();
    config.hang_in_loader_call = true;
    stand_in->reset(&config);
    int temp_before = count_temp_entries();
    int threads_before = count_threads();
    // The host is loaded as its own DLL so the test can check whether a FreeLibrary call really
    // unmaps the code the UI thread will return into.
    std::wstring path = test_folder_wide() + L"\\web-ui-module.dll";
    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr);
    typedef WebUiHost* (*CreateFn)(const WebUiCallbacks*, DWORD);
    CreateFn create =
        reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(module, "web_ui_module_create")));
    ASSERT_NE(create, nullptr);
    TestBinding binding;
    WebUiCallbacks callbacks = test_callbacks(&binding);
    // web_ui_module_create sets both the start timeout and the thread-end timeout to 300 ms, so
    // creation gives up quickly while the thread is still stuck.
    EXPECT_EQ(create(&callbacks, 300), nullptr);
    EXPECT_EQ(count_temp_entries(), temp_before);
    // The editor's thread is still inside the runtime and will return into
    // the module: unloading it must not take the code away.
    FreeLibrary(module);
    // The module still resolving by path to the same handle shows that something else, here the
    // stuck UI thread, still holds a reference to it.
    HMODULE still = GetModuleHandleW(path.c_str());
    EXPECT_EQ(still, module);
    if (still) {
        // Only now is it safe to let the thread return and end.
        stand_in->let_go();
        // Once released the thread ends and the thread count returns to its baseline; 5000 ms
        // allows for it to finish its cleanup.
        EXPECT_TRUE(pump_until([&] { return count_threads() == threads_before; }, 5000));
    }
    EXPECT_EQ(count_temp_entries(), temp_before);
}

// A runtime without the three newer interfaces still gives a working editor: the settings that
// need them are skipped instead of failing the start, and the folder is still deleted on close
// even though it is held.
TEST_F(WebUi, StartsWithoutTheOptionalInterfaces)
{
    StandInConfig config = StandInConfig();
    config.lacks_settings6 = true;
    config.lacks_controller4 = true;
    config.lacks_environment5 = true;
    config.hold_folder = true;
    stand_in->reset(&config);
    Editor editor;
    ASSERT_TRUE(editor.open());
    std::string log = call_log();
    // Without those interfaces the swipe-navigation and external-drop calls never appear, while
    // pinch zoom is still set.
    EXPECT_EQ(log.find("put_IsSwipeNavigationEnabled"), std::string::npos);
    EXPECT_EQ(log.find("put_AllowExternalDrop"), std::string::npos);
    EXPECT_NE(log.find("put_IsPinchZoomEnabled"), std::string::npos);
    std::wstring folder = editor.state().user_data_folder;
    editor.close();
    EXPECT_FALSE(folder_exists(folder));
}

// Three ways the browser lets go of the user data folder late; in each the folder must be gone
// once close returns.
TEST_F(WebUi, TheFolderIsDeletedOnceTheBrowserLetsGo)
{
    const RuntimeCase cases[] = {
        {"released a while after Close, unannounced", [](StandInConfig* c) {
             c->lacks_environment5 = true;
             c->hold_folder = true;
             c->folder_released_late = true;
         }},
        {"exit never reported", [](StandInConfig* c) {
             c->hold_folder = true;
             c->never_reports_exit = true;
         }},
        // Beyond the delete's own retries: only the wait for the exit
        // finds the folder free.
        {"exit reported 3 s after Close", [](StandInConfig* c) {
             c->hold_folder = true;
             c->exit_late = true;
         }},
    };
    // Each case starts a fresh editor with its own configuration; the in-use file shows the
    // browser really holds the folder before close.
    for (const RuntimeCase& settings : cases) {
        SCOPED_TRACE(settings.name);
        StandInConfig config = StandInConfig();
        settings.configure(&config);
        stand_in->reset(&config);
        Editor editor;
        ASSERT_TRUE(editor.open());
        std::wstring folder = editor.state().user_data_folder;
        // hold_folder makes stand_in keep a file named "in-use" inside the folder while the
        // browser runs.
        EXPECT_NE(GetFileAttributesW((folder + L"\\in-use").c_str()), INVALID_FILE_ATTRIBUTES);
        editor.close();
        EXPECT_FALSE(folder_exists(folder));
    }
}

// The close returns once the window and the control are gone, before the
// browser has let go of the folder; the editor's thread deletes it later,
// holding the module that has its code until then, and no longer.
TEST_F(WebUi, TheCloseDoesNotWaitForTheBrowser)
{
    // The browser keeps the folder and holds back its exit until let_go, so the test can observe
    // the state between the close returning and the browser letting go.
    StandInConfig config = StandInConfig();
    config.hold_folder = true;
    config.exit_held = true;
    stand_in->reset(&config);
    std::wstring path = test_folder_wide() + L"\\web-ui-module.dll";
    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr);
    typedef WebUiHost* (*CreateFn)(const WebUiCallbacks*, DWORD);
    typedef void (*DestroyFn)(WebUiHost*);
    CreateFn create =
        reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(module, "web_ui_module_create")));
    DestroyFn destroy =
        reinterpret_cast<DestroyFn>(reinterpret_cast<void*>(GetProcAddress(module, "web_ui_module_destroy")));
    ASSERT_TRUE(create && destroy);
    TestBinding binding;
    WebUiCallbacks callbacks = test_callbacks(&binding);
    // A 30000 ms timeout leaves ample time for the start; it also bounds the wait for the UI
    // thread to end.
    WebUiHost* host = create(&callbacks, 30000);
    ASSERT_NE(host, nullptr);
    // The content window handle is kept to look up the view's state after the host itself is
    // destroyed.
    HWND content = host->window;
    StandInViewState s;
    ASSERT_TRUE(stand_in->view_state(content, &s));
    std::wstring folder = s.user_data_folder;
    // The UI thread's handle is taken before destroy, since the host it comes from is gone
    // afterwards.
    HANDLE ui_thread = ui_thread_of(host);

    // destroy returns with the window gone and the controller closed, but without the browser
    // having exited, so the folder is still there.
    destroy(host);
    EXPECT_FALSE(IsWindow(content));
    stand_in->view_state(content, &s);
    EXPECT_TRUE(s.closed);
    std::string log = call_log();
    EXPECT_NE(log.find("controller.Close"), std::string::npos) << log;
    EXPECT_EQ(log.find("browser exited"), std::string::npos) << log;
    EXPECT_TRUE(folder_exists(folder));
    // The binding's module is let go while the editor's thread still runs.
    FreeLibrary(module);
    EXPECT_EQ(GetModuleHandleW(path.c_str()), module);

    // Releasing the browser's exit lets the UI thread delete the folder, drop its hold on the
    // module and end.
    stand_in->let_go();
    EXPECT_TRUE(finished(ui_thread));
    std::string missing;
    EXPECT_TRUE(in_order(lines(call_log()), {"controller.Close", "browser exited"}, &missing)) << missing;
    EXPECT_FALSE(folder_exists(folder));
    // Once the thread has finished, the module is no longer loaded, so the thread's reference was
    // the last one and no other was kept.
    EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
}

// Folders named as an editor's: one whose lock file nobody holds (the
// process of its editor died), one whose lock is held (its editor lives
// in another process), one without a lock file (not known to be an
// editor's, or one starting). Only the first is deleted, by whichever
// editor ends next, and with it the file of its name.
TEST_F(WebUi, FoldersOfEditorsThatDiedAreDeletedOnceUnused)
{
    // One folder to plant: its name, whether it gets a lock file, whether that file stays open,
    // whether the editor must delete it, and the open handle when held.
    struct Left {
        const wchar_t* name;
        bool lock_file;
        bool held;
        bool deleted;
        HANDLE lock;
    } left[] = {
        {L"rorfff1", true, false, true, nullptr},
        {L"rorfff2", true, true, false, nullptr},
        {L"rorfff3", false, false, false, nullptr},
    };
    // Each folder gets a data file, a neighbouring ".tmp" file of its name as the host's drawn
    // temp file would leave, and, when asked for, the lock file named web_ui_folder_lock_name.
    for (Left& l : left) {
        std::wstring folder = temp_folder() + l.name;
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << narrow_utf8(folder);
        HANDLE data = CreateFileW((folder + L"\\data").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        CloseHandle(data);
        HANDLE name_file = CreateFileW((folder + L".tmp").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        CloseHandle(name_file);
        if (l.lock_file) {
            // Opened with share mode 0, so while this handle is open no other open of the file can
            // succeed, which is what marks the folder's editor as alive.
            l.lock = CreateFileW((folder + L"\\" + web_ui_folder_lock_name).c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, 0, nullptr);
            ASSERT_NE(l.lock, INVALID_HANDLE_VALUE);
            // An unheld lock file is closed right away, as one whose process has died.
            if (!l.held)
                CloseHandle(l.lock);
        }
    }
    {
        // The block makes the editor open and then close at its end; the cleanup of other editors'
        // folders must have happened by then.
        Editor editor;
        ASSERT_TRUE(editor.open());
    }
    for (Left& l : left) {
        std::wstring folder = temp_folder() + l.name;
        EXPECT_EQ(folder_exists(folder), !l.deleted) << narrow_utf8(folder);
        // The ".tmp" file goes with the folder it names: absent exactly for the deleted folder and
        // still present for the other two.
        EXPECT_EQ(GetFileAttributesW((folder + L".tmp").c_str()) == INVALID_FILE_ATTRIBUTES, l.deleted);
        if (l.held)
            CloseHandle(l.lock);
        // delete_tree and DeleteFileW clear what remains so later tests see the temp folder as it
        // was.
        delete_tree(folder);
        DeleteFileW((folder + L".tmp").c_str());
    }
}

// A folder whose browser still holds a file: the delete gets only part of
// it, whichever files come first. What is left keeps its lock file, held by
// nobody, so the next editor to end, once the file is free, deletes it.
TEST_F(WebUi, AFolderLeftPartlyDeletedIsDeletedLater)
{
    // A folder in the temp folder whose name starts "ror", with a lock file nobody holds, but with
    // one file still open, so the first delete can remove only part of it.
    std::wstring folder = temp_folder() + L"rorfff5";
    std::wstring lock = folder + L"\\" + web_ui_folder_lock_name;
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    // Files on either side of the lock file in any listing order.
    const wchar_t* files[] = {L"\\a", L"\\EBWebView", L"\\z"};
    for (const wchar_t* f : files)
        CloseHandle(CreateFileW((folder + f).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    CloseHandle(CreateFileW(lock.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    // Opened with share mode 0, so this file cannot be deleted while the handle is open, and so
    // the folder cannot be removed either.
    HANDLE in_use = CreateFileW((folder + L"\\EBWebView").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    ASSERT_NE(in_use, INVALID_HANDLE_VALUE);
    {
        Editor editor;
        ASSERT_TRUE(editor.open());
    }
    // The first editor's close left the folder in place because one file could not be deleted.
    EXPECT_TRUE(folder_exists(folder));
    // A share-mode-0 open only succeeds if the lock file still exists and no one holds it, which
    // is what lets a later editor treat the folder as abandoned.
    HANDLE mark = CreateFileW(lock.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(mark, INVALID_HANDLE_VALUE) << "the lock file is gone or held";
    CloseHandle(mark);
    // Once this handle closes the held file is free, so the next editor to end can delete the
    // whole folder.
    CloseHandle(in_use);
    {
        Editor editor;
        ASSERT_TRUE(editor.open());
    }
    EXPECT_FALSE(folder_exists(folder));
    delete_tree(folder);
}

// Draws names as the system does, but another editor's folder turns up
// under the first name drawn.
int draws;
// The path the first draw produced, minus its extension, where a folder is planted.
std::wstring first_drawn;
// Has the signature of GetTempFileNameW and calls it, so it can be put in
// web_ui_get_temp_file_name. On the first successful draw only, it strips the last four
// characters, the ".tmp" extension, and creates a folder under that name, so the host finds an
// unrelated folder already beside its freshly drawn file, for instance a file "ror1a2b.tmp" beside
// a folder "ror1a2b".
UINT WINAPI draw_meeting_a_folder(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR path)
{
    UINT result = GetTempFileNameW(folder, prefix, unique, path);
    // draws counts every successful draw; the post-increment is 0 only the first time, so only one
    // folder is planted.
    if (result != 0 && draws++ == 0) {
        first_drawn = path;
        first_drawn.resize(first_drawn.size() - 4);
        CreateDirectoryW(first_drawn.c_str(), nullptr);
    }
    return result;
}

// The host never reuses a folder it did not create: a planted folder under the first drawn name is
// skipped, and folders planted under the next names the system would draw are skipped too.
TEST_F(WebUi, AFolderLeftByAnotherEditorIsNeverTaken)
{
    // A draw that meets another editor's folder is drawn again.
    {
        int temp_before = count_temp_entries();
        draws = 0;
        // The hook is swapped in only for this open and restored before any assertion can stop the
        // test.
        web_ui_get_temp_file_name = draw_meeting_a_folder;
        Editor editor;
        bool opened = editor.open();
        web_ui_get_temp_file_name = GetTempFileNameW;
        ASSERT_TRUE(opened);
        // At least two draws: the first was rejected because of the planted folder.
        EXPECT_GE(draws, 2);
        EXPECT_NE(std::wstring(editor.state().user_data_folder), first_drawn);
        editor.close();
        EXPECT_TRUE(folder_exists(first_drawn));
        // The name's file is gone; the other editor's folder is all that is left.
        EXPECT_EQ(count_temp_entries(), temp_before + 1);
        RemoveDirectoryW(first_drawn.c_str());
    }

    // Learn the next temporary names, then leave folders under them.
    wchar_t probe[MAX_PATH];
    // With unique 0, GetTempFileNameW creates a file under the next free name; it is deleted at
    // once, as only the name is wanted.
    ASSERT_NE(GetTempFileNameW(temp_folder().c_str(), L"rora", 0, probe), 0u);
    DeleteFileW(probe);
    std::wstring base = probe;
    // Strips ".tmp" to leave the path ending in the prefix and the hex number.
    base = base.substr(0, base.size() - 4);
    // digits is the index just after the last character that is not a hex digit. The 'a' ending
    // the "rora" prefix is itself a hex digit, so for "rora1b2c" the run starts at that 'a' and
    // number is 0xa1b2c.
    size_t digits = base.find_last_not_of(L"0123456789abcdefABCDEF") + 1;
    unsigned number = wcstoul(base.c_str() + digits, nullptr, 16);
    std::vector<std::wstring> left;
    for (unsigned i = 1; i <= 12; i++) {
        wchar_t name[MAX_PATH];
        // Masking with 0xffff keeps the low four hex digits and the prefix before the run is kept,
        // so "rora1b2c" gives "ror1b2d" for i = 1: names starting "ror", like the host's own
        // folders.
        swprintf(name, MAX_PATH, L"%ls%x", base.substr(0, digits).c_str(), (number + i) & 0xffff);
        // Only folders this loop created are recorded, so an existing entry is neither checked nor
        // removed below.
        if (CreateDirectoryW(name, nullptr))
            left.push_back(name);
    }
    int temp_before = count_temp_entries();
    {
        Editor editor;
        ASSERT_TRUE(editor.open());
        std::wstring folder = editor.state().user_data_folder;
        for (const std::wstring& other : left)
            EXPECT_NE(folder, other);
    }
    for (const std::wstring& other : left) {
        EXPECT_TRUE(folder_exists(other));
        RemoveDirectoryW(other.c_str());
    }
    // temp_before included the planted folders; removing them leaves the count that many lower,
    // which shows the editor left nothing of its own.
    EXPECT_EQ(count_temp_entries(), temp_before - static_cast<int>(left.size()));
}

// Messages of someone else's with the numbers of ours, posted to the
// content window while the editor starts: none is taken for the runtime's
// answer, failed or ready.
TEST_F(WebUi, ForeignMessagesWithOurNumbersDoNotEndTheStart)
{
    // Just before the controller is asked for, seven messages numbered WM_APP to WM_APP + 6 with
    // zero parameters are posted to the content window; none may end the start, as success or as
    // failure.
    StandInConfig config = StandInConfig();
    config.before_controller = [](HWND content_window) {
        for (UINT message = WM_APP; message <= WM_APP + 6; message++)
            PostMessageW(content_window, message, 0, 0);
    };
    stand_in->reset(&config);
    Editor editor;
    ASSERT_TRUE(editor.open());
    // A parameter set after the start still reaches the page, showing the host finished its start
    // instead of stopping at a foreign message.
    web_ui_set_parameter(editor.host, 0, 1.0f);
    ASSERT_FALSE(editor.posted().empty());
    // "3f800000" is the bit pattern of the 1.0f just set, and the index is printed as eight hex
    // digits.
    EXPECT_EQ(editor.posted().back(), L"s 00000000 3f800000");
}

// Opening with false gives a top-level window owned by the desktop instead of a child of a parent
// window.
TEST_F(WebUi, StandaloneEditorClosedByTheUser)
{
    Editor editor;
    ASSERT_TRUE(editor.open(false));
    HWND window = editor.host->window;
    EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow());
    EXPECT_TRUE(IsWindowVisible(window));
    // All the WS_OVERLAPPEDWINDOW bits are set: caption, system menu, sizing frame and minimize
    // and maximize boxes.
    EXPECT_EQ(GetWindowLongW(window, GWL_STYLE) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
    RECT r;
    GetWindowRect(window, &r);
    // The whole window rectangle, frame included, sits at 0, 0 and measures 800 by 400.
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right - r.left, 800);
    EXPECT_EQ(r.bottom - r.top, 400);
    std::wstring folder = editor.state().user_data_folder;

    // Closing from the window itself, as a user would, ends the editor: the folder is deleted and
    // the window destroyed before the host is closed by its owner.
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(pump_until([&] { return !folder_exists(folder); }));
    EXPECT_FALSE(IsWindow(window));
    // The controller was closed while its window still existed.
    EXPECT_TRUE(editor.state().closed_while_window_existed);
    // The binding still closes its editor; that must return and release
    // the creator's side too.
    web_ui_set_parameter(editor.host, 0, 1.0f); // the window is gone: nothing to wait for
    // The dispatch window and its class name are read before close, since the record may not
    // outlive it.
    std::string dispatch_class = editor.record()->dispatch_class_name;
    HWND dispatch = editor.record()->dispatch_window;
    editor.close();
    // The owner's close still tears down the dispatch window and unregisters its class after the
    // user already closed the editor.
    EXPECT_FALSE(IsWindow(dispatch));
    EXPECT_FALSE(class_exists(dispatch_class.c_str()));
}

// Destroying the parent takes the content window with it even though they belong to different
// threads; the controller must be closed before the window goes, and the later close must still
// delete the folder.
TEST_F(WebUi, HostDestroysItsWindowFirst)
{
    Editor editor;
    ASSERT_TRUE(editor.open());
    std::wstring folder = editor.state().user_data_folder;
    HWND content = editor.host->window;
    DestroyWindow(editor.parent);
    // The parent is cleared so the Editor no longer refers to a destroyed window.
    editor.parent = nullptr;
    // A child of another thread goes with its parent, shortly after.
    EXPECT_TRUE(pump_until([&] { return !IsWindow(content); }));
    EXPECT_TRUE(editor.state().closed);
    EXPECT_TRUE(editor.state().closed_while_window_existed);
    editor.close();
    EXPECT_FALSE(folder_exists(folder));
}

TEST_F(WebUi, TwoEditorsAreIndependent)
{
    // Two editors open side by side get distinct content classes, folders and dispatch windows.
    Editor first, second;
    ASSERT_TRUE(first.open());
    ASSERT_TRUE(second.open());
    StandInViewState a = first.state(), b = second.state();
    EXPECT_STRNE(a.content_class, b.content_class);
    EXPECT_NE(std::wstring(a.user_data_folder), std::wstring(b.user_data_folder));
    EXPECT_NE(first.record()->dispatch_window, second.record()->dispatch_window);

    // Closing the first removes only its own folder; the second's folder and class stay.
    first.close();
    EXPECT_FALSE(folder_exists(a.user_data_folder));
    EXPECT_TRUE(folder_exists(b.user_data_folder));
    EXPECT_TRUE(class_exists(b.content_class));
    // "42480000" carries 50.0f, which the binding receives as one edit.
    ASSERT_TRUE(second.page_says(L"s 3 42480000"));
    ASSERT_EQ(second.binding.edits.size(), 1u);
    EXPECT_EQ(second.binding.edits[0].value, 50.0f);
    web_ui_set_parameter(second.host, 3, 25.0f);
    // 25.0f goes out as "41c80000", with the index widened to eight hex digits.
    EXPECT_EQ(second.posted().back(), L"s 00000003 41c80000");
}

TEST_F(WebUi, FocusGoesOnToTheControl)
{
    Editor editor;
    ASSERT_TRUE(editor.open());
    // Focus given to the host window is passed on to the controller with a MoveFocus call whose
    // argument is 0.
    SetFocus(editor.host->window);
    EXPECT_TRUE(pump_until([] { return call_log().find("controller.MoveFocus 0") != std::string::npos; }, 2000))
        << call_log();
}

TEST_F(WebUi, ResizingTheContentWindowUpdatesTheBounds)
{
    Editor editor;
    ASSERT_TRUE(editor.open());
    // Three sizes, including the smallest, 1 by 1; each resize must update the controller bounds
    // to the new client size.
    const SIZE sizes[] = {{640, 300}, {1024, 512}, {1, 1}};
    for (SIZE size : sizes) {
        SetWindowPos(editor.host->window, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
        RECT client;
        GetClientRect(editor.host->window, &client);
        // Only the bounds' width and height are compared; their offset is not checked.
        RECT bounds = editor.state().bounds;
        EXPECT_EQ(bounds.right - bounds.left, client.right);
        EXPECT_EQ(bounds.bottom - bounds.top, client.bottom);
        EXPECT_EQ(client.right, size.cx);
    }
}

TEST_F(WebUi, ValueRoundTripAndGetAll)
{
    Editor editor;
    ASSERT_TRUE(editor.open());
    // "s" sets a parameter: index 0 to the float whose bits are 3f800000, i.e. 1.0f. It reaches
    // the binding as one edit on the expected thread and is stored in the record's
    // parameter_values.
    ASSERT_TRUE(editor.page_says(L"s 0 3f800000"));
    ASSERT_EQ(editor.binding.edits.size(), 1u);
    EXPECT_EQ(editor.binding.edits[0].kind, 's');
    EXPECT_EQ(editor.binding.edits[0].index, 0u);
    EXPECT_EQ(editor.binding.edits[0].value, 1.0f);
    EXPECT_FALSE(editor.binding.wrong_thread);
    EXPECT_EQ(editor.record()->parameter_values[0], 1.0f);

    // Each set posts to the page even when the value equals the one already stored; -2.5f is
    // posted as "c0200000".
    web_ui_set_parameter(editor.host, 0, 1.0f);
    web_ui_set_parameter(editor.host, 5, -2.5f);
    std::vector<std::wstring> posted = editor.posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0], L"s 00000000 3f800000");
    EXPECT_EQ(posted[1], L"s 00000005 c0200000");

    // "b" and "e" are passed to the binding as edits of their own, and "g" asks for every value:
    // six posts, in index order, after the two above.
    ASSERT_TRUE(editor.page_says(L"b 2 3f000000"));
    ASSERT_TRUE(editor.page_says(L"e 2 3f000000"));
    ASSERT_TRUE(editor.page_says(L"g"));
    posted = editor.posted();
    ASSERT_EQ(posted.size(), 8u);
    // Index 2 shows 3f000000, the value the "b" and "e" messages carried, so those messages also
    // update the stored value.
    const wchar_t* const all[] = {L"s 00000000 3f800000", L"s 00000001 00000000", L"s 00000002 3f000000",
                                  L"s 00000003 00000000", L"s 00000004 00000000", L"s 00000005 c0200000"};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(posted[2 + i], all[i]) << i;
    ASSERT_EQ(editor.binding.edits.size(), 3u);
    EXPECT_EQ(editor.binding.edits[1].kind, 'b');
    EXPECT_EQ(editor.binding.edits[2].kind, 'e');
}

TEST_F(WebUi, MalformedPageMessagesAreIgnored)
{
    Editor editor;
    ASSERT_TRUE(editor.open());
    // Messages that must be dropped without effect: missing or extra fields, non-hex digits,
    // indexes out of range (six parameters make 6 too big), unknown or upper-case kinds, empty
    // text, and fields over 32 bits, which must not be cut down to a value in range.
    const wchar_t* const ignored[] = {L"s",         L"s ",         L"s 1",      L"s x 3f800000", L"s 6 3f800000",
                                      L"b 100 0",   L"e ffffffff 0", L"q 0 3f800000", L"",         L"m",
                                      L"S 0 3f800000", L"s zz",
                                      // fields beyond 32 bits must not wrap into range
                                      L"s 100000000 3f800000", L"s 0 13f800000", L"b 1 -1"};
    for (const wchar_t* text : ignored) {
        ASSERT_TRUE(editor.page_says(text)) << narrow_utf8(text);
        // A dropped message still ends the page event with S_OK.
        EXPECT_EQ(editor.state().last_event_result, S_OK) << narrow_utf8(text);
    }
    EXPECT_TRUE(editor.binding.edits.empty());
    EXPECT_TRUE(editor.binding.messages.empty());
    EXPECT_TRUE(editor.posted().empty());
    // No value changed: all six stored parameters are still 0.
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(editor.record()->parameter_values[i], 0.0f);

    // Not a string: refused, nothing dispatched.
    ASSERT_TRUE(editor.page_says(L"s 0 3f800000", false));
    EXPECT_EQ(editor.state().last_event_result, E_INVALIDARG);
    EXPECT_TRUE(editor.binding.edits.empty());
    // Not valid UTF-16 (a lone surrogate): refused.
    ASSERT_TRUE(editor.page_says(L"m \xD800"));
    EXPECT_LT(editor.state().last_event_result, 0);
    EXPECT_TRUE(editor.binding.messages.empty());
}

TEST_F(WebUi, TextMessagesShortAndLong)
{
    Editor editor;
    ASSERT_TRUE(editor.open());
    // "m" carries text for the binding, which receives it without its "m " prefix, converted to
    // UTF-8: é becomes the two bytes C3 A9.
    ASSERT_TRUE(editor.page_says(L"m nuvroV1 hello \x00e9"));
    std::wstring long_text = L"m ";
    // 1500 characters cycling through the alphabet, beyond the short-message buffer.
    for (int i = 0; i < 1500; i++)
        long_text += static_cast<wchar_t>(L'a' + i % 26);
    ASSERT_TRUE(editor.page_says(long_text.c_str()));
    // 1023 characters fill the 1024-byte buffer with the NUL; one more
    // takes the heap.
    std::wstring fits = L"m " + std::wstring(1021, L'x');
    std::wstring beyond = L"m " + std::wstring(1022, L'y');
    ASSERT_TRUE(editor.page_says(fits.c_str()));
    ASSERT_TRUE(editor.page_says(beyond.c_str()));
    // All four texts arrive in order, with the short, boundary and long cases each converted
    // correctly.
    ASSERT_EQ(editor.binding.messages.size(), 4u);
    EXPECT_EQ(editor.binding.messages[0], "nuvroV1 hello \xc3\xa9");
    EXPECT_EQ(editor.binding.messages[1], narrow_utf8(long_text.substr(2)));
    EXPECT_EQ(editor.binding.messages[2], std::string(1021, 'x'));
    EXPECT_EQ(editor.binding.messages[3], std::string(1022, 'y'));

    // Replies from the creator thread and from the UI thread's handler.
    web_ui_send_message(editor.host, "nuvroV1 reply \xc3\xa9");
    // Text that is not valid UTF-8 is not sent, so only the first reply is posted.
    web_ui_send_message(editor.host, "bad \xff");
    std::vector<std::wstring> posted = editor.posted();
    ASSERT_EQ(posted.size(), 1u);
    // Replies go to the page with the "m " prefix and UTF-8 converted back to UTF-16.
    EXPECT_EQ(posted[0], L"m nuvroV1 reply \x00e9");
}

TEST_F(WebUi, TextMessageWithoutHandlerIsIgnored)
{
    Editor editor;
    // The second argument false leaves the record without a message handler.
    ASSERT_TRUE(editor.open(true, false));
    ASSERT_TRUE(editor.page_says(L"m nuvroV1 hello"));
    // Without a handler the text is dropped and the event still succeeds.
    EXPECT_EQ(editor.state().last_event_result, S_OK);
    EXPECT_TRUE(editor.binding.messages.empty());
}

TEST_F(WebUi, AHandlerReplyGoesStraightToThePage)
{
    Editor editor;
    ASSERT_TRUE(editor.open(true, false));
    // A handler installed after open that answers from inside the page event by sending a text
    // message and setting a parameter.
    editor.record()->message_handler = [](WebUiHost* host, const char* text) {
        std::string reply = std::string("echo ") + text;
        web_ui_send_message(host, reply.c_str());
        web_ui_set_parameter(host, 4, 0.25f);
    };
    ASSERT_TRUE(editor.page_says(L"m ping"));
    // Both went out on the UI thread before the page event ended.
    ASSERT_EQ(editor.posted().size(), 2u);
    EXPECT_EQ(editor.posted()[0], L"m echo ping");
    EXPECT_EQ(editor.posted()[1], L"s 00000004 3e800000");
    // posted_at_last_event is the number of posts when the page event ended; 2 shows both went out
    // before the event returned.
    EXPECT_EQ(editor.state().posted_at_last_event, 2u);
    // A set made inside the handler still updates the record's stored value.
    EXPECT_EQ(editor.record()->parameter_values[4], 0.25f);
}

// ---- Navigation policy and the external opener ----------------------------------------

class WebUiOpener : public WebUi {
protected:
    // The system rundll32 path, the copy kept of the original, and the log the recorder writes
    // each opened address to.
    std::wstring system_opener, saved_opener, log_path;

    // Swaps the system folder's rundll32.exe for a recorder that logs its command line, so every
    // external open can be checked without starting a browser.
    void SetUp() override
    {
        WebUi::SetUp();
        wchar_t system[MAX_PATH];
        GetSystemDirectoryW(system, MAX_PATH);
        system_opener = std::wstring(system) + L"\\rundll32.exe";
        saved_opener = std::wstring(system) + L"\\rundll32.exe.brolt-saved";
        // The original is copied only if no saved copy exists, so a run that ended before TearDown
        // cannot have the recorder saved over the real file.
        if (GetFileAttributesW(saved_opener.c_str()) == INVALID_FILE_ATTRIBUTES) {
            ASSERT_TRUE(CopyFileW(system_opener.c_str(), saved_opener.c_str(), TRUE));
        }
        ASSERT_TRUE(CopyFileW((test_folder_wide() + L"\\opener-recorder.exe").c_str(), system_opener.c_str(), FALSE));
        // Wine would otherwise run its own opener in place of the file.
        HKEY key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\DllOverrides", 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // 14 bytes is "native" as UTF-16 with its terminating NUL: seven characters of two bytes.
        RegSetValueExW(key, L"rundll32.exe", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"native"), 14);
        RegCloseKey(key);
        log_path = temp_folder() + L"opener.log";
        DeleteFileW(log_path.c_str());
        // The recorder finds its log through this environment variable, which the processes the
        // host starts inherit.
        SetEnvironmentVariableW(L"BROLT_TEST_OPENER_LOG", log_path.c_str());
    }

    // Undoes SetUp in reverse: removes the decoy, clears the hold variable, puts the original
    // rundll32 back and removes the override, then runs the base teardown.
    void TearDown() override
    {
        DeleteFileW(decoy().c_str());
        SetEnvironmentVariableW(L"BROLT_TEST_OPENER_HOLD", nullptr);
        CopyFileW(saved_opener.c_str(), system_opener.c_str(), FALSE);
        HKEY key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\DllOverrides", 0, KEY_SET_VALUE, &key) ==
            ERROR_SUCCESS) {
            RegDeleteValueW(key, L"rundll32.exe");
            RegCloseKey(key);
        }
        DeleteFileW(log_path.c_str());
        WebUi::TearDown();
    }

    // An opener next to the test program, where a search-path start would
    // find it before the system folder.
    static std::wstring decoy() { return test_folder_wide() + L"\\rundll32.exe"; }

    // Reads the recorder's log as UTF-16 lines; shared opening lets it be read while a recorder
    // may still write.
    std::vector<std::wstring> opened()
    {
        std::vector<std::wstring> out;
        HANDLE file = CreateFileW(log_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return out;
        // Reads up to 32768 UTF-16 characters, 65536 bytes, in one call and cuts the buffer to
        // what was read.
        std::wstring text(32768, L'\0');
        DWORD got = 0;
        ReadFile(file, &text[0], static_cast<DWORD>(text.size() * sizeof(wchar_t)), &got, nullptr);
        CloseHandle(file);
        text.resize(got / sizeof(wchar_t));
        size_t start = 0, end;
        // Only lines ended by '\n' count, so a line still being written is not returned until it
        // is complete.
        while ((end = text.find(L'\n', start)) != std::wstring::npos) {
            out.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }
};

TEST_F(WebUiOpener, WebAddressesOpenOutsideAndHostileOnesNever)
{
    Editor editor;
    ASSERT_TRUE(editor.open());
    // Every opener call must have this exact command line, with the address in double quotes after
    // it.
    const wchar_t* const prefix = L"rundll32 url.dll,FileProtocolHandler ";

    // A web address loaded in the view is cancelled and handed to the system opener instead.
    ASSERT_TRUE(editor.navigate(L"https://wyrel.digital/news?a=1&b=2", false));
    EXPECT_EQ(editor.state().last_cancel, TRUE);
    ASSERT_TRUE(pump_until([&] { return opened().size() == 1; }));
    EXPECT_EQ(opened()[0], std::wstring(prefix) + L"\"https://wyrel.digital/news?a=1&b=2\"");

    // A mailto address asked for in a new window is marked handled, so no window opens, and it
    // goes to the opener as well.
    ASSERT_TRUE(editor.navigate(L"mailto:help@wyrel.digital", true));
    EXPECT_EQ(editor.state().last_handled, TRUE);
    ASSERT_TRUE(pump_until([&] { return opened().size() == 2; }));
    EXPECT_EQ(opened()[1], std::wstring(prefix) + L"\"mailto:help@wyrel.digital\"");

    // Local pages load in the editor; a new window for one opens nowhere.
    ASSERT_TRUE(editor.navigate(L"file:///C:/page/other.html", false));
    EXPECT_EQ(editor.state().last_cancel, FALSE);
    ASSERT_TRUE(editor.navigate(L"file:///C:/page/other.html", true));
    EXPECT_EQ(editor.state().last_handled, TRUE);

    // Addresses that must be cancelled and marked handled without ever reaching the opener: quotes
    // and command separators, control characters, a trailing backslash, script and settings
    // schemes, file addresses that name a network share in any spelling, a scheme with different
    // case, about:blank and empty text.
    const wchar_t* const hostile[] = {
        L"https://x.example/\" & calc.exe & \"",
        L"https://x.example/\x0d\x0a",
        L"https://x.example/\x01",
        L"https://x.example/a\\",
        L"javascript:alert(1)",
        L"ms-settings:privacy",
        L"file://server/share/x.html",
        L"file:////server/share/x.html",
        L"file:///\\\\server\\share\\x.html",
        L"file:///%5Cserver/share/x.html",
        L"file:///%2f%2fserver/share/x.html",
        L"File:///C:/x.html",
        L"about:blank",
        L"",
    };
    for (const wchar_t* uri : hostile) {
        SCOPED_TRACE(narrow_utf8(uri));
        ASSERT_TRUE(editor.navigate(uri, false));
        EXPECT_EQ(editor.state().last_cancel, TRUE);
        ASSERT_TRUE(editor.navigate(uri, true));
        EXPECT_EQ(editor.state().last_handled, TRUE);
    }
    // Give any wrongly started opener time to write.
    pump_for(500);
    // After the pause only the two valid addresses were opened.
    EXPECT_EQ(opened().size(), 2u);
}

// When the event's address cannot be read, the navigation is still cancelled and the new window
// still marked handled, while the event's result reports the failure.
TEST_F(WebUi, AnAddressThatCannotBeReadIsRefused)
{
    Editor editor;
    ASSERT_TRUE(editor.open());
    StandInConfig config = StandInConfig();
    config.uri_fails = true;
    // stand_in is reset after open, so only the address read of later events fails while the
    // running editor keeps its view.
    stand_in->reset(&config);
    ASSERT_TRUE(editor.navigate(L"https://wyrel.digital/", false));
    EXPECT_EQ(editor.state().last_cancel, TRUE);
    EXPECT_LT(editor.state().last_event_result, 0);
    ASSERT_TRUE(editor.navigate(L"https://wyrel.digital/", true));
    EXPECT_EQ(editor.state().last_handled, TRUE);
    EXPECT_LT(editor.state().last_event_result, 0);
}

TEST_F(WebUiOpener, OpenerComesFromTheSystemFolderAndIsNotWaitedFor)
{
    // A recorder copy in the test folder, which a search-path start would find before the system
    // folder; none of its starts may appear, since the log must show only the system folder's
    // copy.
    ASSERT_TRUE(CopyFileW((test_folder_wide() + L"\\opener-recorder.exe").c_str(), decoy().c_str(), FALSE));
    Editor editor;
    ASSERT_TRUE(editor.open());
    // The opener stays running until the test lets it go (whatever happens
    // below, before the editor closes), like an "open with" prompt nobody
    // answers.
    struct Hold {
        // A manual-reset event under a fixed name; the recorders wait on it, and the destructor
        // sets it before closing, so every recorder is released when the test ends however it
        // ends.
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, L"BroltTestOpenerHold");
        ~Hold()
        {
            SetEvent(event);
            CloseHandle(event);
        }
    } hold;
    ASSERT_NE(hold.event, nullptr);
    // Tells the recorder which event to wait on before exiting.
    SetEnvironmentVariableW(L"BROLT_TEST_OPENER_HOLD", L"BroltTestOpenerHold");
    // Counts handles to other processes so that any handle the host keeps to a started opener is
    // seen.
    int handles_before = count_foreign_process_handles();
    const wchar_t* const uris[] = {L"https://wyrel.digital/a", L"https://wyrel.digital/b"};
    for (size_t i = 0; i < 2; i++) {
        // The handler returns while the opener still runs.
        ASSERT_TRUE(editor.navigate(uris[i], i == 1));
        // The next address is asked for only once the previous opener has logged; the host had
        // already returned from the event while that opener waits.
        ASSERT_TRUE(pump_until([&] { return opened().size() == i + 1; }));
        EXPECT_EQ(opened()[i], std::wstring(L"rundll32 url.dll,FileProtocolHandler \"") + uris[i] + L"\"");
    }
    // Both openers still run, and no handle of theirs is kept.
    EXPECT_EQ(count_foreign_process_handles(), handles_before);
    // The page keeps working meanwhile.
    ASSERT_TRUE(editor.page_says(L"s 2 3f800000"));
    EXPECT_EQ(editor.binding.edits.size(), 1u);
}

// A loader in a folder whose name has characters outside ASCII, ä and Ж, must load from that exact
// path, which the binding passes as UTF-8.
TEST_F(WebUi, LoaderInAFolderWithNonAsciiName)
{
    std::wstring folder = test_folder_wide() + L"\\l\x00e4" L"der-\x0416";
    CreateDirectoryW(folder.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW((test_folder_wide() + L"\\loader\\WebView2Loader.dll").c_str(),
                          (folder + L"\\WebView2Loader.dll").c_str(), FALSE));
    // Held here too, so that its records outlive the editor.
    HMODULE copy = LoadLibraryW((folder + L"\\WebView2Loader.dll").c_str());
    ASSERT_NE(copy, nullptr);
    TestBinding binding;
    binding.loader_folder = narrow_utf8(folder);
    binding.page_folder = narrow_utf8(folder);
    WebUiCallbacks callbacks = test_callbacks(&binding);
    HWND parent = make_parent_window();
    // true with a parent window gives a child editor, as the Editor helper does in the other
    // tests.
    WebUiHost* host = web_ui_create(true, parent, &callbacks, nullptr, 800, 400, 6);
    ASSERT_NE(host, nullptr);
    // That copy is a module of its own, with its own records.
    auto api = reinterpret_cast<StandInApiFn>(
        reinterpret_cast<void*>(GetProcAddress(web_ui_editor(host)->thread->loader, "stand_in_webview2_api")));
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(web_ui_editor(host)->thread->loader, copy);
    // A different stand_in instance shows the copy is a separate module with its own records.
    ASSERT_NE(api(), stand_in);
    StandInViewState s;
    ASSERT_TRUE(api()->view_state(host->window, &s));
    // The page folder was given as UTF-8 too, and the path navigated to arrives intact with the
    // non-ASCII characters.
    EXPECT_EQ(std::wstring(s.navigated_to), folder + L"\\index.html");
    HANDLE ui_thread = ui_thread_of(host);
    web_ui_destroy(host);
    EXPECT_TRUE(finished(ui_thread));
    DestroyWindow(parent);
    // live_objects is read from the copy, not the shared stand_in, before that copy is released.
    EXPECT_TRUE(pump_until([&] { return api()->live_objects() == 0; }, 2000));
    FreeLibrary(copy);
}

} // namespace
