// The module as a host first meets it: exports, factory information, class
// table, moduleinfo.json and createInstance.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "tests/vst3/host.h"

namespace {

const uint8_t processor_cid[16] = {0x40, 0x7a, 0x1b, 0x5e, 0xd2, 0x93, 0x6f, 0x4c,
                                   0x8a, 0x15, 0x2f, 0x7c, 0x0e, 0x9b, 0x4d, 0x31};
const uint8_t controller_cid[16] = {0xf9, 0xe2, 0x84, 0x1c, 0x07, 0x6b, 0x3d, 0x4a,
                                    0x9e, 0x52, 0xd0, 0x8b, 0x3a, 0x6f, 0x1e, 0x74};

// Every identifier the module compares or hands out, against its bytes in
// memory as the interface documentation lists them (not derived from the
// module's own GUID texts).
TEST(Vst3Factory, IdentifiersAreInComByteOrder)
{
    struct Iid {
        const char* name;
        const uint8_t* module;
        uint8_t bytes[16];
    } iids[] = {
        {"FUnknown", vst3_iid_funknown, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}},
        {"IPluginBase", vst3_iid_plugin_base, {0xdb, 0x8d, 0x88, 0x22, 0x6e, 0x15, 0xae, 0x45, 0x83, 0x58, 0xb3, 0x48, 0x08, 0x19, 0x06, 0x25}},
        {"IPluginFactory", vst3_iid_plugin_factory, {0x1c, 0x81, 0x4d, 0x7a, 0x11, 0x52, 0x1f, 0x4a, 0xae, 0xd9, 0xd2, 0xee, 0x0b, 0x43, 0xbf, 0x9f}},
        {"IPluginFactory2", vst3_iid_plugin_factory2, {0x50, 0xb6, 0x07, 0x00, 0x4b, 0xf2, 0x0b, 0x4c, 0xa4, 0x64, 0xed, 0xb9, 0xf0, 0x0b, 0x2a, 0xbb}},
        {"IPluginFactory3", vst3_iid_plugin_factory3, {0xab, 0xa2, 0x55, 0x45, 0x23, 0xc1, 0x57, 0x4e, 0x9b, 0x12, 0x29, 0x10, 0x36, 0x87, 0x89, 0x31}},
        {"IComponent", vst3_iid_component, {0x31, 0xff, 0x31, 0xe8, 0xd5, 0xf2, 0x01, 0x43, 0x92, 0x8e, 0xbb, 0xee, 0x25, 0x69, 0x78, 0x02}},
        {"IAudioProcessor", vst3_iid_audio_processor, {0x99, 0x3f, 0x04, 0x42, 0xda, 0xb7, 0x3c, 0x45, 0xa5, 0x69, 0xe7, 0x9d, 0x9a, 0xae, 0xc3, 0x3d}},
        {"IProcessContextRequirements", vst3_iid_process_context_requirements, {0x03, 0x43, 0x65, 0x2a, 0x76, 0xef, 0x3d, 0x4e, 0x95, 0xb5, 0xfe, 0x83, 0x73, 0x0e, 0xf6, 0xd0}},
        {"IConnectionPoint", vst3_iid_connection_point, {0x6f, 0x15, 0xa4, 0x70, 0x6e, 0x6e, 0x26, 0x40, 0x98, 0x91, 0x48, 0xbf, 0xaa, 0x60, 0xd8, 0xd1}},
        {"IEditController", vst3_iid_edit_controller, {0xe3, 0xbb, 0xd7, 0xdc, 0x42, 0x77, 0x8d, 0x44, 0xa8, 0x74, 0xaa, 0xcc, 0x97, 0x9c, 0x75, 0x9e}},
        {"IMidiMapping", vst3_iid_midi_mapping, {0xf7, 0xf9, 0x0f, 0xdf, 0xb7, 0x49, 0x69, 0x46, 0xb6, 0x3a, 0xb7, 0x32, 0x7a, 0xdb, 0xf5, 0xe5}},
        {"IPlugView", vst3_iid_plug_view, {0x07, 0x25, 0xc3, 0x5b, 0x60, 0xd0, 0xea, 0x49, 0xa6, 0x15, 0x1b, 0x52, 0x2b, 0x75, 0x5b, 0x29}},
        {"IBStream", vst3_iid_bstream, {0xa2, 0x6e, 0xbf, 0xc3, 0x99, 0x30, 0x52, 0x47, 0x9b, 0x6b, 0xf9, 0x90, 0x1e, 0xe3, 0x3e, 0x9b}},
        {"IParameterChanges", vst3_iid_parameter_changes, {0x63, 0x96, 0x77, 0xa4, 0xb6, 0x0b, 0x56, 0x4a, 0xb4, 0x43, 0x84, 0xa8, 0x46, 0x6f, 0xeb, 0x9d}},
        {"IParamValueQueue", vst3_iid_param_value_queue, {0x18, 0x3a, 0x26, 0x01, 0x07, 0xed, 0x6f, 0x4f, 0x98, 0xc9, 0xd3, 0x56, 0x46, 0x86, 0xf9, 0xba}},
        {"IComponentHandler", vst3_iid_component_handler, {0xa3, 0xbe, 0xa0, 0x93, 0xd0, 0x0b, 0xdb, 0x45, 0x8e, 0x89, 0x0b, 0x0c, 0xc1, 0xe4, 0x6a, 0xc6}},
    };
    for (const Iid& iid : iids) {
        EXPECT_EQ(memcmp(iid.module, iid.bytes, 16), 0) << iid.name;
        // Compared over all 16 bytes: one differing byte anywhere is another id.
        for (int i = 0; i < 16; i++) {
            uint8_t other[16];
            memcpy(other, iid.bytes, 16);
            other[i] ^= 0x01;
            EXPECT_FALSE(vst3_iid_equal(other, iid.module)) << iid.name << " byte " << i;
        }
        EXPECT_TRUE(vst3_iid_equal(iid.bytes, iid.module)) << iid.name;
    }
}

