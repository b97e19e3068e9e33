// The engine's own rendering of a file, to compare lv2apply's output with.
//   lv2apply_reference make IN.wav
//       writes a 48 kHz mono 32-bit float test signal
//   lv2apply_reference compare IN.wav OUT.wav DRIVE TONE HEAT MIX VOLUME ENABLED
//       runs the engine over IN.wav with those control values and checks
//       that OUT.wav holds exactly the same samples, bit for bit
//   lv2apply_reference same A.wav B.wav
//       checks that two mono float files hold the same samples, bit for bit
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sndfile.h>

#include <vector>

#include "engine/denormal_guard.h"
#include "engine/engine.h"

static const int RATE = 48000;
static const int FRAMES = RATE / 2;

static int make(const char* path)
{
    std::vector<float> signal(FRAMES);
    uint32_t noise = 12345;
    for (int i = 0; i < FRAMES; i++) {
        noise = noise * 1664525u + 1013904223u;
        double t = (double)i / RATE;
        // A rising sine with some noise, peaking well above full scale.
        signal[i] = (float)(1.5 * t * 2.0 * sin(2.0 * M_PI * 220.0 * t) +
                            0.05 * ((double)(noise >> 8) / 16777216.0 - 0.5));
    }
    SF_INFO info = {};
    info.samplerate = RATE;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path, SFM_WRITE, &info);
    if (!f)
        return 1;
    // Keep samples above 1.0 as they are.
    sf_command(f, SFC_SET_CLIPPING, NULL, SF_FALSE);
    sf_count_t n = sf_writef_float(f, signal.data(), FRAMES);
    sf_close(f);
    return n == FRAMES ? 0 : 1;
}

static bool read_all(const char* path, std::vector<float>& out, SF_INFO& info)
{
    info = SF_INFO{};
    SNDFILE* f = sf_open(path, SFM_READ, &info);
    if (!f) {
        fprintf(stderr, "cannot read %s: %s\n", path, sf_strerror(NULL));
        return false;
    }
    out.resize((size_t)(info.frames * info.channels));
    sf_count_t n = sf_readf_float(f, out.data(), info.frames);
    sf_close(f);
    return n == info.frames;
}

// Reads a file that must be mono float at the rate and length of `like`.
static bool read_like(const char* path, std::vector<float>& out, const SF_INFO& like, size_t count)
{
    SF_INFO info;
    if (!read_all(path, out, info))
        return false;
    if (info.channels != 1 || (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT ||
        info.samplerate != like.samplerate) {
        fprintf(stderr, "%s is not a mono float file at the input's rate\n", path);
        return false;
    }
    if (out.size() != count) {
        fprintf(stderr, "%s has %zu samples, not %zu\n", path, out.size(), count);
        return false;
    }
    return true;
}

static int report(const std::vector<float>& got, const std::vector<float>& expected)
{
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < got.size(); i++) {
        if (memcmp(&expected[i], &got[i], sizeof(float)) != 0) {
            if (!differing)
                first = i;
            differing++;
        }
    }
    if (differing) {
        fprintf(stderr, "%zu of %zu samples differ, first at %zu: %.9g, expected %.9g\n",
                differing, got.size(), first, got[first], expected[first]);
        return 1;
    }
    printf("%zu samples equal bit for bit\n", got.size());
    return 0;
}

static int same(char** argv)
{
    std::vector<float> a, b;
    SF_INFO info;
    if (!read_all(argv[2], a, info) || !read_like(argv[3], b, info, a.size()))
        return 1;
    return report(b, a);
}

static int compare(char** argv)
{
    std::vector<float> in, out;
    SF_INFO in_info;
    if (!read_all(argv[2], in, in_info) || !read_like(argv[3], out, in_info, in.size()))
        return 1;
    Engine engine;
    engine_init(&engine);
    engine_set_sample_rate(&engine, (float)in_info.samplerate);
    for (int i = 0; i < 5; i++)
        engine_set_parameter(&engine, i, strtof(argv[4 + i], NULL));
    engine_set_parameter(&engine, ENGINE_PARAM_BYPASS, strtof(argv[9], NULL) > 0.0f ? 0.0f : 1.0f);
    engine_reset(&engine);
    std::vector<float> expected(in.size());
    // As the plug-in's run does: flush-to-zero and denormals-are-zero.
    uint32_t guard = denormal_guard_enter();
    engine_process(&engine, in.data(), expected.data(), (uint32_t)in.size());
    denormal_guard_leave(guard);
    return report(out, expected);
}

int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "make") == 0)
        return make(argv[2]);
    if (argc == 10 && strcmp(argv[1], "compare") == 0)
        return compare(argv);
    if (argc == 4 && strcmp(argv[1], "same") == 0)
        return same(argv);
    fprintf(stderr, "usage: lv2apply_reference make IN | compare IN OUT V0..V5 | same A B\n");
    return 2;
}
