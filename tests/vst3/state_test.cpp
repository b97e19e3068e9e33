// State through in-memory host streams: what getState writes, what setState
// and setComponentState accept, and setState racing the audio thread.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <atomic>
#include <thread>

#include "engine/denormal_guard.h"
#include "state/state.h"
#include "tests/vst3/host.h"

namespace {

// Plain values in engine parameter order, carried by the saved blobs. The controller test turns
// each into a normalized value; volume 150 on its 0 to 200 range gives 0.75.
const float saved_values[ENGINE_PARAM_COUNT] = {25.0f, 80.0f, 10.0f, 60.0f, 150.0f, 1.0f};

// A processor at 48 kHz whose engine holds `values`, set through a queue.
void set_through_queue(HostProcessor& host, const float values[ENGINE_PARAM_COUNT])
{
    // A process call with no buffers and zero samples only takes the queues: one point at offset 0
    // per parameter, so the engine holds values once the call returns.
    ParamChanges changes;
    host_queue_values(&changes, values);
    Vst3ProcessData data = {};
    data.input_parameter_changes = changes.changes();
    host.audio->vtbl->process(host.audio, &data);
}

std::vector<uint8_t> get_state(Vst3Component* c, tresult* result = nullptr)
{
    // The stream starts empty. Whatever was written is returned even when get_state fails, and
    // result, if given, receives the return code.
    MemoryStream stream;
    tresult r = c->vtbl->get_state(c, stream.stream());
    if (result)
        *result = r;
    return stream.bytes;
}

tresult set_state(Vst3Component* c, const std::vector<uint8_t>& blob, int64_t position = 0)
{
    // The stream's position starts at position, as a host may leave it.
    MemoryStream stream(blob, position);
    return c->vtbl->set_state(c, stream.stream());
}

std::vector<uint8_t> saved_blob()
{
    // The reference blob: what a processor at 48000 saves after its engine took saved_values.
    // Other saves are compared with it byte for byte.
    HostProcessor host;
    host.start(48000);
    set_through_queue(host, saved_values);
    return get_state(host.component);
}

// The document's blob; the document is released.
std::vector<uint8_t> serialized(state_doc* doc)
{
    size_t size = 0;
    // The caller owns the returned blob and frees it with free; a null blob gives an empty vector,
    // with the failure already recorded.
    uint8_t* blob = state_doc_serialize(doc, &size);
    EXPECT_NE(blob, nullptr);
    std::vector<uint8_t> out(blob, blob + (blob ? size : 0));
    free(blob);
    state_doc_free(doc);
    return out;
}

// A document made with the state archive directly, as another writer would.
std::vector<uint8_t> document(const char* format, float sample_rate,
                              const float values[ENGINE_PARAM_COUNT])
{
    state_doc doc;
    EXPECT_EQ(state_doc_init(&doc), 0);
    StateSaveValues keep;
    // Filled through the archive with the given format and rate, so a processor's save can be
    // compared with it byte for byte.
    EXPECT_EQ(state_doc_fill(&doc, &keep, format, sample_rate, values), 0);
    return serialized(&doc);
}

// Only "id" and six parameters; drive's value has drive_bytes bytes.
std::vector<uint8_t> minimal_document(size_t drive_bytes)
{
    state_doc doc;
    EXPECT_EQ(state_doc_init(&doc), 0);
    // The id must be the one this module checks, since the same text with one byte changed is
    // refused below.
    kv_map_insert(doc.info, "id", 2, "wyrel-brolt", 11);
    static const float values[ENGINE_PARAM_COUNT] = {70, 20, 30, 40, 50, 0};
    // Drive's entry takes drive_bytes bytes starting at values[0]. With 4 it is a normal float; 3
    // and 8 give a wrong-sized value that loading must refuse.
    for (int32_t i = 0; i < ENGINE_PARAM_COUNT; i++)
        kv_map_insert(doc.parameters, engine_params[i].key, strlen(engine_params[i].key),
                      &values[i], i == 0 ? drive_bytes : 4);
    return serialized(&doc);
}

// The blob with the first occurrence of `from` replaced by `to` (same length).
std::vector<uint8_t> patched(std::vector<uint8_t> blob, const void* from, const void* to,
                             size_t n)
{
    // Scans every start where n bytes fit; only the first match is replaced.
    for (size_t i = 0; i + n <= blob.size(); i++) {
        if (memcmp(&blob[i], from, n) == 0) {
            memcpy(&blob[i], to, n);
            return blob;
        }
    }
    // A missing pattern would leave the blob unchanged and test nothing, so it fails the test.
    ADD_FAILURE() << "pattern not in the blob";
    return blob;
}

void expect_engine_values(const HostProcessor& host, const float values[ENGINE_PARAM_COUNT])
{
    for (int32_t i = 0; i < ENGINE_PARAM_COUNT; i++)
        EXPECT_EQ(host.engine_value(i), values[i]) << engine_params[i].key;
}

TEST(Vst3State, SaveIsOneDocumentInOneChunk)
{
    HostProcessor host;
    host.start(48000);
    set_through_queue(host, saved_values);
    MemoryStream stream;
    ASSERT_EQ(host.component->vtbl->get_state(host.component, stream.stream()), VST3_OK);
    // The whole document arrives in exactly one write call of STATE_BLOB_SIZE bytes.
    EXPECT_EQ(stream.bytes.size(), (size_t)STATE_BLOB_SIZE);
    EXPECT_EQ(stream.write_calls, 1);

    state_doc doc;
    ASSERT_EQ(state_doc_parse(&doc, stream.bytes.data(), stream.bytes.size()), 0);
    uint64_t length = 0;
    // The info map carries the writer's format as "vst3" and the rate as a 4-byte float.
    const uint8_t* format = kv_map_find(doc.info, "format", 6, &length);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(std::string((const char*)format, (size_t)length), "vst3");
    const uint8_t* rate = kv_map_find(doc.info, "sample_rate", 11, &length);
    ASSERT_NE(rate, nullptr);
    float fs;
    memcpy(&fs, rate, 4);
    EXPECT_EQ(fs, 48000.0f);
    float values[ENGINE_PARAM_COUNT];
    ASSERT_EQ(state_doc_load_values(&doc, values), 0);
    for (int32_t i = 0; i < ENGINE_PARAM_COUNT; i++)
        EXPECT_EQ(values[i], saved_values[i]);
    state_doc_free(&doc);

    // A never activated processor saves sample rate 0 and the defaults.
    HostProcessor fresh;
    Vst3FUnknown context;
    fresh.component->vtbl->initialize(fresh.component, &context);
    // Defaults in engine order. Without activation the saved rate is 0, and the save equals a
    // document built from these values through the archive.
    float defaults[ENGINE_PARAM_COUNT] = {50, 50, 50, 100, 100, 0};
    EXPECT_EQ(get_state(fresh.component), document("vst3", 0.0f, defaults));
}

TEST(Vst3State, SetThenGetIsByteIdentical)
{
    std::vector<uint8_t> blob = saved_blob();
    ASSERT_EQ(blob.size(), (size_t)STATE_BLOB_SIZE);
    HostProcessor host;
    host.start(48000);
    // Pending (no process yet): the restored values are what gets saved.
    ASSERT_EQ(set_state(host.component, blob), VST3_OK);
    EXPECT_EQ(host_processor_record(host.component)->exchange.restored, 1);
    EXPECT_EQ(get_state(host.component), blob);
    // Several in a row, from a stream the host left at position 100.
    ASSERT_EQ(set_state(host.component, blob, 100), VST3_OK);
    ASSERT_EQ(set_state(host.component, blob, (int64_t)blob.size()), VST3_OK);
    EXPECT_EQ(get_state(host.component), blob);
    // Applied by the next block.
    std::vector<float> in(64, 0.1f), out(64);
    // The first block moves the pending values into the engine; saving afterwards still gives the
    // same bytes.
    host.process(in.data(), out.data(), 64, nullptr);
    expect_engine_values(host, saved_values);
    EXPECT_EQ(get_state(host.component), blob);
}

TEST(Vst3State, ShortWritesFailTheSave)
{
    HostProcessor host;
    host.start(44100);
    MemoryStream stream;
    // The stream accepts at most 1000 bytes per write. The save stops after that one short write,
    // without retrying, and reports FALSE.
    stream.max_write = 1000;
    EXPECT_EQ(host.component->vtbl->get_state(host.component, stream.stream()), VST3_FALSE);
    EXPECT_EQ(stream.write_calls, 1);
    EXPECT_EQ(stream.bytes.size(), 1000u);
    // Null streams are refused for both saving and loading.
    EXPECT_EQ(host.component->vtbl->get_state(host.component, nullptr), VST3_FALSE);
    EXPECT_EQ(host.component->vtbl->set_state(host.component, nullptr), VST3_FALSE);
}

TEST(Vst3State, AnotherWritersDocumentLoads)
{
    // The LV2 module writes "lv2" as its format; only "id" and the values count.
    const float values[ENGINE_PARAM_COUNT] = {12.5f, 99.0f, 0.0f, 33.0f, 200.0f, 0.0f};
    HostProcessor host;
    host.start(44100);
    // Format "lv2" and rate 96000 differ from this writer's, yet the values load, so neither field
    // decides acceptance.
    ASSERT_EQ(set_state(host.component, document("lv2", 96000.0f, values)), VST3_OK);
    std::vector<float> in(32, 0.0f), out(32);
    host.process(in.data(), out.data(), 32, nullptr);
    expect_engine_values(host, values);

    // Values out of range are limited on the way in; bypass snaps at 0.5.
    const float wild[ENGINE_PARAM_COUNT] = {-5.0f, 1e9f, INFINITY, -INFINITY, 250.0f, 0.5f};
    // Each value is limited to its range: drive -5 becomes 0, 1e9 and infinity become 100,
    // negative infinity becomes 0, 250 becomes the maximum 200, and bypass 0.5 rounds up to 1.
    const float limited[ENGINE_PARAM_COUNT] = {0.0f, 100.0f, 100.0f, 0.0f, 200.0f, 1.0f};
    ASSERT_EQ(set_state(host.component, document("lv2", 0.0f, wild)), VST3_OK);
    host.process(in.data(), out.data(), 32, nullptr);
    expect_engine_values(host, limited);
    // A document with only the id and the six parameters is enough to load.
    ASSERT_EQ(set_state(host.component, minimal_document(4)), VST3_OK);
}

TEST(Vst3State, RefusedDocumentsChangeNothing)
{
    std::vector<uint8_t> good = saved_blob();
    // NaN is kept in a float variable so its bytes can be copied into the patch.
    const float nan_bits = NAN;
    float drive = 25.0f;
    uint8_t drive_record[13] = {5, 0, 0, 0, 4, 0, 0, 0, 'd', 'r', 'i', 'v', 'e'};
    uint8_t nan_record[17], drive_value[17];
    // drive_value is drive_record followed by 25.0f, the saved drive, so the patch finds the drive
    // entry and swaps only its value for NaN.
    memcpy(drive_value, drive_record, 13);
    memcpy(drive_value + 13, &drive, 4);
    memcpy(nan_record, drive_record, 13);
    memcpy(nan_record + 13, &nan_bits, 4);
    struct Case {
        const char* what;
        std::vector<uint8_t> blob;
    } cases[] = {
        {"empty stream", {}},
        {"not an archive", std::vector<uint8_t>(5632, 0x41)},
        {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + 3000)},
        {"another plug-in's id", patched(good, "wyrel-brolt", "wyrel-brolx", 11)},
        {"drive is NaN", patched(good, drive_value, nan_record, 17)},
        {"drive missing", patched(good, "drive", "drivf", 5)},
        {"drive of 3 bytes", minimal_document(3)},
        {"drive of 8 bytes", minimal_document(8)},
    };
    HostProcessor host;
    host.start(48000);
    // Taken before any case, to show afterwards that no refused document reached the pending
    // state.
    std::vector<uint8_t> before = get_state(host.component);
    Vst3EditController* controller = host_create_controller();
    ASSERT_NE(controller, nullptr);
    Vst3FUnknown context;
    controller->vtbl->initialize(controller, &context);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each refusal must leave restored at 0 and the save unchanged.
        EXPECT_EQ(set_state(host.component, c.blob), VST3_FALSE);
        EXPECT_EQ(host_processor_record(host.component)->exchange.restored, 0);
        EXPECT_EQ(get_state(host.component), before);
        MemoryStream stream(c.blob);
        EXPECT_EQ(controller->vtbl->set_component_state(controller, stream.stream()), VST3_FALSE);
        // The controller keeps drive at normalized 0.5, its default 50 on 0 to 100, after each
        // refused component state.
        EXPECT_EQ(controller->vtbl->get_param_normalized(controller, vst3_param_ids[0]), 0.5);
    }
    MemoryStream broken(good);
    // Seeking fails on this stream, so both entry points refuse it even though its bytes are good.
    broken.fail_seek = 1;
    EXPECT_EQ(host.component->vtbl->set_state(host.component, broken.stream()), VST3_FALSE);
    EXPECT_EQ(controller->vtbl->set_component_state(controller, broken.stream()), VST3_FALSE);
    EXPECT_EQ(controller->vtbl->set_component_state(controller, nullptr), VST3_FALSE);
    const float defaults[ENGINE_PARAM_COUNT] = {50, 50, 50, 100, 100, 0};
    // No refused document ever reached the engine.
    expect_engine_values(host, defaults);
    controller->vtbl->release(controller);
}