// host_factory loads the module once and caches the result, so a null here means either the load
// or the lookup of GetPluginFactory failed.
TEST(Vst3Factory, FactoryInformationAndClassOrder)
{
    Vst3PluginFactory* f = host_factory();
    ASSERT_NE(f, nullptr) << "wyrel-brolt.vst3 did not load from its bundle";

    Vst3FactoryInfo info;
    // Filling the record with 0x55 first means any zero the memchr checks find was written by the
    // module, so url and email are shown to end inside their fixed arrays whatever their text.
    memset(&info, 0x55, sizeof info);
    ASSERT_EQ(f->vtbl->get_factory_info(f, &info), VST3_OK);
    EXPECT_STREQ(info.vendor, "Wyrel.DIGITAL");
    EXPECT_NE(memchr(info.url, 0, sizeof info.url), nullptr);
    EXPECT_NE(memchr(info.email, 0, sizeof info.email), nullptr);
    EXPECT_EQ(info.flags, 16);
    // Both class loops below index 0 and 1, so the table must hold exactly these two rows,
    // processor first.
    ASSERT_EQ(f->vtbl->count_classes(f), 2);

    // sdk8 is the SDK text of the 8-bit ClassInfo2 record; the wide record's SDK text is checked
    // separately and is the same for both classes.
    struct Expected {
        const uint8_t* cid;
        const char* category;
        const char* name;
        uint32_t flags;
        const char* sub_categories;
        const char* sdk8;
    } expected[2] = {
        {processor_cid, "Audio Module Class", "Brolt", 1, "Fx|Distortion", "VST 3.8.0 | Ossen"},
        {controller_cid, "Component Controller Class", "Brolt Controller", 0, "",
         "VST VST 3.8.0 | Ossen"},
    };
    for (int32_t k = 0; k < 2; k++) {
        // SCOPED_TRACE tags every failure in this iteration with k, so a mismatch names the class
        // row it came from.
        SCOPED_TRACE(k);
        Vst3ClassInfo c1;
        ASSERT_EQ(f->vtbl->get_class_info(f, k, &c1), VST3_OK);
        EXPECT_EQ(memcmp(c1.cid, expected[k].cid, 16), 0);
        // 0x7FFFFFFF is the largest int32_t, and both classes report it.
        EXPECT_EQ(c1.cardinality, 0x7FFFFFFF);
        EXPECT_STREQ(c1.category, expected[k].category);
        EXPECT_STREQ(c1.name, expected[k].name);

        Vst3ClassInfo2 c2;
        ASSERT_EQ(f->vtbl->get_class_info2(f, k, &c2), VST3_OK);
        EXPECT_EQ(memcmp(c2.cid, expected[k].cid, 16), 0);
        EXPECT_STREQ(c2.name, expected[k].name);
        EXPECT_EQ(c2.class_flags, expected[k].flags);
        EXPECT_STREQ(c2.sub_categories, expected[k].sub_categories);
        // Both the 8-bit and the wide record leave the class vendor empty;
        // ModuleInfoMatchesTheFactory substitutes the factory's vendor for it.
        EXPECT_STREQ(c2.vendor, "");
        EXPECT_STREQ(c2.version, "1.2.0.1");
        EXPECT_STREQ(c2.sdk_version, expected[k].sdk8);

        Vst3ClassInfoW cw;
        ASSERT_EQ(f->vtbl->get_class_info_unicode(f, k, &cw), VST3_OK);
        EXPECT_EQ(memcmp(cw.cid, expected[k].cid, 16), 0);
        EXPECT_STREQ(cw.category, expected[k].category);
        // Wide texts go through host_narrow, which truncates each UTF-16 unit to one char, so
        // these comparisons hold only for ASCII text.
        EXPECT_EQ(host_narrow(cw.name), expected[k].name);
        EXPECT_EQ(cw.class_flags, expected[k].flags);
        EXPECT_STREQ(cw.sub_categories, expected[k].sub_categories);
        EXPECT_EQ(host_narrow(cw.vendor), "");
        EXPECT_EQ(host_narrow(cw.version), "1.2.0.1");
        EXPECT_EQ(host_narrow(cw.sdk_version), "VST 3.8.0");
    }

    // Indices outside the table leave the record as it was.
    for (int32_t index : {-1, 2}) {
        Vst3ClassInfo c1;
        // The 0x5a fill lets the cid[0] check prove get_class_info wrote nothing for an
        // out-of-range index; for the other two records only the result code is checked.
        memset(&c1, 0x5a, sizeof c1);
        EXPECT_EQ(f->vtbl->get_class_info(f, index, &c1), VST3_INVALID_ARGUMENT);
        EXPECT_EQ(c1.cid[0], 0x5a);
        Vst3ClassInfo2 c2;
        EXPECT_EQ(f->vtbl->get_class_info2(f, index, &c2), VST3_INVALID_ARGUMENT);
        Vst3ClassInfoW cw;
        EXPECT_EQ(f->vtbl->get_class_info_unicode(f, index, &cw), VST3_INVALID_ARGUMENT);
    }
    // With a null context the factory reports VST3_NOT_IMPLEMENTED.
    EXPECT_EQ(f->vtbl->set_host_context(f, nullptr), VST3_NOT_IMPLEMENTED);
}

