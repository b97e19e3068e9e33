// brolt-render: runs a sound file through the effect engine, each channel
// through its own engine instance, and writes 32-bit float WAV.
//
//   brolt-render in.wav out.wav [--drive 70] [--tone 40] [--heat 50]
//                [--mix 100] [--volume 100] [--bypass]
//   brolt-render --demo out.wav [same options]
//
// Every error ends the program with exit code 2 and one line on stderr.
#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <sndfile.h>

#include "engine/denormal_guard.h"
#include "engine/engine.h"
#include "tools/brolt_render/demo_signal.h"

namespace {

// Exit code of every failure that goes through fail; --help exits with 0 instead.
const int EXIT_ERROR = 2;
// Frames read, processed and written per round: the interleaved buffer holds BLOCK_FRAMES times
// the channel count floats, e.g. 4096 × 64 = 262144 at the channel limit.
const sf_count_t BLOCK_FRAMES = 4096;
// Upper bound on the input's channel count, checked before any engine array or buffer is sized
// from it.
const int MAX_CHANNELS = 64;
// Inputs longer than this many seconds get a progress line; at 48000 Hz that means more than
// 240000 frames.
const double PROGRESS_AFTER_SECONDS = 5.0;

// Parsed command line: values is indexed by engine parameter number and starts at each parameter's
// default.
struct Options {
    const char* input;  // null with --demo
    const char* output;
    float values[ENGINE_PARAM_COUNT];
};

// A progress line still open on standard error, and an output file begun
// but not finished: an error ends the one and removes the other.
int progress_open = 0;
// Set only once an output has been opened under a real path, and cleared after it closes without
// error, so fail removes nothing it did not create and never a finished file.
const char* partial_output = NULL;

// Prints one line and exits with EXIT_ERROR; an open progress line is ended first so the message
// starts on a line of its own, and a half-written output is deleted before the message is printed.
[[noreturn]] void fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (progress_open)
        fputc('\n', stderr);
    if (partial_output)
        remove(partial_output);
    fputs("brolt-render: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    exit(EXIT_ERROR);
}

// Printed to stdout by --help, which then exits with 0.
void usage_line(FILE* f)
{
    fputs("usage: brolt-render (in.wav | --demo) out.wav [--drive N] [--tone N] [--heat N] "
          "[--mix N] [--volume N] [--bypass]\n",
          f);
}

// The parameter whose option is name ("--drive" ...), or -1.
int param_of_option(const char* name)
{
    // Anything without two leading dashes cannot be a parameter option; the rest is compared
    // exactly with each parameter key, so a shortened name such as "--driv" matches nothing.
    if (strncmp(name, "--", 2) != 0)
        return -1;
    for (int i = 0; i < ENGINE_PARAM_COUNT; i++)
        if (strcmp(name + 2, engine_params[i].key) == 0)
            return i;
    return -1;
}

// Fails when the value is missing (text is null after the last argument), has no digits, has
// trailing text as in "70x", is infinite or NaN, or lies outside the parameter's range from
// engine_params.
float parse_value(int index, const char* option, const char* text)
{
    const EngineParamInfo* info = &engine_params[index];
    char* end = NULL;
    float v = text ? strtof(text, &end) : 0.0f;
    if (!text || end == text || *end != '\0' || !isfinite(v))
        fail("%s needs a number from %g to %g", option, info->minimum, info->maximum);
    if (v < info->minimum || v > info->maximum)
        fail("%s %s is outside %g to %g", option, text, info->minimum, info->maximum);
    return v;
}

Options parse_arguments(int argc, char** argv)
{
    // Defaults go in first, so only the options given change anything, and a repeated option keeps
    // its last value.
    Options o = {};
    for (int i = 0; i < ENGINE_PARAM_COUNT; i++)
        o.values[i] = engine_params[i].default_value;
    int demo = 0;
    const char* files[2] = {NULL, NULL};
    int file_count = 0;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            usage_line(stdout);
            exit(0);
        }
        if (strcmp(a, "--demo") == 0) {
            demo = 1;
            continue;
        }
        if (strcmp(a, "--bypass") == 0) {
            o.values[ENGINE_PARAM_BYPASS] = 1.0f;
            continue;
        }
        int index = param_of_option(a);
        // Bypass is a flag without a value, so it never reaches parse_value; every other parameter
        // option consumes the next argument, which i++ then skips.
        if (index >= 0 && index != ENGINE_PARAM_BYPASS) {
            o.values[index] = parse_value(index, a, i + 1 < argc ? argv[i + 1] : NULL);
            i++;
            continue;
        }
        // A lone "-" passes this test and counts as a file name.
        if (a[0] == '-' && a[1] != '\0')
            fail("unknown option %s (see --help)", a);
        if (file_count == 2)
            fail("too many file names (see --help)");
        files[file_count++] = a;
    }
    // With --demo the single name is the output; without it the first name is the input and the
    // second the output, e.g. "a.wav b.wav --drive 70".
    if (file_count != (demo ? 1 : 2))
        fail(demo ? "--demo takes one file name, the output (see --help)"
                  : "needs an input and an output file (see --help)");
    o.input = demo ? NULL : files[0];
    o.output = demo ? files[0] : files[1];
    return o;
}

