// The VST3 interfaces this module implements or calls, declared by hand as
// records whose first member points to a table of functions in slot order.
// Windows x86-64 only: identifiers are in COM byte order and results carry
// their HRESULT values. The static_asserts at the end pin every record and
// table to the layout real hosts use, so a wrong declaration does not build.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Result of every interface call: 0 is success, and the failure codes below have the high bit set,
// so as int32_t they are negative.
typedef int32_t tresult;
// UTF-16 code unit, 2 bytes as asserted below; wide strings in the records are fixed arrays of
// these.
typedef char16_t vst3_char16;
// One-byte flag argument, as taken by activate_bus, set_active, set_processing and on_focus.
typedef uint8_t vst3_bool;
typedef uint32_t vst3_param_id;
// 64-bit arrangement value, passed by pointer to set_bus_arrangements and get_bus_arrangement.
typedef uint64_t vst3_speaker_arrangement;
// Raw 16 bytes with alignment 1, so an identifier may sit at any offset inside a record, as cid
// does at offset 0.
typedef uint8_t vst3_tuid[16];

// These are tresult values, not vst3_bool values: a true answer is 0, equal to VST3_OK, and a
// false answer is 1, which is nonnegative and so not a failure.
enum {
    VST3_OK = 0,
    VST3_TRUE = 0,
    VST3_FALSE = 1,
};
// Written as unsigned literals and cast, so each becomes a negative tresult.
#define VST3_NO_INTERFACE ((tresult)0x80004002u)
#define VST3_NOT_IMPLEMENTED ((tresult)0x80004001u)
#define VST3_INVALID_ARGUMENT ((tresult)0x80070057u)
#define VST3_OUT_OF_MEMORY ((tresult)0x8007000Eu)

// Constants of unrelated fields share numbers, e.g. VST3_AUDIO, VST3_INPUT, VST3_MAIN_BUS,
// VST3_SAMPLE32 and VST3_SEEK_SET are all 0, so each means something only in the field or argument
// it belongs to.
enum {
    VST3_FACTORY_UNICODE = 16,
    VST3_MANY_INSTANCES = 0x7FFFFFFF,
    VST3_DISTRIBUTABLE = 1,
    VST3_AUDIO = 0,
    VST3_EVENT = 1,
    VST3_INPUT = 0,
    VST3_OUTPUT = 1,
    VST3_MAIN_BUS = 0,
    VST3_DEFAULT_ACTIVE = 1,
    VST3_SAMPLE32 = 0,
    VST3_SAMPLE64 = 1,
    // Bits of Vst3ParameterInfo.flags, combined with |.
    VST3_CAN_AUTOMATE = 0x1,
    VST3_IS_BYPASS = 0x10000,
    // Values for the mode argument of the stream's seek slot.
    VST3_SEEK_SET = 0,
    VST3_SEEK_CUR = 1,
    VST3_SEEK_END = 2,
};
// Typed as vst3_speaker_arrangement so it compares with the 64-bit arrangement values without
// conversion.
#define VST3_SPEAKER_MONO ((vst3_speaker_arrangement)0x80000)

// Interface identifiers, 16 bytes each in COM memory order.
extern const vst3_tuid vst3_iid_funknown;
extern const vst3_tuid vst3_iid_plugin_base;
extern const vst3_tuid vst3_iid_plugin_factory;
extern const vst3_tuid vst3_iid_plugin_factory2;
extern const vst3_tuid vst3_iid_plugin_factory3;
extern const vst3_tuid vst3_iid_component;
extern const vst3_tuid vst3_iid_audio_processor;
extern const vst3_tuid vst3_iid_process_context_requirements;
extern const vst3_tuid vst3_iid_connection_point;
extern const vst3_tuid vst3_iid_edit_controller;
extern const vst3_tuid vst3_iid_midi_mapping;
extern const vst3_tuid vst3_iid_plug_view;
extern const vst3_tuid vst3_iid_bstream;
extern const vst3_tuid vst3_iid_parameter_changes;
extern const vst3_tuid vst3_iid_param_value_queue;
extern const vst3_tuid vst3_iid_component_handler;

// All 16 bytes; the host's pointer may have any alignment.
int vst3_iid_equal(const void* a, const vst3_tuid b);

// ---- Records ----

typedef struct Vst3FactoryInfo {
    // Fixed 8-bit text fields laid end to end: 64 + 256 + 128 bytes put flags at 448 and the size
    // at 452, as asserted below.
    char vendor[64];
    char url[256];
    char email[128];
    int32_t flags;
} Vst3FactoryInfo;

// cid needs no alignment, so cardinality follows at 16, category at 20 and name at 52, ending at
// 116 with no padding.
typedef struct Vst3ClassInfo {
    uint8_t cid[16];
    int32_t cardinality;
    char category[32];
    char name[64];
} Vst3ClassInfo;

// Begins with the same four fields as Vst3ClassInfo, then class_flags at 116 right after name; 4 +
// 128 + 3 × 64 more bytes give 440.
typedef struct Vst3ClassInfo2 {
    uint8_t cid[16];
    int32_t cardinality;
    char category[32];
    char name[64];
    uint32_t class_flags;
    char sub_categories[128];
    char vendor[64];
    char version[64];
    char sdk_version[64];
} Vst3ClassInfo2;

