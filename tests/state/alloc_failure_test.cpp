// Exhausted memory in the state archive: every allocation an operation makes
// is failed in turn. Each failure must be reported (null or -1, errno as the
// operation promises), leave no allocation behind and leave the caller's
// data intact. glibc only, where malloc can be replaced and still reach the
// real allocator; sanitizer builds bring their own allocator and skip it.
#include <gtest/gtest.h>

#if defined(__GLIBC__) && !defined(BROLT_SANITIZED)

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "state/state.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
}

namespace {

// While armed, allocation number fail_at fails (without touching errno, so
// the test sees only what the code sets) and live counts the blocks taken
// minus the blocks given back.
volatile int armed = 0;
volatile long calls = 0;
volatile long fail_at = 0;
volatile long live = 0;

bool should_fail()
{
    if (!armed)
        return false;
    calls = calls + 1;
    return calls == fail_at;
}

void arm(long n)
{
    calls = 0;
    live = 0;
    fail_at = n;
    armed = 1;
}

// Returns whether allocation n was reached, i.e. whether a failure happened.
bool disarm()
{
    armed = 0;
    return calls >= fail_at;
}

}  // namespace

extern "C" void* malloc(size_t size)
{
    if (should_fail())
        return NULL;
    void* p = __libc_malloc(size);
    if (p && armed)
        live = live + 1;
    return p;
}

extern "C" void* calloc(size_t n, size_t size)
{
    if (should_fail())
        return NULL;
    void* p = __libc_calloc(n, size);
    if (p && armed)
        live = live + 1;
    return p;
}

extern "C" void* realloc(void* old, size_t size)
{
    if (should_fail())
        return NULL;
    void* p = __libc_realloc(old, size);
    if (p && !old && armed)
        live = live + 1;
    return p;
}

extern "C" void free(void* p)
{
    if (p && armed)
        live = live - 1;
    __libc_free(p);
}

namespace {

const float VALUES[ENGINE_PARAM_COUNT] = {12.5f, 0.0f, 99.75f, 33.0f, 187.25f, 1.0f};

// A saved document with one extra member in each archive, so that parsing
// also collects extras.
std::string document_with_extras()
{
    state_doc doc;
    StateSaveValues keep;
    EXPECT_EQ(state_doc_init(&doc), 0);
    EXPECT_EQ(state_doc_fill(&doc, &keep, "lv2", 48000.0f, VALUES), 0);
    kv_map_insert(doc.dsp_extra, "notes", 5, "n", 1);
    kv_map_insert(doc.outer_extra, "cover", 5, "c", 1);
    size_t size = 0;
    uint8_t* blob = state_doc_serialize(&doc, &size);
    state_doc_free(&doc);
    std::string s((const char*)blob, size);
    free(blob);
    return s;
}

std::string keys_of(const kv_map* map)
{
    std::string out;
    kv_map_for_each(
        map,
        [](const uint8_t* k, uint64_t kl, const uint8_t*, uint64_t, void* ctx) {
            ((std::string*)ctx)->append((const char*)k, kl).push_back('|');
            return 0;
        },
        &out);
    return out;
}

// What one failed run reports.
struct Outcome {
    long step;
    bool failed;  // the operation reported failure
    int error;    // errno afterwards, 0 when untouched
    long leaked;
};

// Runs op with allocation 1, 2, ... failing until it completes without a
// failure; returns the outcome of every failed step. op returns whether it
// reported failure and releases whatever it produced; it allocates nothing
// of its own. kept: the blocks a successful op legitimately keeps.
template <typename Op> std::vector<Outcome> fail_each_allocation(Op op, long kept = 0)
{
    std::vector<Outcome> outcomes;
    for (long n = 1; n < 10000; n++) {
        errno = 0;
        arm(n);
        bool failed = op();
        int error = errno;
        bool reached = disarm();
        if (!reached) {
            EXPECT_FALSE(failed) << "failed without a failing allocation";
            EXPECT_EQ(live, kept) << "blocks left by the successful run";
            return outcomes;
        }
        outcomes.push_back({n, failed, error, live});
    }
    ADD_FAILURE() << "never completed";
    return outcomes;
}

}  // namespace

