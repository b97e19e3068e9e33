// The LV2 UI: a thin layer around the Web UI host. Values travel through
// the LV2 host: gestures become writes (and touches) of the control ports,
// port events become values pushed to the page.
#include <stdlib.h>
#include <string.h>

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include "engine/engine.h"
#include "lv2/lv2_binding.h"
#include "lv2/lv2_uris.h"
#include "news/news.h"
#include "webui/web_ui.h"

// Per-editor instance: it owns the Web UI host and a heap copy of the bundle path, and keeps the
// host's write function and controller for setting ports. The touch record is copied only when the
// host's feature carries a function, and has_touch gates every call to it.
typedef struct Lv2Ui {
    WebUiHost* web_ui;
    char* bundle_path;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    uint8_t has_touch;
    LV2UI_Touch touch;
} Lv2Ui;

// Clamps to the range 0 to the parameter's maximum: with a maximum of 10, a value of 12 gives 10
// and -1 gives 0.
static float limit(int32_t index, float value)
{
    float maximum = engine_params[index].maximum;
    if (value < 0.0f)
        return 0.0f;
    if (value > maximum)
        return maximum;
    return value;
}

// Port 7 carries the enabled sense; the editor shows bypass.
static float port_to_editor(int32_t index, float value)
{
    if (index == ENGINE_PARAM_BYPASS)
        value = value > 0.0f ? 0.0f : 1.0f;
    return limit(index, value);
}

// The inverse of port_to_editor. Any bypass value above 0 becomes an enabled value of 0, and
// anything else becomes 1, so a bypass of 1 maps to 0 and back again.
static float editor_to_port(int32_t index, float value)
{
    if (index == ENGINE_PARAM_BYPASS)
        value = value > 0.0f ? 0.0f : 1.0f;
    return limit(index, value);
}

static const char* lv2_ui_folder(void* binding_data)
{
    return ((Lv2Ui*)binding_data)->bundle_path;
}

// Editor index i maps to port LV2_PORT_FIRST_CONTROL + i. Format 0 is the plain float protocol
// that control ports take.
static void lv2_ui_write(Lv2Ui* ui, uint32_t index, float value)
{
    float port_value = editor_to_port((int32_t)index, value);
    ui->write(ui->controller, LV2_PORT_FIRST_CONTROL + index, sizeof port_value, 0, &port_value);
}

// The touch comes before the first write, so the host sees the gesture begin before any value of
// it. Indices past the parameter count are dropped by all three edit callbacks.
static void lv2_ui_begin_edit(void* binding_data, uint32_t index, float value)
{
    Lv2Ui* ui = (Lv2Ui*)binding_data;
    if (index >= ENGINE_PARAM_COUNT)
        return;
    if (ui->has_touch)
        ui->touch.touch(ui->touch.handle, LV2_PORT_FIRST_CONTROL + index, true);
    lv2_ui_write(ui, index, value);
}

static void lv2_ui_edit(void* binding_data, uint32_t index, float value)
{
    Lv2Ui* ui = (Lv2Ui*)binding_data;
    if (index >= ENGINE_PARAM_COUNT)
        return;
    lv2_ui_write(ui, index, value);
}

// The last value is written before the touch is released, so it still belongs to the gesture.
static void lv2_ui_end_edit(void* binding_data, uint32_t index, float value)
{
    Lv2Ui* ui = (Lv2Ui*)binding_data;
    if (index >= ENGINE_PARAM_COUNT)
        return;
    lv2_ui_write(ui, index, value);
    if (ui->has_touch)
        ui->touch.touch(ui->touch.handle, LV2_PORT_FIRST_CONTROL + index, false);
}

