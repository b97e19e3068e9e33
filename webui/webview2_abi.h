// Our own declarations of the WebView2 COM interfaces the editor uses.
//
// Each interface is a record whose first field points to a table of function
// pointers in slot order. Slots the editor never calls are kept as untyped
// placeholders so that the tables have their full size. Every table is pinned
// below by its total size and by the offset of every slot we call, so a
// shifted or missing slot cannot build.
#pragma once

#include <windows.h>

#include <cstddef>

// Every slot type and callback below uses this one convention, so a function placed in a table and
// the caller reading that slot agree on how arguments and the stack are handled.
#define WV2_CALL __stdcall

// Texts and interface pointers follow the COM rules: out texts are
// CoTaskMemAlloc'd by the callee, out interfaces carry one reference.

struct ICoreWebView2;
// Declared ahead so the function-pointer types can name any interface before its record and table
// are defined further down.
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2Settings;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2BrowserProcessExitedEventHandler;

// Each add_ slot fills one of these through a pointer, and the matching remove_ slot takes it back
// by value; the editor treats the value as opaque.
struct Wv2EventToken {
    long long value;
};
static_assert(sizeof(Wv2EventToken) == 8, "EventRegistrationToken is 8 bytes");

// Slot signatures use these Windows types directly, so their widths are part of the binary
// contract; a setter receives a 4-byte BOOL, not a C++ bool.
static_assert(sizeof(HRESULT) == 4 && sizeof(ULONG) == 4 && sizeof(BOOL) == 4,
              "COM scalar sizes");
static_assert(sizeof(WCHAR) == 2, "UTF-16 code units");
// put_Bounds takes a RECT by value, so its 16-byte size and field order are copied straight into
// the call.
static_assert(sizeof(RECT) == 16 && offsetof(RECT, left) == 0 &&
                  offsetof(RECT, top) == 4 && offsetof(RECT, right) == 8 &&
                  offsetof(RECT, bottom) == 12,
              "RECT layout");

// Plain int constant for the int reason argument that MoveFocus takes.
enum { WV2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0 };

// The three IUnknown slots every table starts with.
#define WV2_UNKNOWN_SLOTS(Self)                                              \
    HRESULT(WV2_CALL* QueryInterface)(Self * self, REFIID iid, void** out);   \
    ULONG(WV2_CALL* AddRef)(Self * self);                                     \
    ULONG(WV2_CALL* Release)(Self * self)

// ---- Interfaces we implement -------------------------------------------

struct ICoreWebView2EnvironmentOptionsVtbl {
    // The editor implements this table, so unlike the called tables below every slot is typed: the
    // runtime may call any of them. Each property has its getter before its setter.
    WV2_UNKNOWN_SLOTS(ICoreWebView2EnvironmentOptions);
    HRESULT(WV2_CALL* get_AdditionalBrowserArguments)(ICoreWebView2EnvironmentOptions* self, LPWSTR* value);
    HRESULT(WV2_CALL* put_AdditionalBrowserArguments)(ICoreWebView2EnvironmentOptions* self, LPCWSTR value);
    HRESULT(WV2_CALL* get_Language)(ICoreWebView2EnvironmentOptions* self, LPWSTR* value);
    HRESULT(WV2_CALL* put_Language)(ICoreWebView2EnvironmentOptions* self, LPCWSTR value);
    HRESULT(WV2_CALL* get_TargetCompatibleBrowserVersion)(ICoreWebView2EnvironmentOptions* self, LPWSTR* value);
    HRESULT(WV2_CALL* put_TargetCompatibleBrowserVersion)(ICoreWebView2EnvironmentOptions* self, LPCWSTR value);
    HRESULT(WV2_CALL* get_AllowSingleSignOnUsingOSPrimaryAccount)(ICoreWebView2EnvironmentOptions* self, BOOL* value);
    HRESULT(WV2_CALL* put_AllowSingleSignOnUsingOSPrimaryAccount)(ICoreWebView2EnvironmentOptions* self, BOOL value);
};
// Wv2OptionsTable is asserted to hold these eleven slots ahead of two destructor slots, so its
// address works as this table.
struct ICoreWebView2EnvironmentOptions {
    const ICoreWebView2EnvironmentOptionsVtbl* lpVtbl;
};