TEST(Vst3State, ControllerTakesTheComponentState)
{
    Vst3EditController* c = host_create_controller();
    ASSERT_NE(c, nullptr);
    Vst3FUnknown context;
    c->vtbl->initialize(c, &context);
    // Position 100 again: the controller also reads the whole document from its start.
    MemoryStream stream(saved_blob(), 100);
    ASSERT_EQ(c->vtbl->set_component_state(c, stream.stream()), VST3_OK);
    for (int32_t i = 0; i < ENGINE_PARAM_COUNT; i++) {
        // normalized = (value - minimum) / (maximum - minimum); for volume, 150 on 0..200 gives
        // 0.75.
        double normalized = (saved_values[i] - engine_params[i].minimum) /
                            (double)(engine_params[i].maximum - engine_params[i].minimum);
        EXPECT_EQ(c->vtbl->get_param_normalized(c, vst3_param_ids[i]), normalized);
    }
    c->vtbl->release(c);
}

TEST(Vst3State, LoadCallsBackOnceForAWholeDocument)
{
    struct Log {
        std::string calls;
        std::vector<float> values;
    } log;
    // The first two callbacks log L and U; the third logs the parameter index as a digit and keeps
    // the value.
    state_load_callbacks callbacks = {
        &log,
        [](void* u) { ((Log*)u)->calls += "L"; },
        [](void* u) { ((Log*)u)->calls += "U"; },
        [](void* u, int32_t i, float v) {
            ((Log*)u)->calls += (char)('0' + i);
            ((Log*)u)->values.push_back(v);
        },
    };
    std::vector<uint8_t> blob = saved_blob();
    ASSERT_EQ(vst3_state_load(blob.data(), (int64_t)blob.size(), &callbacks), 0);
    // One L, then the six values in index order, then one U: a single pair of calls around the
    // whole document.
    EXPECT_EQ(log.calls, "L012345U");
    EXPECT_EQ(log.values, std::vector<float>(saved_values, saved_values + ENGINE_PARAM_COUNT));
    log.calls.clear();
    std::vector<uint8_t> bad = minimal_document(3);
    // A refused document logs nothing at all, because validation finishes before any callback, so
    // no partial document is ever applied.
    EXPECT_EQ(vst3_state_load(bad.data(), (int64_t)bad.size(), &callbacks), -1);
    EXPECT_EQ(vst3_state_load(nullptr, 0, &callbacks), -1);
    EXPECT_EQ(log.calls, "");
}

