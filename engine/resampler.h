// Up- and downsampling by N around the circuit stages, with a 16th-order
// Chebyshev type II low-pass (eight second-order sections).
#pragma once

#include "engine/engine.h"
#include "engine/fast_math_sse.h"

// Coefficients for ratio +N (upsampler) or -N (downsampler) and the
// normalised stopband edge x (the edge is x * fs / 2 at the host rate fs).
void resampler_design(Resampler* rs, int32_t ratio, float x);

// The stopband edge the engine uses for factor N.
float resampler_edge(int32_t n);

// One pass through the eight sections (transposed direct form II).
static inline float resampler_cascade(const Resampler* rs, ResamplerState* st, float u)
{
    for (int k = 0; k < RESAMPLER_SECTIONS; k++) {
        float y = st->z1[k] + rs->b0[k] * u;
        st->z1[k] = u * rs->b1[k] + rs->na1[k] * y + st->z2[k];
        st->z2[k] = rs->na2[k] * y + rs->b0[k] * u;
        u = y;
    }
    return u;
}

// The cascade over a run of values with its eight sections side by side on
// a skewed schedule: at step t section k takes the value section k - 1 gave
// at step t - 1, four sections to a vector, so a value leaves the last
// section RESAMPLER_PIPE_DELAY steps after it entered the first. Each
// section does the arithmetic of resampler_cascade, so a run of count
// values gives the bits of count cascade passes.
enum { RESAMPLER_PIPE_DELAY = RESAMPLER_SECTIONS - 1 };

typedef struct ResamplerPipe {
    __m128 z1a, z1b, z2a, z2b;  // sections 0-3 and 4-7
    __m128 ya, yb;  // what each section gave at the last step
} ResamplerPipe;

static inline void resampler_pipe_start(ResamplerPipe* p, const ResamplerState* st)
{
    p->z1a = _mm_loadu_ps(st->z1);
    p->z1b = _mm_loadu_ps(st->z1 + 4);
    p->z2a = _mm_loadu_ps(st->z2);
    p->z2b = _mm_loadu_ps(st->z2 + 4);
    p->ya = _mm_setzero_ps();
    p->yb = _mm_setzero_ps();
}

static inline void resampler_pipe_end(const ResamplerPipe* p, ResamplerState* st)
{
    _mm_storeu_ps(st->z1, p->z1a);
    _mm_storeu_ps(st->z1 + 4, p->z1b);
    _mm_storeu_ps(st->z2, p->z2a);
    _mm_storeu_ps(st->z2 + 4, p->z2b);
}

// Step t of a run of count values: value (the run's value t; anything once
// t >= count) enters section 0. Returns what the last section gives, the
// output for value t - RESAMPLER_PIPE_DELAY (meaningless before that).
// While the schedule fills and empties, sections without a value of the
// run keep their state.
static inline __attribute__((always_inline)) float resampler_pipe_step(
    const Resampler* rs, ResamplerPipe* p, float value, int32_t t, int32_t count)
{
    __m128 ua = _mm_or_ps(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(p->ya), 4)),
                          _mm_set_ss(value));
    __m128 ub = _mm_or_ps(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(p->yb), 4)),
                          _mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(p->ya), 12)));
    __m128 b0a = _mm_loadu_ps(rs->b0), b0b = _mm_loadu_ps(rs->b0 + 4);
    __m128 ya = _mm_add_ps(p->z1a, _mm_mul_ps(b0a, ua));
    __m128 yb = _mm_add_ps(p->z1b, _mm_mul_ps(b0b, ub));
    __m128 z1a = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ua, _mm_loadu_ps(rs->b1)),
                                       _mm_mul_ps(_mm_loadu_ps(rs->na1), ya)), p->z2a);
    __m128 z1b = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ub, _mm_loadu_ps(rs->b1 + 4)),
                                       _mm_mul_ps(_mm_loadu_ps(rs->na1 + 4), yb)), p->z2b);
    __m128 z2a = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(rs->na2), ya), _mm_mul_ps(b0a, ua));
    __m128 z2b = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(rs->na2 + 4), yb), _mm_mul_ps(b0b, ub));
    if (t >= RESAMPLER_PIPE_DELAY && t < count) {
        p->z1a = z1a, p->z1b = z1b, p->z2a = z2a, p->z2b = z2b;
    } else {
        // Section k has a value of the run when t - count < k <= t.
        const __m128i lane = _mm_set_epi32(3, 2, 1, 0), four = _mm_set1_epi32(4);
        __m128i top = _mm_set1_epi32(t), bottom = _mm_set1_epi32(t - count);
        __m128 ma = _mm_castsi128_ps(
            _mm_andnot_si128(_mm_cmpgt_epi32(lane, top), _mm_cmpgt_epi32(lane, bottom)));
        __m128i kb = _mm_add_epi32(lane, four);
        __m128 mb = _mm_castsi128_ps(
            _mm_andnot_si128(_mm_cmpgt_epi32(kb, top), _mm_cmpgt_epi32(kb, bottom)));
        p->z1a = fast_select_ps(ma, z1a, p->z1a);
        p->z1b = fast_select_ps(mb, z1b, p->z1b);
        p->z2a = fast_select_ps(ma, z2a, p->z2a);
        p->z2b = fast_select_ps(mb, z2b, p->z2b);
    }
    p->ya = ya;
    p->yb = yb;
    return _mm_cvtss_f32(_mm_shuffle_ps(yb, yb, _MM_SHUFFLE(3, 3, 3, 3)));
}

// One input value becomes N values: the value (times N, restoring the level
// lost to the inserted zeros) followed by N - 1 zeros, each filtered.
static inline void resampler_up(const Resampler* rs, ResamplerState* st, float v, float* out)
{
    int32_t n = rs->ratio;
    out[0] = resampler_cascade(rs, st, (float)n * v);
    for (int32_t i = 1; i < n; i++)
        out[i] = resampler_cascade(rs, st, 0.0f);
}

// Filters count values and writes out one value each time the phase counter
// is at zero, so the first of every group of N; returns how many it wrote.
static inline int32_t resampler_down(const Resampler* rs, ResamplerState* st, const float* in,
                                     int32_t count, float* out)
{
    int32_t written = 0;
    for (int32_t i = 0; i < count; i++) {
        float y = resampler_cascade(rs, st, in[i]);
        if (st->phase == 0) {
            out[written++] = y;
            st->phase = -rs->ratio;
        }
        st->phase--;
    }
    return written;
}