TEST(Vst3Factory, QueryInterfaceAndStaticLifetime)
{
    Vst3PluginFactory* f = host_factory();
    ASSERT_NE(f, nullptr);
    for (const uint8_t* iid : {vst3_iid_funknown, vst3_iid_plugin_factory,
                               vst3_iid_plugin_factory2, vst3_iid_plugin_factory3}) {
        void* obj = nullptr;
        EXPECT_EQ(f->vtbl->query_interface(f, iid, &obj), VST3_OK);
        // Each of the four factory IIDs yields the factory's own pointer, so one object answers
        // all of them.
        EXPECT_EQ(obj, f);
    }
    // obj starts non-null so the next check proves that a refused query writes nullptr rather than
    // leaving the old value.
    void* obj = f;
    EXPECT_EQ(f->vtbl->query_interface(f, vst3_iid_component, &obj), VST3_NO_INTERFACE);
    EXPECT_EQ(obj, nullptr);
    // Hosts release the factory when done with it; it must outlive that.
    for (int i = 0; i < 10; i++) {
        // Each round adds one reference and drops two, ten more releases than add_refs in all; a
        // counted factory would be freed partway, so the count_classes call afterwards shows that
        // releases leave it usable.
        f->vtbl->add_ref(f);
        f->vtbl->release(f);
        f->vtbl->release(f);
    }
    EXPECT_EQ(f->vtbl->count_classes(f), 2);
}