// The six callback interfaces: IUnknown and one Invoke with two arguments.
#define WV2_HANDLER_INTERFACE(Name, First, Second)                  \
    struct Name##Vtbl {                                             \
        WV2_UNKNOWN_SLOTS(Name);                                    \
        HRESULT(WV2_CALL* Invoke)(Name * self, First, Second);      \
    };                                                              \
    struct Name {                                                   \
        const Name##Vtbl* lpVtbl;                                   \
    }

// Each callback table has four slots with Invoke at slot 3; the editor's handler object holds one
// pointer per interface, all sharing one reference count.
WV2_HANDLER_INTERFACE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT result,
                      ICoreWebView2Environment* environment);
WV2_HANDLER_INTERFACE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT result,
                      ICoreWebView2Controller* controller);
WV2_HANDLER_INTERFACE(ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2* sender,
                      ICoreWebView2WebMessageReceivedEventArgs* args);
WV2_HANDLER_INTERFACE(ICoreWebView2NavigationStartingEventHandler, ICoreWebView2* sender,
                      ICoreWebView2NavigationStartingEventArgs* args);
WV2_HANDLER_INTERFACE(ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2* sender,
                      ICoreWebView2NewWindowRequestedEventArgs* args);
// The exit arguments are declared void* because the callback never reads them.
WV2_HANDLER_INTERFACE(ICoreWebView2BrowserProcessExitedEventHandler, ICoreWebView2Environment* sender,
                      void* args);

// ---- Interfaces we call --------------------------------------------------