// Same fields as Vst3ClassInfo2, but name, vendor, version and sdk_version hold 2-byte units, so
// name takes 128 bytes and class_flags moves to 180; each later wide field adds 128 bytes, ending
// at 696.
typedef struct Vst3ClassInfoW {
    uint8_t cid[16];
    int32_t cardinality;
    char category[32];
    vst3_char16 name[64];
    uint32_t class_flags;
    char sub_categories[128];
    vst3_char16 vendor[64];
    vst3_char16 version[64];
    vst3_char16 sdk_version[64];
} Vst3ClassInfoW;

// Three int32_t fields put name at 12; 128 units of 2 bytes end at 268, where bus_type and flags
// follow for 276 bytes.
typedef struct Vst3BusInfo {
    int32_t media_type;
    int32_t direction;
    int32_t channel_count;
    vst3_char16 name[128];
    int32_t bus_type;
    uint32_t flags;
} Vst3BusInfo;

typedef struct Vst3RoutingInfo {
    int32_t media_type;
    int32_t bus_index;
    int32_t channel;
} Vst3RoutingInfo;

// Three 128-unit strings of 256 bytes each run from 4 to 772; step_count fills 772 to 776, so the
// double lands on an 8-byte boundary without padding and the 8-aligned record ends at 792.
typedef struct Vst3ParameterInfo {
    vst3_param_id id;
    vst3_char16 title[128];
    vst3_char16 short_title[128];
    vst3_char16 units[128];
    int32_t step_count;
    double default_normalized_value;
    int32_t unit_id;
    int32_t flags;
} Vst3ParameterInfo;

// Three int32_t fields end at 12, so 4 bytes of padding put sample_rate at 16, giving 24 bytes.
typedef struct Vst3ProcessSetup {
    int32_t process_mode;
    int32_t symbolic_sample_size;
    int32_t max_samples_per_block;
    double sample_rate;
} Vst3ProcessSetup;

// num_channels is followed by 4 bytes of padding so the 64-bit silence_flags starts at 8; the
// buffer pointer, one pointer wide, sits at 16.
typedef struct Vst3AudioBusBuffers {
    int32_t num_channels;
    uint64_t silence_flags;
    float** channel_buffers32;  // shares its place with the 64-bit buffers
} Vst3AudioBusBuffers;

// Declared ahead so Vst3ProcessData can point to the parameter-change interface; the struct
// keyword is used there because the typedef comes later.
struct Vst3ParameterChanges;

// Five int32_t fields end at 20; padding moves the first pointer to 24, and seven 8-byte pointers
// end at 80.
typedef struct Vst3ProcessData {
    int32_t process_mode;
    int32_t symbolic_sample_size;
    int32_t num_samples;
    int32_t num_inputs;
    int32_t num_outputs;
    Vst3AudioBusBuffers* inputs;
    Vst3AudioBusBuffers* outputs;
    struct Vst3ParameterChanges* input_parameter_changes;
    struct Vst3ParameterChanges* output_parameter_changes;
    // Events and process context are declared as untyped pointers, since no record for them is
    // declared here.
    void* input_events;
    void* output_events;
    void* process_context;
} Vst3ProcessData;

// ---- Interfaces ----
// Every interface is a record whose only member points to its table; the
// tables repeat the base slots first. `self` is the interface pointer the
// caller holds.

typedef struct Vst3FUnknown {
    // The only member, so a pointer to the record is the interface pointer itself, the self that
    // every slot receives.
    const struct Vst3FUnknownVtbl* vtbl;
} Vst3FUnknown;

// Expands to the three base slots with self typed as T; placed first in every table, they sit at
// slots 0, 1 and 2 of each interface, and the use site adds the closing semicolon.
#define VST3_FUNKNOWN_SLOTS(T)                                              \
    tresult (*query_interface)(T * self, const uint8_t* iid, void** obj);  \
    uint32_t (*add_ref)(T * self);                                          \
    uint32_t (*release)(T * self)

// The base table alone, with self typed as the base record.
typedef struct Vst3FUnknownVtbl {
    VST3_FUNKNOWN_SLOTS(Vst3FUnknown);
} Vst3FUnknownVtbl;

// IPluginFactory, IPluginFactory2 and IPluginFactory3 in one table.
typedef struct Vst3PluginFactory {
    // Slots 3 to 6 make up the first factory table, slot 7 extends it and slots 8 and 9 extend
    // that again, so a pointer to the full table also fits either shorter one.
    const struct Vst3PluginFactoryVtbl* vtbl;
} Vst3PluginFactory;