// Each engine gets every parameter and the sample rate before engine_reset runs, the same sequence
// for the demo engine and for every channel's engine.
void engine_start(Engine* e, const float values[ENGINE_PARAM_COUNT], float fs)
{
    engine_init(e);
    for (int i = 0; i < ENGINE_PARAM_COUNT; i++)
        engine_set_parameter(e, i, values[i]);
    engine_set_sample_rate(e, fs);
    engine_reset(e);
}

// Writes 32-bit float WAV with the given rate and channel count; a failed open ends the program
// before any path is recorded for removal.
SNDFILE* open_output(const char* path, int rate, int channels)
{
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path, SFM_WRITE, &info);
    if (!f)
        fail("cannot write %s: %s", path, sf_strerror(NULL));
    if (strcmp(path, "-") != 0)  // libsndfile's name for standard output
        partial_output = path;
    return f;
}

void write_frames(SNDFILE* f, const char* path, const float* frames, sf_count_t count)
{
    // A short write counts as a failure, which also removes the partial output.
    if (sf_writef_float(f, frames, count) != count)
        fail("cannot write %s: %s", path, sf_strerror(f));
}

// The whole demo signal is rendered into one buffer, processed in place by a single engine in one
// call, then written as a mono file at DEMO_SAMPLE_RATE.
int render_demo(const Options& o)
{
    size_t n = demo_signal_length();
    float* x = (float*)malloc(n * sizeof *x);
    if (!x)
        fail("out of memory");
    demo_signal_render(x);
    Engine e;
    engine_start(&e, o.values, (float)DEMO_SAMPLE_RATE);
    uint32_t guard = denormal_guard_enter();
    engine_process(&e, x, x, (uint32_t)n);
    denormal_guard_leave(guard);
    SNDFILE* out = open_output(o.output, DEMO_SAMPLE_RATE, 1);
    write_frames(out, o.output, x, (sf_count_t)n);
    if (sf_close(out) != 0)
        fail("cannot write %s", o.output);
    partial_output = NULL;
    free(x);
    return 0;
}

