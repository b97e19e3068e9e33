// Web UI host: the plug-in editor, a web page in a WebView2 control that runs
// on a UI thread of its own, connected to the binding that opened it.
//
// web_ui_create and web_ui_destroy are called on the creator thread (the
// thread that calls web_ui_create). web_ui_set_parameter and
// web_ui_send_message may be called on any thread.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// The binding's functions. web_ui_create copies the record.
struct WebUiCallbacks {
    void* binding_data;
    const char* format_tag;
    // UTF-8 folder texts, each asked for once during creation.
    const char* (*get_loader_folder)(void* binding_data);
    const char* (*get_page_folder)(void* binding_data);
    // Page edits, always called on the creator thread.
    void (*begin_edit)(void* binding_data, uint32_t index, float value);
    void (*edit)(void* binding_data, uint32_t index, float value);
    void (*end_edit)(void* binding_data, uint32_t index, float value);
};

// One open editor, as the bindings see it: the rest of the record is the
// Web UI host's own.
struct WebUiHost {
    HWND window; // the content window; bindings resize it, read its size, hand it out as the widget
};

// Handler of "m" page messages, called on the UI thread with UTF-8 text.
typedef void (*WebUiMessageHandler)(WebUiHost* host, const char* text);

// Opens an editor: a child of parent_window when embed is true, otherwise a
// standalone top-level window. Blocks until the page navigation has started
// or creation failed. Returns null on failure, leaving nothing behind.
WebUiHost* web_ui_create(bool embed, HWND parent_window, const WebUiCallbacks* callbacks,
                         WebUiMessageHandler message_handler, int32_t width, int32_t height,
                         size_t value_count);

// Closes the editor and frees the host. Returns once the editor's window and
// its WebView2 control are gone; its thread then waits for the browser to
// let go of its files and deletes them on its own. Edits the page forwards
// meanwhile still reach the binding. Called inside an edit callback or a
// push, it returns at once and the close follows when that call has
// returned, with no callback in between.
void web_ui_destroy(WebUiHost* host);

// 0 while the editor is open; 1 once it has closed without web_ui_destroy
// (the user closed a standalone editor, or its parent window went away).
int web_ui_idle(WebUiHost* host);

// Stores a value and tells the page. On the creator thread it returns once
// the page has been told, except from a message another thread sent (that
// thread may be the editor's own, blocked until the message returns). On
// any other thread it only queues the value and never waits, so it may be
// called under a lock the editor's UI thread never takes. Once the editor
// closes, it does nothing.
void web_ui_set_parameter(WebUiHost* host, uint32_t index, float value);

// Posts "m " and the UTF-8 text to the page, as web_ui_set_parameter does
// with a value (a text only queued is copied first).
void web_ui_send_message(WebUiHost* host, const char* text);