typedef struct Vst3PluginFactoryVtbl {
    VST3_FUNKNOWN_SLOTS(Vst3PluginFactory);
    tresult (*get_factory_info)(Vst3PluginFactory* self, Vst3FactoryInfo* info);
    int32_t (*count_classes)(Vst3PluginFactory* self);
    tresult (*get_class_info)(Vst3PluginFactory* self, int32_t index, Vst3ClassInfo* info);
    // cid picks the class to create and iid the interface wanted; the new pointer comes back
    // through obj.
    tresult (*create_instance)(Vst3PluginFactory* self, const uint8_t* cid,
                               const uint8_t* iid, void** obj);
    tresult (*get_class_info2)(Vst3PluginFactory* self, int32_t index, Vst3ClassInfo2* info);
    tresult (*get_class_info_unicode)(Vst3PluginFactory* self, int32_t index,
                                      Vst3ClassInfoW* info);
    tresult (*set_host_context)(Vst3PluginFactory* self, Vst3FUnknown* context);
} Vst3PluginFactoryVtbl;

typedef struct Vst3BStream {
    const struct Vst3BStreamVtbl* vtbl;
} Vst3BStream;

typedef struct Vst3BStreamVtbl {
    VST3_FUNKNOWN_SLOTS(Vst3BStream);
    // Byte counts are int32_t; num_read and num_written report how many bytes actually moved.
    tresult (*read)(Vst3BStream* self, void* buffer, int32_t num_bytes, int32_t* num_read);
    tresult (*write)(Vst3BStream* self, void* buffer, int32_t num_bytes, int32_t* num_written);
    // mode takes one of the VST3_SEEK_* values; result receives the new position.
    tresult (*seek)(Vst3BStream* self, int64_t pos, int32_t mode, int64_t* result);
    tresult (*tell)(Vst3BStream* self, int64_t* pos);
} Vst3BStreamVtbl;

typedef struct Vst3Component {
    const struct Vst3ComponentVtbl* vtbl;
} Vst3Component;

// Eleven slots follow the base three, each checked by index at the end.
typedef struct Vst3ComponentVtbl {
    VST3_FUNKNOWN_SLOTS(Vst3Component);
    tresult (*initialize)(Vst3Component* self, Vst3FUnknown* context);
    tresult (*terminate)(Vst3Component* self);
    // class_id points to 16 bytes for the callee to fill.
    tresult (*get_controller_class_id)(Vst3Component* self, uint8_t* class_id);
    tresult (*set_io_mode)(Vst3Component* self, int32_t mode);
    // type takes VST3_AUDIO or VST3_EVENT and dir VST3_INPUT or VST3_OUTPUT, the same pair that
    // get_bus_info and activate_bus take.
    int32_t (*get_bus_count)(Vst3Component* self, int32_t type, int32_t dir);
    tresult (*get_bus_info)(Vst3Component* self, int32_t type, int32_t dir, int32_t index,
                            Vst3BusInfo* bus);
    tresult (*get_routing_info)(Vst3Component* self, Vst3RoutingInfo* in_info,
                                Vst3RoutingInfo* out_info);
    tresult (*activate_bus)(Vst3Component* self, int32_t type, int32_t dir, int32_t index,
                            vst3_bool state);
    tresult (*set_active)(Vst3Component* self, vst3_bool state);
    tresult (*set_state)(Vst3Component* self, Vst3BStream* state);
    tresult (*get_state)(Vst3Component* self, Vst3BStream* state);
} Vst3ComponentVtbl;

typedef struct Vst3AudioProcessor {
    const struct Vst3AudioProcessorVtbl* vtbl;
} Vst3AudioProcessor;

typedef struct Vst3AudioProcessorVtbl {
    VST3_FUNKNOWN_SLOTS(Vst3AudioProcessor);
    // inputs and outputs point to arrays of num_ins and num_outs arrangement values.
    tresult (*set_bus_arrangements)(Vst3AudioProcessor* self, vst3_speaker_arrangement* inputs,
                                    int32_t num_ins, vst3_speaker_arrangement* outputs,
                                    int32_t num_outs);
    tresult (*get_bus_arrangement)(Vst3AudioProcessor* self, int32_t dir, int32_t index,
                                   vst3_speaker_arrangement* arr);
    // size takes VST3_SAMPLE32 or VST3_SAMPLE64, the same values as symbolic_sample_size.
    tresult (*can_process_sample_size)(Vst3AudioProcessor* self, int32_t size);
    uint32_t (*get_latency_samples)(Vst3AudioProcessor* self);
    tresult (*setup_processing)(Vst3AudioProcessor* self, Vst3ProcessSetup* setup);
    tresult (*set_processing)(Vst3AudioProcessor* self, vst3_bool state);
    // One block per call, described by Vst3ProcessData with its buses and parameter changes.
    tresult (*process)(Vst3AudioProcessor* self, Vst3ProcessData* data);
    uint32_t (*get_tail_samples)(Vst3AudioProcessor* self);
} Vst3AudioProcessorVtbl;

typedef struct Vst3ProcessContextRequirements {
    const struct Vst3ProcessContextRequirementsVtbl* vtbl;
} Vst3ProcessContextRequirements;

typedef struct Vst3ProcessContextRequirementsVtbl {
    VST3_FUNKNOWN_SLOTS(Vst3ProcessContextRequirements);
    uint32_t (*get_process_context_requirements)(Vst3ProcessContextRequirements* self);
} Vst3ProcessContextRequirementsVtbl;