// ICoreWebView2Environment, extended up to ICoreWebView2Environment5 (14 slots);
// the plain interface uses the first 8.
struct ICoreWebView2EnvironmentVtbl {
    // CreateCoreWebView2Controller only starts the work: its HRESULT says whether it began, and
    // the controller arrives later through the handler's Invoke.
    WV2_UNKNOWN_SLOTS(ICoreWebView2Environment);
    HRESULT(WV2_CALL* CreateCoreWebView2Controller)(ICoreWebView2Environment* self, HWND parent,
                                                    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
    // Untyped placeholders are pointer-sized like the typed slots, so each one holds its position
    // without a signature.
    void* CreateWebResourceResponse;
    void* get_BrowserVersionString;
    void* add_NewBrowserVersionAvailable;
    void* remove_NewBrowserVersionAvailable;
};
// Reading the tail is only valid on a table the runtime built for Environment5 or newer; a plain
// environment table ends at slot 7, so slot 12 would lie past it. Putting base first keeps slots 0
// to 7 identical.
struct ICoreWebView2Environment5Vtbl {
    ICoreWebView2EnvironmentVtbl base;
    void* slots_8_to_11[4]; // Environment2 to Environment4
    // Registers the exit handler and writes the token that remove_BrowserProcessExited later needs
    // to undo it.
    HRESULT(WV2_CALL* add_BrowserProcessExited)(ICoreWebView2Environment* self,
                                                ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                                Wv2EventToken* token);
    HRESULT(WV2_CALL* remove_BrowserProcessExited)(ICoreWebView2Environment* self, Wv2EventToken token);
};
struct ICoreWebView2Environment {
    const ICoreWebView2EnvironmentVtbl* lpVtbl;
};

// ICoreWebView2Controller to ICoreWebView2Controller4 in one table (38 slots);
// a plain controller is its first 26 slots.
struct ICoreWebView2ControllerVtbl {
    // The record points at this 26-slot table; the Controller4 slots are only reached by casting
    // after a QueryInterface for the newer id succeeds.
    WV2_UNKNOWN_SLOTS(ICoreWebView2Controller);
    void* get_IsVisible;
    HRESULT(WV2_CALL* put_IsVisible)(ICoreWebView2Controller* self, BOOL visible);
    void* get_Bounds;
    // The rectangle goes by value; controller_completed passes the host window's client area, so
    // the browser area matches that window.
    HRESULT(WV2_CALL* put_Bounds)(ICoreWebView2Controller* self, RECT bounds);
    void* get_ZoomFactor;
    void* put_ZoomFactor;
    void* add_ZoomFactorChanged;
    void* remove_ZoomFactorChanged;
    void* SetBoundsAndZoomFactor;
    HRESULT(WV2_CALL* MoveFocus)(ICoreWebView2Controller* self, int reason);
    void* add_MoveFocusRequested;
    void* remove_MoveFocusRequested;
    void* add_GotFocus;
    void* remove_GotFocus;
    void* add_LostFocus;
    void* remove_LostFocus;
    void* add_AcceleratorKeyPressed;
    void* remove_AcceleratorKeyPressed;
    void* get_ParentWindow;
    void* put_ParentWindow;
    void* NotifyParentWindowPositionChanged;
    HRESULT(WV2_CALL* Close)(ICoreWebView2Controller* self);
    // controller_completed asks for the webview here and releases that reference once set-up is
    // done.
    HRESULT(WV2_CALL* get_CoreWebView2)(ICoreWebView2Controller* self, ICoreWebView2** webview);
};
// Slots 26 to 35 belong to Controller2 and Controller3 and are grouped as arrays; only
// put_AllowExternalDrop, slot 37, is called.
struct ICoreWebView2Controller4Vtbl {
    ICoreWebView2ControllerVtbl base;
    void* controller2_slots[2];  // slots 26, 27
    void* controller3_slots[8];  // slots 28 to 35
    void* get_AllowExternalDrop; // slot 36
    HRESULT(WV2_CALL* put_AllowExternalDrop)(ICoreWebView2Controller* self, BOOL allow);
};
struct ICoreWebView2Controller {
    const ICoreWebView2ControllerVtbl* lpVtbl;
};

// The webview table is 61 slots; the runs the editor never calls are pointer arrays named after
// the slot range they cover, which keeps the pins short.
struct ICoreWebView2Vtbl {
    WV2_UNKNOWN_SLOTS(ICoreWebView2);
    HRESULT(WV2_CALL* get_Settings)(ICoreWebView2* self, ICoreWebView2Settings** settings);
    void* get_Source;
    HRESULT(WV2_CALL* Navigate)(ICoreWebView2* self, LPCWSTR uri);
    void* NavigateToString;
    HRESULT(WV2_CALL* add_NavigationStarting)(ICoreWebView2* self,
                                              ICoreWebView2NavigationStartingEventHandler* handler,
                                              Wv2EventToken* token);
    // Twenty-five placeholders cover slots 8 to 32: 8 plus 25 is 33, the slot of
    // PostWebMessageAsString.
    void* slots_8_to_32[25];
    HRESULT(WV2_CALL* PostWebMessageAsString)(ICoreWebView2* self, LPCWSTR text);
    HRESULT(WV2_CALL* add_WebMessageReceived)(ICoreWebView2* self,
                                              ICoreWebView2WebMessageReceivedEventHandler* handler,
                                              Wv2EventToken* token);
    // Nine placeholders: 35 plus 9 puts add_NewWindowRequested at 44.
    void* slots_35_to_43[9];
    HRESULT(WV2_CALL* add_NewWindowRequested)(ICoreWebView2* self,
                                              ICoreWebView2NewWindowRequestedEventHandler* handler,
                                              Wv2EventToken* token);
    // Sixteen trailing placeholders: 45 plus 16 gives the 61-slot size pinned below.
    void* slots_45_to_60[16];
};
struct ICoreWebView2 {
    const ICoreWebView2Vtbl* lpVtbl;
};

// ICoreWebView2Settings to ICoreWebView2Settings6 in one table (33 slots);
// each newer interface is a longer prefix of the same table.
struct ICoreWebView2SettingsVtbl {
    // Properties alternate getter then setter, so each setter sits at an even slot from 4 to 20,
    // as the pins below show.
    WV2_UNKNOWN_SLOTS(ICoreWebView2Settings);
    void* get_IsScriptEnabled;
    HRESULT(WV2_CALL* put_IsScriptEnabled)(ICoreWebView2Settings* self, BOOL value);
    void* get_IsWebMessageEnabled;
    void* put_IsWebMessageEnabled;
    void* get_AreDefaultScriptDialogsEnabled;
    HRESULT(WV2_CALL* put_AreDefaultScriptDialogsEnabled)(ICoreWebView2Settings* self, BOOL value);
    void* get_IsStatusBarEnabled;
    HRESULT(WV2_CALL* put_IsStatusBarEnabled)(ICoreWebView2Settings* self, BOOL value);
    void* get_AreDevToolsEnabled;
    HRESULT(WV2_CALL* put_AreDevToolsEnabled)(ICoreWebView2Settings* self, BOOL value);
    void* get_AreDefaultContextMenusEnabled;
    HRESULT(WV2_CALL* put_AreDefaultContextMenusEnabled)(ICoreWebView2Settings* self, BOOL value);
    void* get_AreHostObjectsAllowed;
    HRESULT(WV2_CALL* put_AreHostObjectsAllowed)(ICoreWebView2Settings* self, BOOL value);
    void* get_IsZoomControlEnabled;
    HRESULT(WV2_CALL* put_IsZoomControlEnabled)(ICoreWebView2Settings* self, BOOL value);
    void* get_IsBuiltInErrorPageEnabled;
    void* put_IsBuiltInErrorPageEnabled;
};
// Each version appends to the previous one, so a table obtained for Settings3 ends at slot 24,
// Settings4 at 28, Settings5 at 30 and Settings6 at 32; a slot is only callable through a version
// whose range includes it.
struct ICoreWebView2Settings6Vtbl {
    ICoreWebView2SettingsVtbl base;
    void* get_UserAgent; // Settings2: 21, 22
    void* put_UserAgent;
    void* get_AreBrowserAcceleratorKeysEnabled; // Settings3: 23, 24
    HRESULT(WV2_CALL* put_AreBrowserAcceleratorKeysEnabled)(ICoreWebView2Settings* self, BOOL value);
    void* get_IsPasswordAutosaveEnabled; // Settings4: 25 to 28
    HRESULT(WV2_CALL* put_IsPasswordAutosaveEnabled)(ICoreWebView2Settings* self, BOOL value);
    void* get_IsGeneralAutofillEnabled;
    HRESULT(WV2_CALL* put_IsGeneralAutofillEnabled)(ICoreWebView2Settings* self, BOOL value);
    void* get_IsPinchZoomEnabled; // Settings5: 29, 30
    HRESULT(WV2_CALL* put_IsPinchZoomEnabled)(ICoreWebView2Settings* self, BOOL value);
    void* get_IsSwipeNavigationEnabled; // Settings6: 31, 32
    HRESULT(WV2_CALL* put_IsSwipeNavigationEnabled)(ICoreWebView2Settings* self, BOOL value);
};
struct ICoreWebView2Settings {
    const ICoreWebView2SettingsVtbl* lpVtbl;
};

// The message text comes back through TryGetWebMessageAsString at slot 5; the source and JSON
// getters are left untyped.
struct ICoreWebView2WebMessageReceivedEventArgsVtbl {
    WV2_UNKNOWN_SLOTS(ICoreWebView2WebMessageReceivedEventArgs);
    void* get_Source;
    void* get_WebMessageAsJson;
    HRESULT(WV2_CALL* TryGetWebMessageAsString)(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* text);
};
struct ICoreWebView2WebMessageReceivedEventArgs {
    const ICoreWebView2WebMessageReceivedEventArgsVtbl* lpVtbl;
};

// Ten slots; only get_Uri and put_Cancel carry signatures, and get_Cancel is pinned at 7 so
// put_Cancel is checked against its neighbour.
struct ICoreWebView2NavigationStartingEventArgsVtbl {
    WV2_UNKNOWN_SLOTS(ICoreWebView2NavigationStartingEventArgs);
    HRESULT(WV2_CALL* get_Uri)(ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* uri);
    void* get_IsUserInitiated;
    void* get_IsRedirected;
    void* get_RequestHeaders;
    void* get_Cancel;
    HRESULT(WV2_CALL* put_Cancel)(ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel);
    void* get_NavigationId;
};
struct ICoreWebView2NavigationStartingEventArgs {
    const ICoreWebView2NavigationStartingEventArgsVtbl* lpVtbl;
};

// Here the setters come before the getters (put_Handled 6, get_Handled 7).
struct ICoreWebView2NewWindowRequestedEventArgsVtbl {
    WV2_UNKNOWN_SLOTS(ICoreWebView2NewWindowRequestedEventArgs);
    HRESULT(WV2_CALL* get_Uri)(ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* uri);
    void* put_NewWindow;
    void* get_NewWindow;
    HRESULT(WV2_CALL* put_Handled)(ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled);
    void* get_Handled;
    void* get_IsUserInitiated;
    void* GetDeferral;
    void* get_WindowFeatures;
};
struct ICoreWebView2NewWindowRequestedEventArgs {
    const ICoreWebView2NewWindowRequestedEventArgsVtbl* lpVtbl;
};

// Signature of the call that starts environment creation: two folder paths, an options object and
// the completion handler whose Invoke later receives the environment.
typedef HRESULT(WV2_CALL* Wv2CreateEnvironmentFn)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// ---- Pinned layouts --------------------------------------------------------

#define WV2_SLOT(Vtbl, field, n) \
    static_assert(offsetof(Vtbl, field) == (n) * 8, #Vtbl "::" #field " must be slot " #n)
// Together with the per-slot checks this catches any added or dropped slot: deleting the
// get_Bounds placeholder would move put_Bounds from byte 48 to 40, failing its slot-6 pin, and
// shrink the table to 25 slots. Because every slot counts as 8 bytes, these checks only hold where
// pointers are 8 bytes.
#define WV2_SLOTS(Vtbl, n) \
    static_assert(sizeof(Vtbl) == (n) * 8, #Vtbl " must have " #n " slots")
// The IUnknown trio is pinned for every table, since every table starts with it.
#define WV2_UNKNOWN_PINNED(Vtbl)         \
    WV2_SLOT(Vtbl, QueryInterface, 0);   \
    WV2_SLOT(Vtbl, AddRef, 1);           \
    WV2_SLOT(Vtbl, Release, 2)

// Every options slot is pinned, not just a few, because the runtime may call any slot of a table
// the editor implements.
WV2_UNKNOWN_PINNED(ICoreWebView2EnvironmentOptionsVtbl);
WV2_SLOT(ICoreWebView2EnvironmentOptionsVtbl, get_AdditionalBrowserArguments, 3);
WV2_SLOT(ICoreWebView2EnvironmentOptionsVtbl, put_AdditionalBrowserArguments, 4);
WV2_SLOT(ICoreWebView2EnvironmentOptionsVtbl, get_Language, 5);
WV2_SLOT(ICoreWebView2EnvironmentOptionsVtbl, put_Language, 6);
WV2_SLOT(ICoreWebView2EnvironmentOptionsVtbl, get_TargetCompatibleBrowserVersion, 7);
WV2_SLOT(ICoreWebView2EnvironmentOptionsVtbl, put_TargetCompatibleBrowserVersion, 8);
WV2_SLOT(ICoreWebView2EnvironmentOptionsVtbl, get_AllowSingleSignOnUsingOSPrimaryAccount, 9);
WV2_SLOT(ICoreWebView2EnvironmentOptionsVtbl, put_AllowSingleSignOnUsingOSPrimaryAccount, 10);
WV2_SLOTS(ICoreWebView2EnvironmentOptionsVtbl, 11);

// Size 4 also keeps the environment-completed table a 32-byte prefix of Wv2HandlerTable, where
// destroy follows at slot 4.
#define WV2_HANDLER_PINNED(Vtbl) \
    WV2_UNKNOWN_PINNED(Vtbl);    \
    WV2_SLOT(Vtbl, Invoke, 3);   \
    WV2_SLOTS(Vtbl, 4)
WV2_HANDLER_PINNED(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandlerVtbl);
WV2_HANDLER_PINNED(ICoreWebView2CreateCoreWebView2ControllerCompletedHandlerVtbl);
WV2_HANDLER_PINNED(ICoreWebView2WebMessageReceivedEventHandlerVtbl);
WV2_HANDLER_PINNED(ICoreWebView2NavigationStartingEventHandlerVtbl);
WV2_HANDLER_PINNED(ICoreWebView2NewWindowRequestedEventHandlerVtbl);
WV2_HANDLER_PINNED(ICoreWebView2BrowserProcessExitedEventHandlerVtbl);

// Pinning the last placeholder and the size of 8 fixes where Environment5's extra slots begin.
WV2_UNKNOWN_PINNED(ICoreWebView2EnvironmentVtbl);
WV2_SLOT(ICoreWebView2EnvironmentVtbl, CreateCoreWebView2Controller, 3);
WV2_SLOT(ICoreWebView2EnvironmentVtbl, remove_NewBrowserVersionAvailable, 7);
WV2_SLOTS(ICoreWebView2EnvironmentVtbl, 8);
// Slots 8 to 11 are the placeholder array, so the exit pair lands at 12 and 13.
WV2_SLOT(ICoreWebView2Environment5Vtbl, add_BrowserProcessExited, 12);
WV2_SLOT(ICoreWebView2Environment5Vtbl, remove_BrowserProcessExited, 13);
WV2_SLOTS(ICoreWebView2Environment5Vtbl, 14);

// put_ParentWindow is a placeholder, but its pin at 22 anchors the untyped run between MoveFocus
// and Close.
WV2_UNKNOWN_PINNED(ICoreWebView2ControllerVtbl);
WV2_SLOT(ICoreWebView2ControllerVtbl, put_IsVisible, 4);
WV2_SLOT(ICoreWebView2ControllerVtbl, put_Bounds, 6);
WV2_SLOT(ICoreWebView2ControllerVtbl, MoveFocus, 12);
WV2_SLOT(ICoreWebView2ControllerVtbl, put_ParentWindow, 22);
WV2_SLOT(ICoreWebView2ControllerVtbl, Close, 24);
WV2_SLOT(ICoreWebView2ControllerVtbl, get_CoreWebView2, 25);
WV2_SLOTS(ICoreWebView2ControllerVtbl, 26);
// Pinning the start of each array checks the Controller2 and Controller3 counts separately.
WV2_SLOT(ICoreWebView2Controller4Vtbl, controller2_slots, 26);
WV2_SLOT(ICoreWebView2Controller4Vtbl, controller3_slots, 28);
WV2_SLOT(ICoreWebView2Controller4Vtbl, get_AllowExternalDrop, 36);
WV2_SLOT(ICoreWebView2Controller4Vtbl, put_AllowExternalDrop, 37);
WV2_SLOTS(ICoreWebView2Controller4Vtbl, 38);

WV2_UNKNOWN_PINNED(ICoreWebView2Vtbl);
WV2_SLOT(ICoreWebView2Vtbl, get_Settings, 3);
WV2_SLOT(ICoreWebView2Vtbl, Navigate, 5);
WV2_SLOT(ICoreWebView2Vtbl, add_NavigationStarting, 7);
// Each placeholder array is pinned at its first slot, which checks everything before it, and the
// next typed slot checks the array's length.
WV2_SLOT(ICoreWebView2Vtbl, slots_8_to_32, 8);
WV2_SLOT(ICoreWebView2Vtbl, PostWebMessageAsString, 33);
WV2_SLOT(ICoreWebView2Vtbl, add_WebMessageReceived, 34);
WV2_SLOT(ICoreWebView2Vtbl, slots_35_to_43, 35);
WV2_SLOT(ICoreWebView2Vtbl, add_NewWindowRequested, 44);
WV2_SLOT(ICoreWebView2Vtbl, slots_45_to_60, 45);
WV2_SLOTS(ICoreWebView2Vtbl, 61);

WV2_UNKNOWN_PINNED(ICoreWebView2SettingsVtbl);
WV2_SLOT(ICoreWebView2SettingsVtbl, put_IsScriptEnabled, 4);
WV2_SLOT(ICoreWebView2SettingsVtbl, put_AreDefaultScriptDialogsEnabled, 8);
WV2_SLOT(ICoreWebView2SettingsVtbl, put_IsStatusBarEnabled, 10);
WV2_SLOT(ICoreWebView2SettingsVtbl, put_AreDevToolsEnabled, 12);
WV2_SLOT(ICoreWebView2SettingsVtbl, put_AreDefaultContextMenusEnabled, 14);
WV2_SLOT(ICoreWebView2SettingsVtbl, put_AreHostObjectsAllowed, 16);
WV2_SLOT(ICoreWebView2SettingsVtbl, put_IsZoomControlEnabled, 18);
// put_IsBuiltInErrorPageEnabled is never called; pinning it at 20 checks that the table ends where
// Settings2 must begin.
WV2_SLOT(ICoreWebView2SettingsVtbl, put_IsBuiltInErrorPageEnabled, 20);
WV2_SLOTS(ICoreWebView2SettingsVtbl, 21);
// get_UserAgent at 21 shows the base table is embedded whole before the newer slots.
WV2_SLOT(ICoreWebView2Settings6Vtbl, get_UserAgent, 21);
WV2_SLOT(ICoreWebView2Settings6Vtbl, put_AreBrowserAcceleratorKeysEnabled, 24);
WV2_SLOT(ICoreWebView2Settings6Vtbl, put_IsPasswordAutosaveEnabled, 26);
WV2_SLOT(ICoreWebView2Settings6Vtbl, put_IsGeneralAutofillEnabled, 28);
WV2_SLOT(ICoreWebView2Settings6Vtbl, put_IsPinchZoomEnabled, 30);
WV2_SLOT(ICoreWebView2Settings6Vtbl, put_IsSwipeNavigationEnabled, 32);
WV2_SLOTS(ICoreWebView2Settings6Vtbl, 33);

WV2_UNKNOWN_PINNED(ICoreWebView2WebMessageReceivedEventArgsVtbl);
WV2_SLOT(ICoreWebView2WebMessageReceivedEventArgsVtbl, TryGetWebMessageAsString, 5);
WV2_SLOTS(ICoreWebView2WebMessageReceivedEventArgsVtbl, 6);

WV2_UNKNOWN_PINNED(ICoreWebView2NavigationStartingEventArgsVtbl);
WV2_SLOT(ICoreWebView2NavigationStartingEventArgsVtbl, get_Uri, 3);
WV2_SLOT(ICoreWebView2NavigationStartingEventArgsVtbl, get_Cancel, 7);
WV2_SLOT(ICoreWebView2NavigationStartingEventArgsVtbl, put_Cancel, 8);
WV2_SLOTS(ICoreWebView2NavigationStartingEventArgsVtbl, 10);

WV2_UNKNOWN_PINNED(ICoreWebView2NewWindowRequestedEventArgsVtbl);
WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgsVtbl, get_Uri, 3);
// Both Handled slots are pinned because this interface puts the setter first; a getter-first order
// would swap them.
WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgsVtbl, put_Handled, 6);
WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgsVtbl, get_Handled, 7);
WV2_SLOTS(ICoreWebView2NewWindowRequestedEventArgsVtbl, 11);