TEST(Vst3Factory, CreateInstanceAcceptsOnlyTheListedInterfaces)
{
    Vst3PluginFactory* f = host_factory();
    ASSERT_NE(f, nullptr);
    // At creation each class accepts only FUnknown, IPluginBase and its own primary interface;
    // IAudioProcessor is refused here, and HostProcessor obtains it by query after creating the
    // component.
    struct Case {
        const uint8_t* cid;
        const uint8_t* iid;
        tresult result;
    } cases[] = {
        {processor_cid, vst3_iid_funknown, VST3_OK},
        {processor_cid, vst3_iid_plugin_base, VST3_OK},
        {processor_cid, vst3_iid_component, VST3_OK},
        {processor_cid, vst3_iid_audio_processor, VST3_NO_INTERFACE},
        {processor_cid, vst3_iid_edit_controller, VST3_NO_INTERFACE},
        {controller_cid, vst3_iid_funknown, VST3_OK},
        {controller_cid, vst3_iid_plugin_base, VST3_OK},
        {controller_cid, vst3_iid_edit_controller, VST3_OK},
        {controller_cid, vst3_iid_component, VST3_NO_INTERFACE},
        {controller_cid, vst3_iid_midi_mapping, VST3_NO_INTERFACE},
    };
    for (const Case& c : cases) {
        // The cases array is never an object, so starting obj at its address makes the null check
        // below prove that a refusal clears the out pointer.
        void* sentinel = (void*)&cases;
        void* obj = sentinel;
        EXPECT_EQ(f->vtbl->create_instance(f, c.cid, c.iid, &obj), c.result);
        if (c.result != VST3_OK) {
            EXPECT_EQ(obj, nullptr) << "a refused interface leaves a null pointer, as COM requires";
            continue;
        }
        // The primary interface whichever was asked for: it answers its own IID
        // with the same pointer.
        const uint8_t* primary =
            c.cid == processor_cid ? vst3_iid_component : vst3_iid_edit_controller;
        // host_query adds a reference, so together with the one create_instance returned the
        // object now holds two.
        void* again = host_query(obj, primary);
        EXPECT_EQ(again, obj);
        Vst3FUnknown* unknown = (Vst3FUnknown*)obj;
        // The first release leaves 1 and the second 0, proving create_instance handed out exactly
        // one reference and the query added one more.
        EXPECT_EQ(unknown->vtbl->release(unknown), 1u);
        EXPECT_EQ(unknown->vtbl->release(unknown), 0u);
    }
    uint8_t other_cid[16];
    memcpy(other_cid, processor_cid, 16);
    // Flipping one bit of the last byte gives an unknown class id; the factory answers
    // VST3_NO_INTERFACE for it and still clears obj.
    other_cid[15] ^= 1;
    void* obj = (void*)&cases;
    EXPECT_EQ(f->vtbl->create_instance(f, other_cid, vst3_iid_funknown, &obj), VST3_NO_INTERFACE);
    EXPECT_EQ(obj, nullptr);
}

