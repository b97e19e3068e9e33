// Engine speed as a multiple of real time on one core, for the cases a host
// meets: parameters settled, drive and tone automated every 64 samples, and
// every parameter automated (drive, tone and heat every 64 samples, mix and
// volume every 512), each on noise, on a loud signal that drives the
// clipping stage into its rails, and on a sine. Each case runs the engine's
// block loop and the plain reading (every coefficient update every sample)
// in alternate rounds of the same run, checks that both give the same bits,
// and reports the best round of each (thread CPU time) and their ratio.
//
//   engine_bench [seconds of signal, default 20] [rounds, default 3]
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "bench/bench_flags.h"
#include "engine/denormal_guard.h"
#include "engine/engine.h"

namespace {

const uint32_t BLOCK = 64;

typedef void (*ProcessFn)(Engine*, const float*, float*, uint32_t);

enum Automation { SETTLED, DRIVE_TONE, ALL_PARAMETERS };
const char* const automation_names[] = {"settled", "drive+tone auto", "all auto"};

enum Signal { NOISE, LOUD, SINE };
const char* const signal_names[] = {"noise", "loud", "sine"};

std::vector<float> make_signal(Signal kind, float fs, size_t n)
{
    std::vector<float> x(n);
    uint32_t seed = 12345;
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1664525u + 1013904223u;
        float white = (float)(int32_t)seed * (1.0f / 2147483648.0f);
        double t = (double)i / fs;
        switch (kind) {
        case NOISE:
            x[i] = 0.5f * white;
            break;
        case LOUD:  // full scale: 4 V into the stage, past both rails
            x[i] = (float)(0.8 * sin(2.0 * M_PI * 82.4 * t)) + 0.2f * white;
            break;
        case SINE:
            x[i] = (float)(0.5 * sin(2.0 * M_PI * 110.0 * t));
            break;
        }
    }
    return x;
}

// Slow sweeps over most of each range, as a host's automation sends them
// at block edges.
float sweep(size_t sample, float fs, double hz, float lo, float hi)
{
    double s = 0.5 + 0.5 * sin(2.0 * M_PI * hz * (double)sample / fs);
    return lo + (hi - lo) * (float)s;
}

void automate(Engine* e, Automation a, size_t pos, float fs)
{
    if (a == SETTLED)
        return;
    float drive = sweep(pos, fs, 0.5, 5.0f, 95.0f);
    engine_set_parameter(e, ENGINE_PARAM_DRIVE, drive);
    engine_set_parameter(e, ENGINE_PARAM_TONE, 100.0f - drive);
    if (a != ALL_PARAMETERS)
        return;
    engine_set_parameter(e, ENGINE_PARAM_HEAT, sweep(pos, fs, 0.3, 10.0f, 90.0f));
    if (pos % 512 == 0) {
        engine_set_parameter(e, ENGINE_PARAM_MIX, sweep(pos, fs, 0.2, 40.0f, 100.0f));
        engine_set_parameter(e, ENGINE_PARAM_VOLUME, sweep(pos, fs, 0.25, 60.0f, 160.0f));
    }
}

double thread_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

// One pass over the whole signal from a fresh engine; returns CPU seconds.
double render(ProcessFn process, Automation a, float fs, const std::vector<float>& in,
              std::vector<float>* out)
{
    Engine e;
    engine_init(&e);
    engine_set_parameter(&e, ENGINE_PARAM_DRIVE, 70.0f);
    engine_set_parameter(&e, ENGINE_PARAM_TONE, 40.0f);
    engine_set_sample_rate(&e, fs);
    engine_reset(&e);
    uint32_t guard = denormal_guard_enter();
    double start = thread_seconds();
    for (size_t pos = 0; pos < in.size(); pos += BLOCK) {
        automate(&e, a, pos, fs);
        uint32_t n = (uint32_t)(in.size() - pos < BLOCK ? in.size() - pos : BLOCK);
        process(&e, &in[pos], &(*out)[pos], n);
    }
    double seconds = thread_seconds() - start;
    denormal_guard_leave(guard);
    return seconds;
}

// The machine, for the record: the processor's name and how busy the
// machine was when the run began (other work makes the times noisy).
void print_machine()
{
    char line[256];
    FILE* f = fopen("/proc/cpuinfo", "r");
    while (f && fgets(line, sizeof line, f)) {
        if (strncmp(line, "model name", 10) == 0) {
            const char* name = strchr(line, ':');
            printf("machine: %s", name ? name + 2 : line);
            break;
        }
    }
    if (f)
        fclose(f);
    f = fopen("/proc/loadavg", "r");
    if (f && fgets(line, sizeof line, f))
        printf("load average at start: %s", line);
    if (f)
        fclose(f);
}

struct Case {
    float fs;
    Signal signal;
    Automation automation;
};

}  // namespace

int main(int argc, char** argv)
{
    double seconds = argc > 1 ? atof(argv[1]) : 20.0;
    int rounds = argc > 2 ? atoi(argv[2]) : 3;
    if (!(seconds > 0.0) || rounds < 1) {
        fprintf(stderr, "usage: engine_bench [seconds of signal] [rounds]\n");
        return 2;
    }
    printf("engine_bench: %g s of signal per render, best of %d rounds, thread CPU time\n",
           seconds, rounds);
    print_machine();
    printf("engine built by %s with: %s\n", BENCH_COMPILER, BENCH_ENGINE_FLAGS);
#if defined(__OPTIMIZE__) && !defined(__FAST_MATH__) && !defined(__AVX__) && defined(__SSE2__)
    printf("these are the shipped flags (-O2, SSE2 baseline, no contraction, no fast-math)\n");
#else
    printf("WARNING: not the shipped flags\n");
#endif
    printf("times real time; 'plain' is the plain reading, every coefficient update every sample\n\n");
    printf("%-7s %-6s %-16s %10s %10s %8s %6s\n", "rate", "signal", "case", "engine", "plain",
           "ratio", "bits");

    const Case cases[] = {
        {48000, NOISE, SETTLED},      {48000, NOISE, DRIVE_TONE}, {48000, NOISE, ALL_PARAMETERS},
        {48000, LOUD, SETTLED},       {48000, LOUD, DRIVE_TONE},  {48000, LOUD, ALL_PARAMETERS},
        {48000, SINE, SETTLED},       {48000, SINE, DRIVE_TONE},  {48000, SINE, ALL_PARAMETERS},
        {44100, NOISE, SETTLED},      {44100, NOISE, DRIVE_TONE}, {96000, NOISE, SETTLED},
        {96000, NOISE, DRIVE_TONE},
    };
    int status = 0;
    for (const Case& c : cases) {
        size_t n = (size_t)(seconds * c.fs);
        std::vector<float> in = make_signal(c.signal, c.fs, n), fast(n), plain(n);
        double best_fast = 1e30, best_plain = 1e30;
        for (int r = 0; r < rounds; r++) {
            double t = render(engine_process, c.automation, c.fs, in, &fast);
            best_fast = t < best_fast ? t : best_fast;
            t = render(engine_process_plain, c.automation, c.fs, in, &plain);
            best_plain = t < best_plain ? t : best_plain;
        }
        double audio = (double)n / c.fs;
        bool same = memcmp(fast.data(), plain.data(), n * sizeof(float)) == 0;
        status |= !same;
        printf("%-7.0f %-6s %-16s %9.1fx %9.1fx %7.2fx %6s\n", c.fs, signal_names[c.signal],
               automation_names[c.automation], audio / best_fast, audio / best_plain,
               best_plain / best_fast, same ? "same" : "DIFFER");
        fflush(stdout);
    }
    return status;
}