// A restore before activation is in place for the first block, with no
// glide from the old values.
TEST(Vst3State, RestoreBeforeActivationStartsOnTheRestoredValues)
{
    std::vector<uint8_t> blob = saved_blob();
    HostProcessor host;
    Vst3Component* c = host.component;
    Vst3FUnknown context;
    ASSERT_EQ(c->vtbl->initialize(c, &context), VST3_OK);
    // The restore comes before setup and activation.
    ASSERT_EQ(set_state(c, blob), VST3_OK);
    Vst3ProcessSetup setup = {0, VST3_SAMPLE32, 256, 44100};
    host.audio->vtbl->setup_processing(host.audio, &setup);
    c->vtbl->activate_bus(c, VST3_AUDIO, VST3_INPUT, 0, 1);
    c->vtbl->activate_bus(c, VST3_AUDIO, VST3_OUTPUT, 0, 1);
    ASSERT_EQ(c->vtbl->set_active(c, 1), VST3_OK);
    std::vector<float> in(256), out(256), want(256);
    // A deterministic pattern in [-0.5, 0.49]; for i = 3, 111 % 100 = 11 gives -0.39.
    for (size_t i = 0; i < in.size(); i++)
        in[i] = (float)((i * 37) % 100) / 100.0f - 0.5f;
    host.process(in.data(), out.data(), 256, nullptr);
    expect_engine_values(host, saved_values);

    Engine ref;
    engine_init(&ref);
    engine_set_sample_rate(&ref, 44100.0f);
    // Every value is set before the reset, so the reference starts on them with no glide; equality
    // shows the activation did the same.
    for (int32_t i = 0; i < ENGINE_PARAM_COUNT; i++)
        engine_set_parameter(&ref, i, saved_values[i]);
    engine_reset(&ref);
    uint32_t saved = denormal_guard_enter();
    engine_process(&ref, in.data(), want.data(), 256);
    denormal_guard_leave(saved);
    EXPECT_EQ(out, want);
}