typedef struct Vst3ConnectionPoint {
    const struct Vst3ConnectionPointVtbl* vtbl;
} Vst3ConnectionPoint;

typedef struct Vst3ConnectionPointVtbl {
    VST3_FUNKNOWN_SLOTS(Vst3ConnectionPoint);
    // notify carries a message as a base record.
    tresult (*connect)(Vst3ConnectionPoint* self, Vst3ConnectionPoint* other);
    tresult (*disconnect)(Vst3ConnectionPoint* self, Vst3ConnectionPoint* other);
    tresult (*notify)(Vst3ConnectionPoint* self, Vst3FUnknown* message);
} Vst3ConnectionPointVtbl;

typedef struct Vst3ComponentHandler {
    const struct Vst3ComponentHandlerVtbl* vtbl;
} Vst3ComponentHandler;

typedef struct Vst3ComponentHandlerVtbl {
    VST3_FUNKNOWN_SLOTS(Vst3ComponentHandler);
    tresult (*begin_edit)(Vst3ComponentHandler* self, vst3_param_id id);
    tresult (*perform_edit)(Vst3ComponentHandler* self, vst3_param_id id, double value);
    tresult (*end_edit)(Vst3ComponentHandler* self, vst3_param_id id);
    tresult (*restart_component)(Vst3ComponentHandler* self, int32_t flags);
} Vst3ComponentHandlerVtbl;

typedef struct Vst3EditController {
    const struct Vst3EditControllerVtbl* vtbl;
} Vst3EditController;

// Fifteen slots follow the base three; component state, state and the view all go through this one
// table.
typedef struct Vst3EditControllerVtbl {
    VST3_FUNKNOWN_SLOTS(Vst3EditController);
    tresult (*initialize)(Vst3EditController* self, Vst3FUnknown* context);
    tresult (*terminate)(Vst3EditController* self);
    tresult (*set_component_state)(Vst3EditController* self, Vst3BStream* state);
    tresult (*set_state)(Vst3EditController* self, Vst3BStream* state);
    tresult (*get_state)(Vst3EditController* self, Vst3BStream* state);
    int32_t (*get_parameter_count)(Vst3EditController* self);
    tresult (*get_parameter_info)(Vst3EditController* self, int32_t index,
                                  Vst3ParameterInfo* info);
    // string points to a vst3_char16 buffer for the callee to fill; no length is passed with it.
    tresult (*get_param_string_by_value)(Vst3EditController* self, vst3_param_id id,
                                         double value, vst3_char16* string);
    tresult (*get_param_value_by_string)(Vst3EditController* self, vst3_param_id id,
                                         vst3_char16* string, double* value);
    // This slot and the next convert one id's value in either direction and return the double
    // itself rather than a tresult.
    double (*normalized_param_to_plain)(Vst3EditController* self, vst3_param_id id,
                                        double value);
    double (*plain_param_to_normalized)(Vst3EditController* self, vst3_param_id id,
                                        double plain);
    double (*get_param_normalized)(Vst3EditController* self, vst3_param_id id);
    tresult (*set_param_normalized)(Vst3EditController* self, vst3_param_id id, double value);
    tresult (*set_component_handler)(Vst3EditController* self, Vst3ComponentHandler* handler);
    // Returns a base record pointer rather than a tresult; name is an 8-bit string.
    Vst3FUnknown* (*create_view)(Vst3EditController* self, const char* name);
} Vst3EditControllerVtbl;

typedef struct Vst3MidiMapping {
    const struct Vst3MidiMappingVtbl* vtbl;
} Vst3MidiMapping;

typedef struct Vst3MidiMappingVtbl {
    VST3_FUNKNOWN_SLOTS(Vst3MidiMapping);
    // channel and controller are 16-bit, unlike the int32_t arguments elsewhere; id receives the
    // mapped parameter.
    tresult (*get_midi_controller_assignment)(Vst3MidiMapping* self, int32_t bus_index,
                                              int16_t channel, int16_t controller,
                                              vst3_param_id* id);
} Vst3MidiMappingVtbl;

typedef struct Vst3ParamValueQueue {
    const struct Vst3ParamValueQueueVtbl* vtbl;
} Vst3ParamValueQueue;

typedef struct Vst3ParamValueQueueVtbl {
    VST3_FUNKNOWN_SLOTS(Vst3ParamValueQueue);
    // A queue holds the points of one parameter: its id, the point count, and each point as sample
    // offset and value.
    vst3_param_id (*get_parameter_id)(Vst3ParamValueQueue* self);
    int32_t (*get_point_count)(Vst3ParamValueQueue* self);
    tresult (*get_point)(Vst3ParamValueQueue* self, int32_t index, int32_t* sample_offset,
                         double* value);
    // index receives the position where the new point was stored.
    tresult (*add_point)(Vst3ParamValueQueue* self, int32_t sample_offset, double value,
                         int32_t* index);
} Vst3ParamValueQueueVtbl;

