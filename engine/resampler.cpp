#include "engine/resampler.h"

#include <emmintrin.h>

#include "engine/fast_math.h"

float resampler_edge(int32_t n)
{
    float nf = (float)n;
    return (1.2456399f * nf - 0.83545053f) * fast_rcp(nf - 0.48647094f);
}

void resampler_design(Resampler* rs, int32_t ratio, float x)
{
    rs->ratio = ratio;
    rs->sections = RESAMPLER_SECTIONS;
    float n = (float)(ratio < 0 ? -ratio : ratio);
    // Analog stopband edge tan(pi x / (2N)) for the oversampled rate.
    float theta = (x * 0.5f / n) * 3.1415927f * 0.15915494f;
    float t = fast_sin2pi(theta) * fast_rcp(fast_cos2pi(theta));
    float t2 = t * t;
    for (int k = 0; k < RESAMPLER_SECTIONS; k++) {
        float phi = ((float)(2 * k) * 0.09817477f + 0.09817477f) * 0.15915494f;
        float sv = fast_sin2pi(phi);
        float cv = fast_cos2pi(phi);
        float norm = sv * sv + cv * cv;
        // Normalise the approximate sine and cosine onto the unit circle.
        float kn = 1.0f / fast_sqrt(norm);
        float s = sv * kn;
        float u = 1.0f / s;
        // 1.305446 and 0.83925736: cosh and sinh of asinh(1e5)/16, the
        // ripple factor of a 100 dB stopband at order 16.
        float cn = kn * cv * -0.83925736f;
        float f = (s * 1.305446f) * (s * 1.305446f);
        float u2 = u * u;
        float v = 1.0f / (((cn - t) * (cn - t) + f) * u2);
        float w = u2 * v;
        rs->b0[k] = v + t2 * w;
        rs->b1[k] = 2.0f * (t2 * w - v);
        rs->na1[k] = ((cn * cn + f) - t2) * 2.0f * w;
        rs->na2[k] = ((t + cn) * (t + cn) + f) * -w;
    }
}

// Lanes whose section has a value to take at step t of the ramp into and
// out of the skewed schedule: sections 0..t at the start, sections
// (t - count + 1)..7 at the end.
static inline void resampler_lanes(int32_t t, int32_t count, __m128* a, __m128* b)
{
    const __m128i lane = _mm_set_epi32(3, 2, 1, 0);
    __m128i ka = lane, kb = _mm_add_epi32(lane, _mm_set1_epi32(4));
    __m128i top = _mm_set1_epi32(t), bottom = _mm_set1_epi32(t - count);
    // valid: k <= t and k > t - count
    *a = _mm_castsi128_ps(_mm_andnot_si128(_mm_cmpgt_epi32(ka, top), _mm_cmpgt_epi32(ka, bottom)));
    *b = _mm_castsi128_ps(_mm_andnot_si128(_mm_cmpgt_epi32(kb, top), _mm_cmpgt_epi32(kb, bottom)));
}

static inline __m128 resampler_select(__m128 mask, __m128 now, __m128 before)
{
    return _mm_or_ps(_mm_and_ps(mask, now), _mm_andnot_ps(mask, before));
}

void resampler_run(const Resampler* rs, ResamplerState* st, float* buf, int32_t count)
{
    const __m128 b0a = _mm_loadu_ps(rs->b0), b0b = _mm_loadu_ps(rs->b0 + 4);
    const __m128 b1a = _mm_loadu_ps(rs->b1), b1b = _mm_loadu_ps(rs->b1 + 4);
    const __m128 na1a = _mm_loadu_ps(rs->na1), na1b = _mm_loadu_ps(rs->na1 + 4);
    const __m128 na2a = _mm_loadu_ps(rs->na2), na2b = _mm_loadu_ps(rs->na2 + 4);
    __m128 z1a = _mm_loadu_ps(st->z1), z1b = _mm_loadu_ps(st->z1 + 4);
    __m128 z2a = _mm_loadu_ps(st->z2), z2b = _mm_loadu_ps(st->z2 + 4);
    __m128 ya = _mm_setzero_ps(), yb = _mm_setzero_ps();
    const int32_t last = RESAMPLER_SECTIONS - 1;
    for (int32_t t = 0; t < count + last; t++) {
        // Section k's input: the new value for section 0, else what
        // section k - 1 gave at the previous step.
        __m128 in = _mm_set_ss(t < count ? buf[t] : 0.0f);
        __m128 ua = _mm_or_ps(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(ya), 4)), in);
        __m128 ub = _mm_or_ps(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(yb), 4)),
                              _mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(ya), 12)));
        // The section's arithmetic, as in resampler_cascade.
        __m128 na = _mm_add_ps(z1a, _mm_mul_ps(b0a, ua));
        __m128 nb = _mm_add_ps(z1b, _mm_mul_ps(b0b, ub));
        __m128 z1na = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ua, b1a), _mm_mul_ps(na1a, na)), z2a);
        __m128 z1nb = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ub, b1b), _mm_mul_ps(na1b, nb)), z2b);
        __m128 z2na = _mm_add_ps(_mm_mul_ps(na2a, na), _mm_mul_ps(b0a, ua));
        __m128 z2nb = _mm_add_ps(_mm_mul_ps(na2b, nb), _mm_mul_ps(b0b, ub));
        if (t >= last && t < count) {
            z1a = z1na, z1b = z1nb, z2a = z2na, z2b = z2nb;
        } else {
            __m128 ma, mb;
            resampler_lanes(t, count, &ma, &mb);
            z1a = resampler_select(ma, z1na, z1a);
            z1b = resampler_select(mb, z1nb, z1b);
            z2a = resampler_select(ma, z2na, z2a);
            z2b = resampler_select(mb, z2nb, z2b);
        }
        ya = na;
        yb = nb;
        if (t >= last)
            _mm_store_ss(&buf[t - last], _mm_shuffle_ps(yb, yb, _MM_SHUFFLE(3, 3, 3, 3)));
    }
    _mm_storeu_ps(st->z1, z1a);
    _mm_storeu_ps(st->z1 + 4, z1b);
    _mm_storeu_ps(st->z2, z2a);
    _mm_storeu_ps(st->z2 + 4, z2b);
}