// setState and getState on the main thread while the audio thread
// processes: nothing tears, and the last restore wins.
TEST(Vst3State, SetStateWhileProcessing)
{
    const float other[ENGINE_PARAM_COUNT] = {90.0f, 10.0f, 70.0f, 20.0f, 30.0f, 0.0f};
    // blobs[0] is built with format "vst3" at 48000, so a save after restoring it matches its
    // bytes exactly, just as it does for blobs[1].
    std::vector<uint8_t> blobs[2] = {document("vst3", 48000.0f, other), saved_blob()};
    HostProcessor host;
    host.start(48000);
    std::atomic<int> stop(0);
    std::atomic<int> blocks(0);
    // The audio thread processes 64-sample blocks with an empty change list until stop is set or
    // 200000 blocks have run.
    std::thread audio([&] {
        std::vector<float> in(64, 0.25f), out(64);
        // Bounded, whatever the main thread does.
        for (int i = 0; i < 200000 && !stop.load(); i++) {
            ParamChanges changes;
            host.process(in.data(), out.data(), 64, changes.changes());
            blocks++;
        }
    });
    // At least 200 rounds and until the audio thread has run a while
    // alongside; ends on the second blob.
    // A failure ends the loop, not the test: the audio thread is joined first.
    int round = 0;
    // The block count when the audio thread was first seen running; -1 until then.
    int start = -1;
    bool failed = false;
    // Continues until there have been 200 rounds, the audio thread has been seen, 2000 blocks have
    // run since, and round is even. That means the last completed round was odd, so blobs[1] was
    // restored last; the loop is capped at 20000 rounds.
    while (!failed && round < 20000 &&
           (round < 200 || start < 0 || blocks.load() - start < 2000 || round % 2 == 1)) {
        if (start < 0 && blocks.load() > 0)
            start = blocks.load();
        tresult result = set_state(host.component, blobs[round % 2]);
        std::vector<uint8_t> got = get_state(host.component);
        // A save must match one whole blob, never a mix of the two.
        failed = result != VST3_OK || !(got == blobs[0] || got == blobs[1]);
        EXPECT_FALSE(failed) << "round " << round << ": setState " << result;
        round++;
    }
    // The thread is stopped and joined before the ASSERT, so a failure never leaves it running
    // while host is still on this stack.
    stop = 1;
    audio.join();
    ASSERT_FALSE(failed);
    EXPECT_GE(blocks.load(), 2000);
    std::vector<float> in(64, 0.25f), out(64);
    // One more block applies the last pending restore, so the engine must hold saved_values.
    host.process(in.data(), out.data(), 64, nullptr);
    expect_engine_values(host, saved_values);
}

}  // namespace
