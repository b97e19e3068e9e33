// A NaN or an infinity in the audio a host hands to process: the processor
// is clean again from the next block on, without a new activation.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "tests/engine/engine_test_support.h"
#include "tests/vst3/host.h"

TEST(Vst3NonFiniteInput, ProcessRecoversAtTheNextBlock)
{
    const double fs = 44100.0;
    const int32_t block = 256;
    const size_t bad_at = 100;
    const std::vector<float> clean = noise(4 * block, 0.8f, 22);
    float defaults[ENGINE_PARAM_COUNT];
    for (int32_t i = 0; i < ENGINE_PARAM_COUNT; i++)
        defaults[i] = engine_params[i].default_value;
    for (float bad : {NAN, INFINITY}) {
        HostProcessor host;
        host.start(fs);
        std::vector<float> in = clean, out(in.size());
        in[bad_at] = bad;
        for (size_t start = 0; start < in.size(); start += block)
            ASSERT_EQ(host.process(&in[start], &out[start], block, nullptr), VST3_OK);
        EXPECT_EQ(recovery_fault(out, clean, bad_at, block - bad_at, defaults, (float)fs), "")
            << bad;
    }
}
