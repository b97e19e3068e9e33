// A NaN or an infinity in the audio a host hands to run: the instance is
// clean again from the next run on, without a new activation.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "lv2/lv2_binding.h"
#include "tests/engine/engine_test_support.h"
#include "tests/lv2/lv2_test_host.h"

TEST(Lv2NonFiniteInput, RunRecoversAtTheNextBlock)
{
    LoadedModule module;
    ASSERT_TRUE(module.load(lv2_module_path())) << lv2_module_path();
    const LV2_Descriptor* d = module.lv2_descriptor(0);
    ASSERT_NE(d, nullptr);
    const float fs = 48000.0f;
    // With 256-frame runs and the bad sample at 100, the damage falls in the first run. The
    // stretch allowed to differ is the 156 samples up to the second run, from which the output
    // must equal a fresh start.
    const uint32_t block = 256, bad_at = 100;
    const float values[ENGINE_PARAM_COUNT] = {85.0f, 40.0f, 50.0f, 100.0f, 100.0f, 0.0f};
    // Indexed by port. Ports 2 to 6 carry values, and the enabled port at 1.0 corresponds to
    // bypass 0 in values.
    float controls[LV2_PORT_COUNT] = {0, 0, 85.0f, 40.0f, 50.0f, 100.0f, 100.0f, 1.0f};
    const std::vector<float> clean = noise(4 * block, 0.8f, 21);
    for (float bad : {NAN, INFINITY}) {
        TestHost host;
        std::vector<const LV2_Feature*> features = host.features(true, true);
        LV2_Handle h = d->instantiate(d, fs, lv2_bundle_path().c_str(), features.data());
        ASSERT_NE(h, nullptr);
        for (uint32_t port = LV2_PORT_FIRST_CONTROL; port < LV2_PORT_COUNT; port++)
            d->connect_port(h, port, &controls[port]);
        d->activate(h);
        std::vector<float> in = clean, out(in.size());
        // Only this one sample differs from the clean input.
        in[bad_at] = bad;
        for (uint32_t start = 0; start < in.size(); start += block) {
            d->connect_port(h, LV2_PORT_INPUT, &in[start]);
            d->connect_port(h, LV2_PORT_OUTPUT, &out[start]);
            // Each run gets the next 256-frame slice through freshly connected audio ports.
            d->run(h, block);
        }
        d->cleanup(h);
        EXPECT_EQ(recovery_fault(out, clean, bad_at, block - bad_at, values, fs), "") << bad;
    }
}