// Reads interleaved blocks, copies each channel out to mono, runs it through that channel's own
// engine and copies the result back before writing, so channels never share engine state.
int render_file(const Options& o)
{
    struct stat st;
    if (stat(o.input, &st) != 0)
        fail("cannot open %s: %s", o.input, strerror(errno));
    // Writing over the file being read would destroy it before it is read.
    struct stat out_st;
    if (stat(o.output, &out_st) == 0 && out_st.st_dev == st.st_dev && out_st.st_ino == st.st_ino)
        fail("cannot write %s: it is the input file", o.output);
    SF_INFO info = {};
    SNDFILE* in = sf_open(o.input, SFM_READ, &info);
    if (!in) {
        int error = sf_error(NULL);
        // These two libsndfile errors mean the file opened but its format is not handled, reported
        // apart from a file that cannot be read at all.
        if (error == SF_ERR_UNRECOGNISED_FORMAT || error == SF_ERR_UNSUPPORTED_ENCODING)
            fail("unsupported format in %s: %s", o.input, sf_strerror(NULL));
        fail("cannot read %s: %s", o.input, sf_strerror(NULL));
    }
    // Zero or negative counts and rates would size the buffers and engines wrongly; counts above
    // MAX_CHANNELS are refused before any allocation.
    if (info.channels < 1 || info.channels > MAX_CHANNELS || info.samplerate <= 0) {
        sf_close(in);
        fail("unsupported format in %s: %d channels at %d Hz", o.input, info.channels,
             info.samplerate);
    }
    int channels = info.channels;
    Engine* engines = (Engine*)malloc((size_t)channels * sizeof(Engine));
    float* frames = (float*)malloc((size_t)(BLOCK_FRAMES * channels) * sizeof(float));
    float* mono = (float*)malloc((size_t)BLOCK_FRAMES * sizeof(float));
    if (!engines || !frames || !mono)
        fail("out of memory");
    for (int c = 0; c < channels; c++)
        engine_start(&engines[c], o.values, (float)info.samplerate);
    SNDFILE* out = open_output(o.output, info.samplerate, channels);

    // Example: 10 s at 44100 Hz is 441000 frames, above 220500, so progress is shown; a file of
    // zero frames never shows it, which also keeps the percent division below from dividing by
    // zero.
    int show_progress = info.frames > (sf_count_t)(PROGRESS_AFTER_SECONDS * info.samplerate);
    sf_count_t done = 0;
    int last_percent = -1;
    for (;;) {
        sf_count_t got = sf_readf_float(in, frames, BLOCK_FRAMES);
        // Zero at end of file and negative on error; which of the two is settled by sf_error after
        // the loop.
        if (got <= 0)
            break;
        // The engine's results assume flush-to-zero, as in the plug-ins.
        uint32_t guard = denormal_guard_enter();
        for (int c = 0; c < channels; c++) {
            // Sample c of frame i sits at i * channels + c; with two channels, channel 1 of frame
            // 3 is element 7.
            for (sf_count_t i = 0; i < got; i++)
                mono[i] = frames[i * channels + c];
            engine_process(&engines[c], mono, mono, (uint32_t)got);
            for (sf_count_t i = 0; i < got; i++)
                frames[i * channels + c] = mono[i];
        }
        denormal_guard_leave(guard);
        write_frames(out, o.output, frames, got);
        done += got;
        if (show_progress) {
            // Redrawn only when the whole percent changes, with a carriage return overwriting the
            // same line, so about a hundred redraws at most per file.
            int percent = (int)(100 * done / info.frames);
            if (percent != last_percent) {
                fprintf(stderr, "\rbrolt-render: %3d%% of %.1f s", percent,
                        (double)info.frames / info.samplerate);
                progress_open = 1;
                last_percent = percent;
            }
        }
    }
    // The line is closed here and the flag cleared, so a later read or close error does not make
    // fail add a second newline.
    if (progress_open)
        fputc('\n', stderr);
    progress_open = 0;
    // Tells a read error apart from a normal end of file, since the loop ends on got <= 0 in both
    // cases.
    if (sf_error(in) != SF_ERR_NO_ERROR)
        fail("cannot read %s: %s", o.input, sf_strerror(in));
    sf_close(in);
    if (sf_close(out) != 0)
        fail("cannot write %s", o.output);
    partial_output = NULL;
    free(mono);
    free(frames);
    free(engines);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o = parse_arguments(argc, argv);
    // A null input marks --demo.
    return o.input ? render_file(o) : render_demo(o);
}