typedef struct Vst3ParameterChanges {
    const struct Vst3ParameterChangesVtbl* vtbl;
} Vst3ParameterChanges;

typedef struct Vst3ParameterChangesVtbl {
    VST3_FUNKNOWN_SLOTS(Vst3ParameterChanges);
    // get_parameter_data returns a queue pointer directly, not a tresult.
    int32_t (*get_parameter_count)(Vst3ParameterChanges* self);
    Vst3ParamValueQueue* (*get_parameter_data)(Vst3ParameterChanges* self, int32_t index);
    // The id is passed by pointer; index receives the new queue's position.
    Vst3ParamValueQueue* (*add_parameter_data)(Vst3ParameterChanges* self,
                                               const vst3_param_id* id, int32_t* index);
} Vst3ParameterChangesVtbl;

// Four int32_t edges, 16 bytes with right and bottom at 8 and 12.
typedef struct Vst3ViewRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} Vst3ViewRect;

// The host's frame: stored by the view, never called.
typedef struct Vst3PlugFrame Vst3PlugFrame;

typedef struct Vst3PlugView {
    const struct Vst3PlugViewVtbl* vtbl;
} Vst3PlugView;

// Twelve slots follow the base three, ending with check_size_constraint at slot 14.
typedef struct Vst3PlugViewVtbl {
    VST3_FUNKNOWN_SLOTS(Vst3PlugView);
    tresult (*is_platform_type_supported)(Vst3PlugView* self, const char* type);
    // parent arrives as an untyped pointer; type is a platform name of the kind
    // is_platform_type_supported is asked about.
    tresult (*attached)(Vst3PlugView* self, void* parent, const char* type);
    tresult (*removed)(Vst3PlugView* self);
    tresult (*on_wheel)(Vst3PlugView* self, float distance);
    tresult (*on_key_down)(Vst3PlugView* self, vst3_char16 key, int16_t key_code,
                           int16_t modifiers);
    tresult (*on_key_up)(Vst3PlugView* self, vst3_char16 key, int16_t key_code,
                         int16_t modifiers);
    tresult (*get_size)(Vst3PlugView* self, Vst3ViewRect* size);
    tresult (*on_size)(Vst3PlugView* self, Vst3ViewRect* new_size);
    tresult (*on_focus)(Vst3PlugView* self, vst3_bool state);
    tresult (*set_frame)(Vst3PlugView* self, Vst3PlugFrame* frame);
    tresult (*can_resize)(Vst3PlugView* self);
    tresult (*check_size_constraint)(Vst3PlugView* self, Vst3ViewRect* rect);
} Vst3PlugViewVtbl;

// ---- Layout checks ----

#define VST3_SLOTS(vtbl) (sizeof(vtbl) / sizeof(void (*)(void)))

// Pins the scalar sizes every offset below is computed from.
static_assert(sizeof(vst3_char16) == 2, "char16");
static_assert(sizeof(tresult) == 4 && sizeof(vst3_bool) == 1, "basic types");
// Alignment 1 for vst3_tuid is what lets cid sit at offset 0 with cardinality right after it at
// 16.
static_assert(sizeof(vst3_param_id) == 4 && sizeof(vst3_speaker_arrangement) == 8 &&
                  sizeof(vst3_tuid) == 16 && alignof(vst3_tuid) == 1,
              "VST3 types");

// 64 + 256 + 128 + 4 = 452; the int32_t flags sets the alignment of 4.
static_assert(sizeof(Vst3FactoryInfo) == 452 && alignof(Vst3FactoryInfo) == 4, "PFactoryInfo");
static_assert(offsetof(Vst3FactoryInfo, vendor) == 0 && offsetof(Vst3FactoryInfo, url) == 64 &&
                  offsetof(Vst3FactoryInfo, email) == 320 &&
                  offsetof(Vst3FactoryInfo, flags) == 448,
              "PFactoryInfo fields");

// 16 + 4 + 32 + 64 = 116.
static_assert(sizeof(Vst3ClassInfo) == 116 && alignof(Vst3ClassInfo) == 4, "PClassInfo");
static_assert(offsetof(Vst3ClassInfo, cardinality) == 16 &&
                  offsetof(Vst3ClassInfo, category) == 20 && offsetof(Vst3ClassInfo, name) == 52,
              "PClassInfo fields");

// 116 + 4 + 128 + 3 × 64 = 440.
static_assert(sizeof(Vst3ClassInfo2) == 440 && alignof(Vst3ClassInfo2) == 4, "PClassInfo2");
static_assert(offsetof(Vst3ClassInfo2, cardinality) == 16 &&
                  offsetof(Vst3ClassInfo2, category) == 20 &&
                  offsetof(Vst3ClassInfo2, name) == 52 &&
                  offsetof(Vst3ClassInfo2, class_flags) == 116 &&
                  offsetof(Vst3ClassInfo2, sub_categories) == 120 &&
                  offsetof(Vst3ClassInfo2, vendor) == 248 &&
                  offsetof(Vst3ClassInfo2, version) == 312 &&
                  offsetof(Vst3ClassInfo2, sdk_version) == 376,
              "PClassInfo2 fields");

