// Oversampling: the factor for each host rate and the measured response of
// the Chebyshev cascade.
#include <gtest/gtest.h>

#include <string.h>

#include <complex>

#include "engine/resampler.h"
#include "engine_test_support.h"

namespace {

// Magnitude of the eight-section cascade at f (Hz), oversampled rate fs_os.
double cascade_gain(const Resampler& rs, double f, double fs_os)
{
    std::complex<double> z1 = std::polar(1.0, -2.0 * test_pi * f / fs_os), z2 = z1 * z1;
    std::complex<double> h = 1.0;
    for (int k = 0; k < RESAMPLER_SECTIONS; k++)
        h *= ((double)rs.b0[k] + (double)rs.b1[k] * z1 + (double)rs.b0[k] * z2) /
             (1.0 - (double)rs.na1[k] * z1 - (double)rs.na2[k] * z2);
    return std::abs(h);
}

double db(double g) { return 20.0 * log10(g); }

}  // namespace

TEST(Resampler, FactorForEachHostRate)
{
    // x is the listed stopband edge (0 without oversampling); the fast
    // reciprocal of the design puts it within 2e-5 of the listed figure.
    const struct {
        float fs;
        int32_t n;
        float x;
    } cases[] = {{8000, 16, 1.230847f},   {11025, 16, 1.230847f}, {22050, 8, 1.215097f},
                 {32000, 6, 1.204018f},   {44100, 4, 1.180326f},  {48000, 4, 1.180326f},
                 {88200, 2, 1.094019f},   {96000, 2, 1.094019f},  {176400, 1, 0.0f},
                 {192000, 1, 0.0f}};
    for (const auto& c : cases) {
        Engine e = ready_engine(c.fs);
        EXPECT_EQ(e.oversampling, c.n) << c.fs;
        if (c.n > 1) {
            EXPECT_EQ(e.up.ratio, c.n);
            EXPECT_EQ(e.down.ratio, -c.n);
            EXPECT_EQ(e.up.sections, 8);
            EXPECT_NEAR(resampler_edge(c.n), c.x, 2e-5f) << c.fs;
            // Both directions share one design (b0, b1, na1, na2 in a row).
            EXPECT_EQ(memcmp(e.up.b0, e.down.b0, sizeof e.up.b0 * 4), 0) << c.fs;
        }
    }
    // With the fast reciprocal, as the design step has it (an exact
    // division would give the listed 1.230847 at N = 16).
    EXPECT_NEAR(resampler_edge(16), 1.2308335f, 1e-6f);
}

TEST(Resampler, CascadeResponse)
{
    for (int32_t n : {2, 4, 6, 8, 16}) {
        Resampler rs;
        float x = resampler_edge(n);
        resampler_design(&rs, n, x);
        const double fs = 1.0, fs_os = n * fs;  // frequencies relative to the host rate
        EXPECT_NEAR(cascade_gain(rs, 0.0, fs_os), 1.0, 1e-4) << n;
        double worst_pass = 0.0;
        for (double f = 0.0; f <= 0.4 * fs; f += 0.001)
            worst_pass = fmax(worst_pass, fabs(db(cascade_gain(rs, f, fs_os))));
        // About 0.05 dB: the approximate sine and tangent move the poles a little.
        EXPECT_LT(worst_pass, 0.06) << n;
        double best_stop = 1e9;
        for (double f = x * fs / 2.0; f <= fs_os / 2.0; f += 0.0005)
            best_stop = fmin(best_stop, -db(cascade_gain(rs, f, fs_os)));
        EXPECT_GE(best_stop, 96.0) << n;
        // Around the band edge the response has rolled off by about 3 dB.
        EXPECT_LT(db(cascade_gain(rs, 0.48 * fs, fs_os)), -3.0) << n;
    }
}

TEST(Resampler, UnitGainAtDcAndOneOutputPerGroup)
{
    DenormalScope ftz;
    const int32_t n = 4;
    Resampler up, down;
    resampler_design(&up, n, resampler_edge(n));
    resampler_design(&down, -n, resampler_edge(n));
    ResamplerState su = {}, sd = {};
    float buf[ENGINE_MAX_OVERSAMPLING], y = 0.0f;
    for (int i = 0; i < 4000; i++) {
        resampler_up(&up, &su, 1.0f, buf);
        ASSERT_EQ(resampler_down(&down, &sd, buf, n, &y), 1);
    }
    EXPECT_NEAR(y, 1.0f, 1e-4f);

    // The downsampler emits the first value of each group of N.
    ResamplerState s = {};
    float in[7] = {1, 0, 0, 0, 0, 0, 0}, out[7];
    EXPECT_EQ(resampler_down(&down, &s, in, 7, out), 2);
    EXPECT_EQ(out[0], down.b0[0] * down.b0[1] * down.b0[2] * down.b0[3] * down.b0[4] *
                          down.b0[5] * down.b0[6] * down.b0[7]);  // the impulse's first value
    EXPECT_EQ(s.phase, 1);
}

// The skewed schedule over a run of values gives the bits of one cascade
// pass per value, state included, for runs shorter and longer than the
// steps the schedule takes to fill and to empty.
TEST(Resampler, PipeEqualsOnePassPerValue)
{
    DenormalScope ftz;
    for (int32_t n : {2, 4, 16}) {
        Resampler rs;
        resampler_design(&rs, n, resampler_edge(n));
        for (int32_t count : {1, 2, 7, 8, 9, 15, 64, 256}) {
            ResamplerState a = {}, b = {};
            std::vector<float> warm = noise(100, 1.0f, 5);
            for (float v : warm)
                resampler_cascade(&rs, &a, v);
            b = a;
            std::vector<float> x = noise((size_t)count, 2.0f, (uint32_t)count), y = x;
            for (float& v : x)
                v = resampler_cascade(&rs, &a, v);
            ResamplerPipe pipe;
            resampler_pipe_start(&pipe, &b);
            for (int32_t t = 0; t < count + RESAMPLER_PIPE_DELAY; t++) {
                float out = resampler_pipe_step(&rs, &pipe, t < count ? y[t] : 0.0f, t, count);
                if (t >= RESAMPLER_PIPE_DELAY)
                    y[t - RESAMPLER_PIPE_DELAY] = out;
            }
            resampler_pipe_end(&pipe, &b);
            EXPECT_TRUE(same_bits(x, y)) << n << " " << count;
            EXPECT_EQ(memcmp(a.z1, b.z1, sizeof a.z1), 0) << n << " " << count;
            EXPECT_EQ(memcmp(a.z2, b.z2, sizeof a.z2), 0) << n << " " << count;
        }
    }
}
