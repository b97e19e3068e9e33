// One non-finite input sample (NaN, an infinity, or a value whose 4x input
// gain overflows) must not poison the engine for good: the block after the
// damaged one is what a freshly reset engine makes of the same input.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>

#include "engine_test_support.h"

namespace {

const uint32_t BLOCK = 64;
const size_t BAD_AT = 100;  // inside the second block

struct Damage {
    const char* what;
    float value;
};

const Damage damages[] = {
    {"NaN", NAN}, {"-NaN", -NAN}, {"+Inf", INFINITY}, {"-Inf", -INFINITY}, {"4x overflows", 1e38f},
};

const float values[ENGINE_PARAM_COUNT] = {80, 35, 50, 70, 100, 0};

}  // namespace

TEST(NonFiniteInput, BlockAfterTheDamageIsAFreshStart)
{
    DenormalScope ftz;
    const std::vector<float> clean = noise(2000, 0.9f);
    const size_t next_block = (BAD_AT / BLOCK + 1) * BLOCK;
    for (float fs : {44100.0f, 96000.0f, 192000.0f}) {  // N = 4, 2, 1
        for (const Damage& d : damages) {
            std::vector<float> in = clean, out(in.size());
            in[BAD_AT] = d.value;
            Engine e = engine_with_values(values, fs);
            for (size_t pos = 0; pos < in.size(); pos += BLOCK) {
                uint32_t n = (uint32_t)std::min<size_t>(BLOCK, in.size() - pos);
                engine_process(&e, &in[pos], &out[pos], n);
            }
            EXPECT_EQ(recovery_fault(out, clean, BAD_AT, next_block - BAD_AT, values, fs), "")
                << d.what << " at " << fs;
        }
    }
}

TEST(NonFiniteInput, GlidesInProgressGoOn)
{
    // Only the signal's state is cleared: a volume glide and a drive glide
    // under way go on as if nothing had happened.
    DenormalScope ftz;
    Engine damaged = engine_with_values(values, 48000.0f), clean = damaged;
    for (Engine* e : {&damaged, &clean}) {
        engine_set_parameter(e, ENGINE_PARAM_VOLUME, 180.0f);
        engine_set_parameter(e, ENGINE_PARAM_DRIVE, 20.0f);
    }
    std::vector<float> in = noise(BLOCK, 0.5f), out(BLOCK);
    engine_process(&clean, in.data(), out.data(), BLOCK);
    in[10] = NAN;
    engine_process(&damaged, in.data(), out.data(), BLOCK);
    EXPECT_EQ(damaged.volume.value, clean.volume.value);
    EXPECT_EQ(damaged.clip.pot_s, clean.clip.pot_s);
    EXPECT_NE(damaged.clip.pot_s, damaged.clip.pot_t);
    EXPECT_EQ(damaged.clip_state[0], 0.0f);
}