// Every interface record is just its table pointer.
static_assert(sizeof(ICoreWebView2) == 8 && sizeof(ICoreWebView2Controller) == 8 &&
                  sizeof(ICoreWebView2Settings) == 8 && sizeof(ICoreWebView2Environment) == 8,
              "an interface pointer points to one table pointer");

// ---- Interface ids (memory order as the platform defines them) ------------

extern const IID wv2_iid_unknown;
// Ids for the handler's own interfaces answer its QueryInterface; the rest are requested from the
// runtime, as with controller4 and settings3 to settings6 for the newer tables.
extern const IID wv2_iid_environment_options;
extern const IID wv2_iid_environment_completed_handler;
extern const IID wv2_iid_controller_completed_handler;
extern const IID wv2_iid_web_message_received_handler;
extern const IID wv2_iid_navigation_starting_handler;
extern const IID wv2_iid_new_window_requested_handler;
extern const IID wv2_iid_browser_process_exited_handler;
extern const IID wv2_iid_environment;
extern const IID wv2_iid_environment5;
extern const IID wv2_iid_controller;
extern const IID wv2_iid_controller4;
extern const IID wv2_iid_webview;
extern const IID wv2_iid_settings;
extern const IID wv2_iid_settings3;
extern const IID wv2_iid_settings4;
extern const IID wv2_iid_settings5;
extern const IID wv2_iid_settings6;
extern const IID wv2_iid_web_message_received_args;
extern const IID wv2_iid_navigation_starting_args;
extern const IID wv2_iid_new_window_requested_args;

// Returns whether two ids match; the handler's QueryInterface calls it once per candidate until
// one matches.
bool wv2_iid_equal(REFIID a, const IID& b);
