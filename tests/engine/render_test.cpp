// brolt-render end to end: a small generated WAV through the tool equals
// the engine's own output channel by channel, and bad input ends with
// exit code 2.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <sndfile.h>

#include "engine_test_support.h"

namespace {

// Each test gets its own directory from mkdtemp. The destructor removes the directory and
// everything in it through the shell, so every path made by file() is gone when the test ends.
struct TempDir {
    std::string path;
    TempDir()
    {
        char name[] = "/tmp/brolt-render-test-XXXXXX";
        // On success mkdtemp fills in the XXXXXX of name in place, and that text is copied into
        // path before the local array goes out of scope.
        path = mkdtemp(name) ? name : "/tmp";
    }
    ~TempDir() { (void)system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const char* name) const { return path + "/" + name; }
};

// Runs the tool; its standard error goes to err_path when given.
int run_tool(const std::string& args, const std::string& err_path = "/dev/null")
{
    // The tool path and the error file are wrapped in single quotes here; callers quote their own
    // file arguments inside args. Only standard error is redirected.
    std::string command =
        std::string("'") + BROLT_RENDER_PATH + "' " + args + " 2>'" + err_path + "'";
    int status = system(command.c_str());
    // system returns a wait status. A run that did not end through exit gives -1, which matches
    // neither the 0 nor the 2 the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns the file's bytes unchanged. A file that cannot be opened gives an empty string, the same
// as an empty file.
std::string read_text(const std::string& path)
{
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return text;
    char buf[512];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, got);
    fclose(f);
    return text;
}

// Frames are interleaved, so the frame count is frames.size() / channels. A 32-bit float WAV keeps
// every sample bit for bit. The ASSERT only leaves this helper, not the calling test.
void write_wav(const std::string& path, const std::vector<float>& frames, int channels, int rate)
{
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_float(f, frames.data(), (sf_count_t)(frames.size() / channels));
    sf_close(f);
}

std::vector<float> read_wav(const std::string& path, SF_INFO* info)
{
    *info = SF_INFO{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, info);
    // An unreadable file gives an empty vector, which the callers' size checks then reject.
    if (!f)
        return {};
    std::vector<float> frames((size_t)(info->frames * info->channels));
    sf_readf_float(f, frames.data(), info->frames);
    sf_close(f);
    return frames;
}

}  // namespace

TEST(BroltRender, OutputEqualsTheEngineForEachChannel)
{
    TempDir dir;
    const int channels = 2, rate = 44100;
    // The two channels use different seeds and amplitudes, so swapped or mixed channels would not
    // match.
    std::vector<float> left = noise(10000, 0.8f, 1), right = noise(10000, 0.2f, 2);
    std::vector<float> frames;
    for (size_t i = 0; i < left.size(); i++) {
        frames.push_back(left[i]);
        frames.push_back(right[i]);
    }
    write_wav(dir.file("in.wav"), frames, channels, rate);
    ASSERT_EQ(run_tool("'" + dir.file("in.wav") + "' '" + dir.file("out.wav") +
                       "' --drive 70 --tone 40 --heat 30 --mix 90 --volume 120"),
              0);
    SF_INFO info;
    std::vector<float> out = read_wav(dir.file("out.wav"), &info);
    ASSERT_EQ(info.channels, channels);
    EXPECT_EQ(info.samplerate, rate);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(out.size(), frames.size());

    DenormalScope ftz;
    for (int c = 0; c < channels; c++) {
        Engine e;
        engine_init(&e);
        // Order is drive, tone, heat, mix, volume, bypass, matching the options passed to the tool
        // above, with bypass off.
        const float values[] = {70, 40, 30, 90, 120, 0};
        for (int i = 0; i < ENGINE_PARAM_COUNT; i++)
            engine_set_parameter(&e, i, values[i]);
        engine_set_sample_rate(&e, (float)rate);
        engine_reset(&e);
        // One fresh engine per channel. The tool's channel c is picked out of the interleaved
        // output with stride channels, e.g. frame 3 of the right channel is out[7].
        std::vector<float> expected = run(&e, c == 0 ? left : right), got;
        for (size_t i = 0; i < expected.size(); i++)
            got.push_back(out[i * channels + c]);
        EXPECT_TRUE(same_bits(got, expected)) << "channel " << c;
    }
}