TEST(StateOutOfMemory, ReadersReportEnomemAndFreeThePartialMap)
{
    const std::string blob = document_with_extras();
    std::string records;
    for (const char* key : {"b", "a", "c"}) {
        uint8_t header[8] = {1, 0, 0, 0, 2, 0, 0, 0};
        records.append((const char*)header, 8).append(key).append("vv");
    }
    const struct {
        const char* what;
        const void* bytes;
        size_t size;
        kv_map* (*parse)(const void*, size_t);
    } readers[] = {
        {"tar_parse", blob.data(), blob.size(), tar_parse},
        {"kv_map_parse", records.data(), records.size(), kv_map_parse},
    };
    for (const auto& r : readers) {
        std::vector<Outcome> outcomes = fail_each_allocation([&] {
            kv_map* map = r.parse(r.bytes, r.size);
            kv_map_free(map);
            return map == NULL;
        });
        ASSERT_GE(outcomes.size(), 3u) << r.what;
        for (const Outcome& o : outcomes) {
            EXPECT_TRUE(o.failed) << r.what << " step " << o.step;
            EXPECT_EQ(o.leaked, 0) << r.what << " step " << o.step;
            // Only a failure to create the map itself leaves errno alone.
            EXPECT_EQ(o.error, o.step == 1 ? 0 : ENOMEM) << r.what << " step " << o.step;
        }
    }
}

TEST(StateOutOfMemory, DocumentParseFailsWholeAndLeavesNothingToRelease)
{
    const std::string blob = document_with_extras();
    std::vector<Outcome> outcomes = fail_each_allocation([&] {
        state_doc doc;
        if (state_doc_parse(&doc, blob.data(), blob.size()) != 0) {
            bool empty = !doc.info && !doc.parameters && !doc.dsp_extra && !doc.outer_extra;
            return empty;  // a failure with maps left over counts as not reported
        }
        uint64_t length = 0;
        bool complete = kv_map_find(doc.dsp_extra, "notes", 5, &length) &&
                        kv_map_find(doc.outer_extra, "cover", 5, &length);
        state_doc_free(&doc);
        return !complete;
    });
    ASSERT_GE(outcomes.size(), 10u);
    bool enomem_seen = false;
    for (const Outcome& o : outcomes) {
        EXPECT_TRUE(o.failed) << "step " << o.step;
        EXPECT_EQ(o.leaked, 0) << "step " << o.step;
        // A map that cannot be created passes the failure on without errno.
        EXPECT_TRUE(o.error == ENOMEM || o.error == 0) << "step " << o.step << " errno " << o.error;
        enomem_seen = enomem_seen || o.error == ENOMEM;
    }
    EXPECT_TRUE(enomem_seen);
}

TEST(StateOutOfMemory, WritersReturnNullAndKeepTheDocument)
{
    state_doc doc;
    StateSaveValues keep;
    ASSERT_EQ(state_doc_init(&doc), 0);
    ASSERT_EQ(state_doc_fill(&doc, &keep, "vst3", 44100.0f, VALUES), 0);
    size_t size = 0;
    uint8_t* expected = state_doc_serialize(&doc, &size);
    ASSERT_NE(expected, nullptr);
    const std::string reference((const char*)expected, size);
    free(expected);

    std::vector<Outcome> outcomes = fail_each_allocation([&] {
        size_t out_size = 0;
        uint8_t* out = state_doc_serialize(&doc, &out_size);
        bool same = out && out_size == reference.size() &&
                    memcmp(out, reference.data(), out_size) == 0;
        free(out);
        return !same;
    });
    ASSERT_GE(outcomes.size(), 10u);
    for (const Outcome& o : outcomes) {
        EXPECT_TRUE(o.failed) << "step " << o.step;
        EXPECT_EQ(o.leaked, 0) << "step " << o.step;
    }
    // The document is untouched: it still writes the same blob.
    uint8_t* again = state_doc_serialize(&doc, &size);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::string((const char*)again, size), reference);
    free(again);
    state_doc_free(&doc);
}

TEST(StateOutOfMemory, InsertAndInitLeaveNothingHalfDone)
{
    kv_map* map = kv_map_new();
    ASSERT_NE(map, nullptr);
    for (const char* key : {"m", "c", "x", "a"})
        ASSERT_EQ(kv_map_insert(map, key, 1, NULL, 0), 0);
    const std::string before = keys_of(map);
    std::vector<Outcome> outcomes = fail_each_allocation([&] {
        return kv_map_insert(map, "b", 1, NULL, 0) != 0;
    }, 2);
    ASSERT_EQ(outcomes.size(), 2u);  // the entry and the node
    for (const Outcome& o : outcomes) {
        EXPECT_TRUE(o.failed);
        EXPECT_EQ(o.leaked, 0);
    }
    // Every failed insert left the map as it was; the final one went in.
    EXPECT_EQ(keys_of(map), "a|b|c|m|x|");
    EXPECT_EQ(before, "a|c|m|x|");
    kv_map_free(map);

    outcomes = fail_each_allocation([] {
        state_doc doc;
        if (state_doc_init(&doc) != 0)
            return true;
        state_doc_free(&doc);
        return false;
    });
    ASSERT_EQ(outcomes.size(), 4u);  // one per map
    for (const Outcome& o : outcomes) {
        EXPECT_TRUE(o.failed);
        EXPECT_EQ(o.leaked, 0) << "step " << o.step;
    }
}

#endif
