// The Web UI host built into a DLL of its own, as it is in the plug-in
// bundles, so that a test can try to unload the module whose code an
// editor's UI thread runs.
#include "webui/web_ui_internal.h"

extern "C" __declspec(dllexport) WebUiHost* web_ui_module_create(const WebUiCallbacks* callbacks, DWORD timeout_ms)
{
    web_ui_start_timeout_ms = timeout_ms;
    web_ui_thread_end_timeout_ms = timeout_ms;
    return web_ui_create(false, nullptr, callbacks, nullptr, 800, 400, 6);
}

extern "C" __declspec(dllexport) void web_ui_module_destroy(WebUiHost* host)
{
    web_ui_destroy(host);
}