// A NaN (left) and an infinity (right) at sample 100, as from a damaged
// file: each channel is the clean render up to there and a fresh start from
// the tool's next block on (it reads 4096 frames at a time).
TEST(BroltRender, RecoversFromANonFiniteSample)
{
    TempDir dir;
    const int channels = 2, rate = 44100;
    // 12000 frames span three of the tool's 4096-frame reads, so the damage falls inside the first
    // read.
    const size_t bad_at = 100, frames_count = 12000;
    std::vector<float> clean[2] = {noise(frames_count, 0.7f, 3), noise(frames_count, 0.4f, 4)};
    const float bad[2] = {NAN, INFINITY};
    std::vector<float> frames;
    for (size_t i = 0; i < frames_count; i++)
        for (int c = 0; c < channels; c++)
            frames.push_back(i == bad_at ? bad[c] : clean[c][i]);
    write_wav(dir.file("in.wav"), frames, channels, rate);
    ASSERT_EQ(run_tool("'" + dir.file("in.wav") + "' '" + dir.file("out.wav") + "' --drive 90"), 0);
    SF_INFO info;
    std::vector<float> out = read_wav(dir.file("out.wav"), &info);
    ASSERT_EQ(out.size(), frames.size());

    // Only drive is given on the command line; the other values are the ones the tool is expected
    // to use when an option is absent.
    const float values[ENGINE_PARAM_COUNT] = {90, 50, 50, 100, 100, 0};
    for (int c = 0; c < channels; c++) {
        std::vector<float> got(frames_count);
        for (size_t i = 0; i < frames_count; i++)
            got[i] = out[i * channels + c];
        // The damaged stretch runs from sample 100 to the start of the tool's second read: 4096 -
        // 100 = 3996 samples.
        EXPECT_EQ(recovery_fault(got, clean[c], bad_at, 4096 - bad_at, values, (float)rate), "")
            << "channel " << c;
    }
}

TEST(BroltRender, DemoNeedsNoInputFile)
{
    TempDir dir;
    // --demo takes no input file. --bypass makes the output show the demo signal itself.
    ASSERT_EQ(run_tool("--demo '" + dir.file("demo.wav") + "' --bypass"), 0);
    SF_INFO info;
    std::vector<float> out = read_wav(dir.file("demo.wav"), &info);
    EXPECT_EQ(info.channels, 1);
    // More than two seconds of sound.
    EXPECT_GT(info.frames, 2 * info.samplerate);
    float peak = 0.0f;
    for (float v : out)
        peak = fmaxf(peak, fabsf(v));
    EXPECT_GT(peak, 0.05f);
    EXPECT_LT(peak, 1.0f);
}

TEST(BroltRender, BadInputEndsWithExitCodeTwo)
{
    TempDir dir;
    write_wav(dir.file("ok.wav"), noise(100, 0.5f), 1, 48000);
    FILE* f = fopen(dir.file("text.wav").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("not a sound file\n", f);
    fclose(f);
    const std::string out = " '" + dir.file("out.wav") + "'";
    const std::string ok = "'" + dir.file("ok.wav") + "'";
    // Each case must fail with exit code 2: a missing file, a file that is not sound, out-of-range
    // values, a NaN value, an option without its value, an unknown option, no output path, and
    // output equal to input.
    const std::string cases[] = {
        "'" + dir.file("missing.wav") + "'" + out,
        "'" + dir.file("text.wav") + "'" + out,
        ok + out + " --drive 101",
        ok + out + " --volume -1",
        ok + out + " --tone nan",
        ok + out + " --heat",
        ok + out + " --speed 3",
        ok,
        ok + " " + ok,  // output over the input
    };
    const std::string err = dir.file("err.txt");
    for (const std::string& args : cases) {
        // The redirection rewrites err on every run, so each check sees only that case's message.
        EXPECT_EQ(run_tool(args, err), 2) << args;
        // One line, naming the tool.
        std::string text = read_text(err);
        // rfind from position 0 tests for the prefix only.
        EXPECT_EQ(text.rfind("brolt-render: ", 0), 0u) << text;
        // Exactly one newline, and it is the last character.
        EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    }
    // The input survives an attempt to write over it.
    SF_INFO info;
    // The 100-frame mono input still reads back whole.
    EXPECT_EQ(read_wav(dir.file("ok.wav"), &info).size(), 100u);
}

TEST(BroltRender, LongFilesShowProgress)
{
    TempDir dir;
    const int rate = 8000;
    // One second against twenty at 8000 Hz. The short run must print nothing on standard error;
    // the long one must reach 100% and still end with a single newline.
    write_wav(dir.file("short.wav"), noise(rate, 0.5f), 1, rate);
    write_wav(dir.file("long.wav"), noise(20 * rate, 0.5f), 1, rate);
    const std::string err = dir.file("err.txt");
    ASSERT_EQ(run_tool("'" + dir.file("short.wav") + "' '" + dir.file("o1.wav") + "'", err), 0);
    EXPECT_EQ(read_text(err), "");
    ASSERT_EQ(run_tool("'" + dir.file("long.wav") + "' '" + dir.file("o2.wav") + "'", err), 0);
    std::string text = read_text(err);
    EXPECT_NE(text.find("100%"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
}