// What a host reads from moduleinfo.json must be what its loading code reads
// from the module, where a class without a vendor takes the factory's.
TEST(Vst3Factory, ModuleInfoMatchesTheFactory)
{
    Vst3PluginFactory* f = host_factory();
    ASSERT_NE(f, nullptr);
    Vst3FactoryInfo info;
    ASSERT_EQ(f->vtbl->get_factory_info(f, &info), VST3_OK);
    // The factory facts come from the same get_factory_info record a host reads.
    Vst3FactoryFacts factory = {info.vendor, info.url, info.email, info.flags};

    Vst3ClassInfoW wide[2];
    // texts keeps the narrowed strings alive while classes stores their c_str pointers, so texts
    // must not be reassigned or leave scope before vst3_moduleinfo_format runs.
    std::string texts[2][4];
    Vst3ClassFacts classes[2];
    for (int32_t k = 0; k < 2; k++) {
        ASSERT_EQ(f->vtbl->get_class_info_unicode(f, k, &wide[k]), VST3_OK);
        texts[k][0] = host_narrow(wide[k].name);
        texts[k][1] = host_narrow(wide[k].vendor);
        if (texts[k][1].empty())
            texts[k][1] = info.vendor;
        texts[k][2] = host_narrow(wide[k].version);
        texts[k][3] = host_narrow(wide[k].sdk_version);
        Vst3ClassFacts& c = classes[k];
        memcpy(c.cid, wide[k].cid, 16);
        c.cardinality = wide[k].cardinality;
        c.category = wide[k].category;
        c.name = texts[k][0].c_str();
        c.class_flags = wide[k].class_flags;
        c.sub_categories = wide[k].sub_categories;
        c.vendor = texts[k][1].c_str();
        c.version = texts[k][2].c_str();
        c.sdk_version = texts[k][3].c_str();
        // The wide record carries a single SDK text, so it fills both the plain and the unicode
        // SDK fields.
        c.sdk_version_unicode = c.sdk_version;
    }
    // The module version passed in is the first class's version text; the returned buffer belongs
    // to the caller and is released with free at the end.
    char* expected = vst3_moduleinfo_format("wyrel-brolt", classes[0].version, &factory,
                                            classes, 2);
    ASSERT_NE(expected, nullptr);
    std::string shipped = host_moduleinfo_text();
    // An empty result means the file could not be read, which is reported separately from a
    // content mismatch.
    EXPECT_FALSE(shipped.empty());
    EXPECT_EQ(shipped, std::string(expected));
    // The expected text reverses the first four bytes of processor_cid, then each of the next two
    // pairs, and keeps the last eight in order (40 7a 1b 5e becomes 5E1B7A40), so the file must
    // hold COM-style GUID text, not a plain hex dump.
    EXPECT_NE(shipped.find("\"CID\": \"5E1B7A4093D24C6F8A152F7C0E9B4D31\""), std::string::npos);
    free(expected);
}

TEST(Vst3Module, FoldersFromTheModulePath)
{
    // module is the folder holding the binary; resources is the Resources sibling of that folder,
    // so for X\Contents\x86_64-win\m.vst3 the file name is dropped for module, and x86_64-win is
    // then replaced by Resources.
    struct Case {
        const wchar_t* path;
        const char* module;
        const char* resources;
    } cases[] = {
        {L"X\\Contents\\x86_64-win\\m.vst3", "X\\Contents\\x86_64-win", "X\\Contents\\Resources"},
        {L"C:\\Program Files\\Common Files\\VST3\\wyrel-brolt.vst3\\Contents\\x86_64-win\\wyrel-brolt.vst3",
         "C:\\Program Files\\Common Files\\VST3\\wyrel-brolt.vst3\\Contents\\x86_64-win",
         "C:\\Program Files\\Common Files\\VST3\\wyrel-brolt.vst3\\Contents\\Resources"},
        // Non-ASCII folders arrive as UTF-8.
        {L"D:\\M\u00fcller\\\u65e5\u672c\\x86_64-win\\m.vst3", "D:\\M\xc3\xbcller\\\xe6\x97\xa5\xe6\x9c\xac\\x86_64-win",
         "D:\\M\xc3\xbcller\\\xe6\x97\xa5\xe6\x9c\xac\\Resources"},
    };
    for (const Case& c : cases) {
        char* module = nullptr;
        char* resources = nullptr;
        // On success the call returns 0 with both strings allocated, and each is freed with free
        // below.
        ASSERT_EQ(vst3_folders_from_path(c.path, &module, &resources), 0);
        EXPECT_STREQ(module, c.module);
        EXPECT_STREQ(resources, c.resources);
        free(module);
        free(resources);
    }
    // Both outputs start at a bogus non-null value so the checks below show that a failure resets
    // them to null.
    char* module = (char*)1;
    char* resources = (char*)1;
    // A bare file name has no folder to take, so the call fails with -1.
    EXPECT_EQ(vst3_folders_from_path(L"m.vst3", &module, &resources), -1);
    EXPECT_EQ(module, nullptr);
    // A lone surrogate is not text: refused, nothing left allocated.
    EXPECT_EQ(vst3_folders_from_path(L"A\\\xd800x\\B\\m.vst3", &module, &resources), -1);
    EXPECT_EQ(resources, nullptr);
}

}  // namespace
