// Helpers shared by the engine tests.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "engine/denormal_guard.h"
#include "engine/engine.h"

// M_PI is not in strict ISO C++ (the Windows build has none).
const double test_pi = 3.14159265358979323846;

// The engine's results assume flush-to-zero, as in the bindings' callbacks:
// every test that runs signal through it holds one of these.
struct DenormalScope {
    uint32_t saved;
    DenormalScope() : saved(denormal_guard_enter()) {}
    ~DenormalScope() { denormal_guard_leave(saved); }
};

inline Engine ready_engine(float fs)
{
    Engine e;
    engine_init(&e);
    engine_set_sample_rate(&e, fs);
    engine_reset(&e);
    return e;
}

// Deterministic noise in [-amplitude, amplitude).
inline std::vector<float> noise(size_t n, float amplitude, uint32_t seed = 12345)
{
    std::vector<float> x(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1664525u + 1013904223u;
        x[i] = (float)(int32_t)seed * (amplitude / 2147483648.0f);
    }
    return x;
}

inline std::vector<float> run(Engine* e, const std::vector<float>& in)
{
    std::vector<float> out(in.size());
    engine_process(e, in.data(), out.data(), (uint32_t)in.size());
    return out;
}

inline bool same_bits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// FNV-1a over bytes, continuing from h.
inline uint64_t fnv1a(const void* data, size_t size, uint64_t h = 0xcbf29ce484222325ull)
{
    const unsigned char* p = (const unsigned char*)data;
    for (size_t i = 0; i < size; i++) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

// A ready engine whose six parameters had these values at its reset.
inline Engine engine_with_values(const float values[ENGINE_PARAM_COUNT], float fs)
{
    Engine e;
    engine_init(&e);
    for (int32_t i = 0; i < ENGINE_PARAM_COUNT; i++)
        engine_set_parameter(&e, i, values[i]);
    engine_set_sample_rate(&e, fs);
    engine_reset(&e);
    return e;
}

// A freshly reset engine with the six parameter values, run over in[from..].
inline std::vector<float> fresh_render(const float values[ENGINE_PARAM_COUNT], float fs,
                                       const std::vector<float>& in, size_t from = 0)
{
    DenormalScope ftz;
    Engine e = engine_with_values(values, fs);
    return run(&e, std::vector<float>(in.begin() + (ptrdiff_t)from, in.end()));
}

// What is wrong with `got`, the output for `clean` with one non-finite
// sample put in at bad_at, or "" if nothing: before bad_at it must be the
// clean render; it must be finite again at most max_gap samples after
// bad_at, and from there on be what a fresh engine renders, owing nothing
// to the damage.
inline std::string recovery_fault(const std::vector<float>& got, const std::vector<float>& clean,
                                  size_t bad_at, size_t max_gap,
                                  const float values[ENGINE_PARAM_COUNT], float fs)
{
    if (got.size() != clean.size())
        return "output length differs from the input's";
    std::vector<float> want = fresh_render(values, fs, clean);
    if (memcmp(got.data(), want.data(), bad_at * sizeof(float)) != 0)
        return "output before the damaged sample differs from the clean render";
    size_t again = bad_at;
    while (again < got.size() && (got[again] - got[again]) != 0.0f)  // NaN for NaN and infinities
        again++;
    if (again == bad_at)
        return "the damaged sample gave a finite output";
    if (again > bad_at + max_gap)
        return "not finite again " + std::to_string(max_gap) + " samples after the damage";
    std::vector<float> rest(got.begin() + (ptrdiff_t)again, got.end());
    if (!same_bits(rest, fresh_render(values, fs, clean, again)))
        return "output from sample " + std::to_string(again) + " differs from a fresh start";
    return "";
}