// 52 + 128 = 180 for class_flags, 184 + 128 = 312 for vendor, then 128 bytes per wide field up to
// 696.
static_assert(sizeof(Vst3ClassInfoW) == 696 && alignof(Vst3ClassInfoW) == 4, "PClassInfoW");
static_assert(offsetof(Vst3ClassInfoW, cardinality) == 16 &&
                  offsetof(Vst3ClassInfoW, category) == 20 &&
                  offsetof(Vst3ClassInfoW, name) == 52 &&
                  offsetof(Vst3ClassInfoW, class_flags) == 180 &&
                  offsetof(Vst3ClassInfoW, sub_categories) == 184 &&
                  offsetof(Vst3ClassInfoW, vendor) == 312 &&
                  offsetof(Vst3ClassInfoW, version) == 440 &&
                  offsetof(Vst3ClassInfoW, sdk_version) == 568,
              "PClassInfoW fields");

// 12 + 256 = 268, plus two 4-byte fields, 276.
static_assert(sizeof(Vst3BusInfo) == 276 && alignof(Vst3BusInfo) == 4, "BusInfo");
static_assert(offsetof(Vst3BusInfo, direction) == 4 && offsetof(Vst3BusInfo, channel_count) == 8 &&
                  offsetof(Vst3BusInfo, name) == 12 && offsetof(Vst3BusInfo, bus_type) == 268 &&
                  offsetof(Vst3BusInfo, flags) == 272,
              "BusInfo fields");

// Three int32_t fields, 12 bytes.
static_assert(sizeof(Vst3RoutingInfo) == 12 && alignof(Vst3RoutingInfo) == 4 &&
                  offsetof(Vst3RoutingInfo, bus_index) == 4 &&
                  offsetof(Vst3RoutingInfo, channel) == 8,
              "RoutingInfo");

// Alignment 8 comes from default_normalized_value; 792 is already a multiple of 8, so there is no
// tail padding.
static_assert(sizeof(Vst3ParameterInfo) == 792 && alignof(Vst3ParameterInfo) == 8,
              "ParameterInfo");
static_assert(offsetof(Vst3ParameterInfo, title) == 4 &&
                  offsetof(Vst3ParameterInfo, short_title) == 260 &&
                  offsetof(Vst3ParameterInfo, units) == 516 &&
                  offsetof(Vst3ParameterInfo, step_count) == 772 &&
                  offsetof(Vst3ParameterInfo, default_normalized_value) == 776 &&
                  offsetof(Vst3ParameterInfo, unit_id) == 784 &&
                  offsetof(Vst3ParameterInfo, flags) == 788,
              "ParameterInfo fields");

// 24 bytes, including the 4-byte gap before sample_rate.
static_assert(sizeof(Vst3ProcessSetup) == 24 && alignof(Vst3ProcessSetup) == 8, "ProcessSetup");
static_assert(offsetof(Vst3ProcessSetup, symbolic_sample_size) == 4 &&
                  offsetof(Vst3ProcessSetup, max_samples_per_block) == 8 &&
                  offsetof(Vst3ProcessSetup, sample_rate) == 16,
              "ProcessSetup fields");

// 24 bytes, including the gap after num_channels.
static_assert(sizeof(Vst3AudioBusBuffers) == 24 && alignof(Vst3AudioBusBuffers) == 8,
              "AudioBusBuffers");
static_assert(offsetof(Vst3AudioBusBuffers, silence_flags) == 8 &&
                  offsetof(Vst3AudioBusBuffers, channel_buffers32) == 16,
              "AudioBusBuffers fields");

// 80 bytes: 20 of int32_t fields, 4 of padding and seven pointers.
static_assert(sizeof(Vst3ProcessData) == 80 && alignof(Vst3ProcessData) == 8, "ProcessData");
static_assert(offsetof(Vst3ProcessData, symbolic_sample_size) == 4 &&
                  offsetof(Vst3ProcessData, num_samples) == 8 &&
                  offsetof(Vst3ProcessData, num_inputs) == 12 &&
                  offsetof(Vst3ProcessData, num_outputs) == 16 &&
                  offsetof(Vst3ProcessData, inputs) == 24 &&
                  offsetof(Vst3ProcessData, outputs) == 32 &&
                  offsetof(Vst3ProcessData, input_parameter_changes) == 40 &&
                  offsetof(Vst3ProcessData, output_parameter_changes) == 48 &&
                  offsetof(Vst3ProcessData, input_events) == 56 &&
                  offsetof(Vst3ProcessData, output_events) == 64 &&
                  offsetof(Vst3ProcessData, process_context) == 72,
              "ProcessData fields");