static LV2UI_Handle lv2_ui_instantiate(const LV2UI_Descriptor* descriptor, const char* plugin_uri,
                                       const char* bundle_path, LV2UI_Write_Function write,
                                       LV2UI_Controller controller, LV2UI_Widget* widget,
                                       const LV2_Feature* const* features)
{
    (void)descriptor;
    (void)plugin_uri;
    *widget = NULL;
    Lv2Ui* ui = (Lv2Ui*)calloc(1, sizeof *ui);
    if (!ui)
        return NULL;
    // A missing bundle path or a failed copy ends instantiation. Each later failure frees what was
    // taken so far.
    ui->bundle_path = bundle_path ? _strdup(bundle_path) : NULL;
    if (!ui->bundle_path) {
        free(ui);
        return NULL;
    }
    // Hosts give the bundle path with a trailing separator; the Web UI host
    // adds its own before the file names.
    size_t length = strlen(ui->bundle_path);
    // The length > 1 test keeps a lone root separator. For example, "C:\plug\" becomes "C:\plug"
    // and "/" stays "/".
    while (length > 1 && (ui->bundle_path[length - 1] == '\\' || ui->bundle_path[length - 1] == '/'))
        ui->bundle_path[--length] = '\0';
    ui->write = write;
    ui->controller = controller;

    HWND parent = NULL;
    bool embed = false;
    // Embedding depends only on a parent feature being present. If the feature appears twice, the
    // later one wins.
    for (const LV2_Feature* const* f = features; f && *f; f++) {
        if (!strcmp((*f)->URI, LV2_UI__parent)) {
            parent = (HWND)(*f)->data;
            embed = true;
        } else if (!strcmp((*f)->URI, LV2_UI__touch) && (*f)->data &&
                   ((const LV2UI_Touch*)(*f)->data)->touch) {
            // Without its function the feature is as good as absent.
            ui->touch = *(const LV2UI_Touch*)(*f)->data;
            ui->has_touch = 1;
        }
    }

    WebUiCallbacks callbacks = {
        ui, "lv2", lv2_ui_folder, lv2_ui_folder,
        lv2_ui_begin_edit, lv2_ui_edit, lv2_ui_end_edit,
    };
    // Page messages go to nuvro_handle_message. Without a parent feature the editor opens
    // standalone.
    ui->web_ui = web_ui_create(embed, embed ? parent : NULL, &callbacks, nuvro_handle_message,
                               800, 400, ENGINE_PARAM_COUNT);
    if (!ui->web_ui) {
        free(ui->bundle_path);
        free(ui);
        return NULL;
    }
    *widget = (LV2UI_Widget)ui->web_ui->window;
    return ui;
}

static void lv2_ui_cleanup(LV2UI_Handle handle)
{
    Lv2Ui* ui = (Lv2Ui*)handle;
    web_ui_destroy(ui->web_ui);
    free(ui->bundle_path);
    free(ui);
}

static void lv2_ui_port_event(LV2UI_Handle handle, uint32_t port, uint32_t buffer_size,
                              uint32_t format, const void* buffer)
{
    Lv2Ui* ui = (Lv2Ui*)handle;
    // Only plain float values of control ports; a NaN carries no value.
    if (port < LV2_PORT_FIRST_CONTROL || port >= LV2_PORT_COUNT || !buffer || format != 0 ||
        buffer_size < sizeof(float))
        return;
    float value = *(const float*)buffer;
    if (value != value)
        return;
    int32_t index = (int32_t)(port - LV2_PORT_FIRST_CONTROL);
    // The page gets editor values, so bypass is shown inverted from the port's enabled sense.
    web_ui_set_parameter(ui->web_ui, (uint32_t)index, port_to_editor(index, value));
}

// Non-zero tells the host the UI is gone: the user closed a standalone editor.
static int lv2_ui_idle(LV2UI_Handle handle)
{
    return web_ui_idle(((Lv2Ui*)handle)->web_ui);
}

static const LV2UI_Idle_Interface lv2_ui_idle_interface = {lv2_ui_idle};

static const void* lv2_ui_extension_data(const char* uri)
{
    // Idle is the only extension offered.
    return strcmp(uri, LV2_UI__idleInterface) ? NULL : &lv2_ui_idle_interface;
}

static const LV2UI_Descriptor lv2_ui_descriptor_record = {
    BROLT_UI_URI,
    lv2_ui_instantiate,
    lv2_ui_cleanup,
    lv2_ui_port_event,
    lv2_ui_extension_data,
};

// Index 0 is the only UI; every other index returns null, which ends the host's enumeration.
extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index)
{
    return index == 0 ? &lv2_ui_descriptor_record : NULL;
}