// Every slot at its index: a table whose members were swapped or left out
// does not build.
#define VST3_SLOT(Vtbl, field, n) \
    static_assert(offsetof(Vtbl, field) == (n) * sizeof(void (*)(void)), #Vtbl " " #field)
// Checks the three base slots of a table at indices 0, 1 and 2; each slot is one function pointer
// wide, 8 bytes here.
#define VST3_FUNKNOWN_SLOT_CHECK(Vtbl) \
    VST3_SLOT(Vtbl, query_interface, 0); \
    VST3_SLOT(Vtbl, add_ref, 1);         \
    VST3_SLOT(Vtbl, release, 2)

// VST3_SLOTS divides a table's size by one function pointer, so the count catches an added or
// missing slot, and the per-slot checks catch swapped ones.
static_assert(VST3_SLOTS(Vst3FUnknownVtbl) == 3, "FUnknown slots");
VST3_FUNKNOWN_SLOT_CHECK(Vst3FUnknownVtbl);

// Ten slots: three base, four of the first factory, one of the second, two of the third.
static_assert(VST3_SLOTS(Vst3PluginFactoryVtbl) == 10, "IPluginFactory3 slots");
VST3_FUNKNOWN_SLOT_CHECK(Vst3PluginFactoryVtbl);
VST3_SLOT(Vst3PluginFactoryVtbl, get_factory_info, 3);
VST3_SLOT(Vst3PluginFactoryVtbl, count_classes, 4);
VST3_SLOT(Vst3PluginFactoryVtbl, get_class_info, 5);
VST3_SLOT(Vst3PluginFactoryVtbl, create_instance, 6);
VST3_SLOT(Vst3PluginFactoryVtbl, get_class_info2, 7);
VST3_SLOT(Vst3PluginFactoryVtbl, get_class_info_unicode, 8);
VST3_SLOT(Vst3PluginFactoryVtbl, set_host_context, 9);

// 3 + 4 = 7.
static_assert(VST3_SLOTS(Vst3BStreamVtbl) == 7, "IBStream slots");
VST3_FUNKNOWN_SLOT_CHECK(Vst3BStreamVtbl);
VST3_SLOT(Vst3BStreamVtbl, read, 3);
VST3_SLOT(Vst3BStreamVtbl, write, 4);
VST3_SLOT(Vst3BStreamVtbl, seek, 5);
VST3_SLOT(Vst3BStreamVtbl, tell, 6);

// 3 + 11 = 14.
static_assert(VST3_SLOTS(Vst3ComponentVtbl) == 14, "IComponent slots");
VST3_FUNKNOWN_SLOT_CHECK(Vst3ComponentVtbl);
VST3_SLOT(Vst3ComponentVtbl, initialize, 3);
VST3_SLOT(Vst3ComponentVtbl, terminate, 4);
VST3_SLOT(Vst3ComponentVtbl, get_controller_class_id, 5);
VST3_SLOT(Vst3ComponentVtbl, set_io_mode, 6);
VST3_SLOT(Vst3ComponentVtbl, get_bus_count, 7);
VST3_SLOT(Vst3ComponentVtbl, get_bus_info, 8);
VST3_SLOT(Vst3ComponentVtbl, get_routing_info, 9);
VST3_SLOT(Vst3ComponentVtbl, activate_bus, 10);
VST3_SLOT(Vst3ComponentVtbl, set_active, 11);
VST3_SLOT(Vst3ComponentVtbl, set_state, 12);
VST3_SLOT(Vst3ComponentVtbl, get_state, 13);

// 3 + 8 = 11.
static_assert(VST3_SLOTS(Vst3AudioProcessorVtbl) == 11, "IAudioProcessor slots");
VST3_FUNKNOWN_SLOT_CHECK(Vst3AudioProcessorVtbl);
VST3_SLOT(Vst3AudioProcessorVtbl, set_bus_arrangements, 3);
VST3_SLOT(Vst3AudioProcessorVtbl, get_bus_arrangement, 4);
VST3_SLOT(Vst3AudioProcessorVtbl, can_process_sample_size, 5);
VST3_SLOT(Vst3AudioProcessorVtbl, get_latency_samples, 6);
VST3_SLOT(Vst3AudioProcessorVtbl, setup_processing, 7);
VST3_SLOT(Vst3AudioProcessorVtbl, set_processing, 8);
VST3_SLOT(Vst3AudioProcessorVtbl, process, 9);
VST3_SLOT(Vst3AudioProcessorVtbl, get_tail_samples, 10);

// 3 + 1 = 4.
static_assert(VST3_SLOTS(Vst3ProcessContextRequirementsVtbl) == 4,
              "IProcessContextRequirements slots");
VST3_FUNKNOWN_SLOT_CHECK(Vst3ProcessContextRequirementsVtbl);
VST3_SLOT(Vst3ProcessContextRequirementsVtbl, get_process_context_requirements, 3);

// 3 + 3 = 6.
static_assert(VST3_SLOTS(Vst3ConnectionPointVtbl) == 6, "IConnectionPoint slots");
VST3_FUNKNOWN_SLOT_CHECK(Vst3ConnectionPointVtbl);
VST3_SLOT(Vst3ConnectionPointVtbl, connect, 3);
VST3_SLOT(Vst3ConnectionPointVtbl, disconnect, 4);
VST3_SLOT(Vst3ConnectionPointVtbl, notify, 5);

// 3 + 4 = 7.
static_assert(VST3_SLOTS(Vst3ComponentHandlerVtbl) == 7, "IComponentHandler slots");
VST3_FUNKNOWN_SLOT_CHECK(Vst3ComponentHandlerVtbl);
VST3_SLOT(Vst3ComponentHandlerVtbl, begin_edit, 3);
VST3_SLOT(Vst3ComponentHandlerVtbl, perform_edit, 4);
VST3_SLOT(Vst3ComponentHandlerVtbl, end_edit, 5);
VST3_SLOT(Vst3ComponentHandlerVtbl, restart_component, 6);

// 3 + 15 = 18.
static_assert(VST3_SLOTS(Vst3EditControllerVtbl) == 18, "IEditController slots");
VST3_FUNKNOWN_SLOT_CHECK(Vst3EditControllerVtbl);
VST3_SLOT(Vst3EditControllerVtbl, initialize, 3);
VST3_SLOT(Vst3EditControllerVtbl, terminate, 4);
VST3_SLOT(Vst3EditControllerVtbl, set_component_state, 5);
VST3_SLOT(Vst3EditControllerVtbl, set_state, 6);
VST3_SLOT(Vst3EditControllerVtbl, get_state, 7);
VST3_SLOT(Vst3EditControllerVtbl, get_parameter_count, 8);
VST3_SLOT(Vst3EditControllerVtbl, get_parameter_info, 9);
VST3_SLOT(Vst3EditControllerVtbl, get_param_string_by_value, 10);
VST3_SLOT(Vst3EditControllerVtbl, get_param_value_by_string, 11);
VST3_SLOT(Vst3EditControllerVtbl, normalized_param_to_plain, 12);
VST3_SLOT(Vst3EditControllerVtbl, plain_param_to_normalized, 13);
VST3_SLOT(Vst3EditControllerVtbl, get_param_normalized, 14);
VST3_SLOT(Vst3EditControllerVtbl, set_param_normalized, 15);
VST3_SLOT(Vst3EditControllerVtbl, set_component_handler, 16);
VST3_SLOT(Vst3EditControllerVtbl, create_view, 17);

// 3 + 1 = 4.
static_assert(VST3_SLOTS(Vst3MidiMappingVtbl) == 4, "IMidiMapping slots");
VST3_FUNKNOWN_SLOT_CHECK(Vst3MidiMappingVtbl);
VST3_SLOT(Vst3MidiMappingVtbl, get_midi_controller_assignment, 3);

// 3 + 4 = 7.
static_assert(VST3_SLOTS(Vst3ParamValueQueueVtbl) == 7, "IParamValueQueue slots");
VST3_FUNKNOWN_SLOT_CHECK(Vst3ParamValueQueueVtbl);
VST3_SLOT(Vst3ParamValueQueueVtbl, get_parameter_id, 3);
VST3_SLOT(Vst3ParamValueQueueVtbl, get_point_count, 4);
VST3_SLOT(Vst3ParamValueQueueVtbl, get_point, 5);
VST3_SLOT(Vst3ParamValueQueueVtbl, add_point, 6);

// 3 + 3 = 6.
static_assert(VST3_SLOTS(Vst3ParameterChangesVtbl) == 6, "IParameterChanges slots");
VST3_FUNKNOWN_SLOT_CHECK(Vst3ParameterChangesVtbl);
VST3_SLOT(Vst3ParameterChangesVtbl, get_parameter_count, 3);
VST3_SLOT(Vst3ParameterChangesVtbl, get_parameter_data, 4);
VST3_SLOT(Vst3ParameterChangesVtbl, add_parameter_data, 5);

// left and top follow at 0 and 4 from the total of 16 and the other two offsets.
static_assert(sizeof(Vst3ViewRect) == 16 && alignof(Vst3ViewRect) == 4 &&
                  offsetof(Vst3ViewRect, right) == 8 && offsetof(Vst3ViewRect, bottom) == 12,
              "ViewRect");
// 3 + 12 = 15.
static_assert(VST3_SLOTS(Vst3PlugViewVtbl) == 15, "IPlugView slots");
VST3_FUNKNOWN_SLOT_CHECK(Vst3PlugViewVtbl);
VST3_SLOT(Vst3PlugViewVtbl, is_platform_type_supported, 3);
VST3_SLOT(Vst3PlugViewVtbl, attached, 4);
VST3_SLOT(Vst3PlugViewVtbl, removed, 5);
VST3_SLOT(Vst3PlugViewVtbl, on_wheel, 6);
VST3_SLOT(Vst3PlugViewVtbl, on_key_down, 7);
VST3_SLOT(Vst3PlugViewVtbl, on_key_up, 8);
VST3_SLOT(Vst3PlugViewVtbl, get_size, 9);
VST3_SLOT(Vst3PlugViewVtbl, on_size, 10);
VST3_SLOT(Vst3PlugViewVtbl, on_focus, 11);
VST3_SLOT(Vst3PlugViewVtbl, set_frame, 12);
VST3_SLOT(Vst3PlugViewVtbl, can_resize, 13);
VST3_SLOT(Vst3PlugViewVtbl, check_size_constraint, 14);
