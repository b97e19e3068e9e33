// SSE2 forms of the fast primitives: four values at a time, each lane by
// the same operations in the same order as the scalar function, so every
// lane gives the scalar function's bits. Branches become selects: both
// sides are computed and the lane keeps the one the scalar code takes.
#pragma once

#include <emmintrin.h>

#include "engine/fast_math.h"

// These broadcast a constant to all four lanes; the casts only reinterpret bits and convert
// nothing.
static inline __m128 fast_ps(float x) { return _mm_set1_ps(x); }
static inline __m128i fast_epi(uint32_t x) { return _mm_set1_epi32((int32_t)x); }
static inline __m128 fast_cast_ps(__m128i x) { return _mm_castsi128_ps(x); }
static inline __m128i fast_cast_si(__m128 x) { return _mm_castps_si128(x); }

// mask ? a : b, per lane.
static inline __m128 fast_select_ps(__m128 mask, __m128 a, __m128 b)
{
    // Compare results are all ones or all zeros per lane, so the bitwise blend takes every bit of
    // a lane from one side.
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

static inline __m128 fast_abs_ps(__m128 x)
{
    return _mm_and_ps(x, fast_cast_ps(fast_epi(0x7fffffffu)));
}

// As fast_min: b < a ? b : a.
static inline __m128 fast_min_ps(__m128 a, __m128 b)
{
    // Same argument order as the scalar: when either value is NaN the compare is false and a is
    // returned.
    return fast_select_ps(_mm_cmplt_ps(b, a), b, a);
}

static inline __m128 fast_rcp_ps(__m128 x)
{
    // Integer subtraction of the bit pattern gives the scalar seed per lane; each Newton step
    // keeps the scalar grouping 2r - (x r) r.
    __m128 r = fast_cast_ps(_mm_sub_epi32(fast_epi(0x7ef0e840u), fast_cast_si(x)));
    const __m128 two = fast_ps(2.0f);
    r = _mm_sub_ps(_mm_mul_ps(two, r), _mm_mul_ps(_mm_mul_ps(x, r), r));
    r = _mm_sub_ps(_mm_mul_ps(two, r), _mm_mul_ps(_mm_mul_ps(x, r), r));
    return r;
}

static inline __m128 fast_pow2_ps(__m128 x)
{
    // The conversion gives INT32_MIN for NaN and huge values, as the scalar truncation does, and
    // the lane subtraction wraps like the scalar's unsigned one.
    __m128i i = _mm_sub_epi32(_mm_cvttps_epi32(x), _mm_srli_epi32(fast_cast_si(x), 31));
    __m128 f = _mm_sub_ps(x, _mm_cvtepi32_ps(i));
    __m128 e = fast_cast_ps(_mm_add_epi32(_mm_slli_epi32(i, 23), fast_epi(0x3f800000u)));
    __m128 p = _mm_add_ps(_mm_mul_ps(fast_ps(0.07944154f), f), fast_ps(0.22741129f));
    p = _mm_add_ps(_mm_mul_ps(p, f), fast_ps(0.6931472f));
    __m128 r = _mm_add_ps(_mm_mul_ps(p, _mm_mul_ps(f, e)), e);
    // Computed for every lane, then cleared to +0 where x < -126; a NaN fails the compare and
    // keeps r, as the scalar falls through.
    return _mm_andnot_ps(_mm_cmplt_ps(x, fast_ps(-126.0f)), r);  // 0 below -126
}

static inline __m128 fast_log2_ps(__m128 x)
{
    __m128i b = fast_cast_si(x);
    __m128 m = fast_cast_ps(
        _mm_or_si128(_mm_and_si128(b, fast_epi(0x007fffffu)), fast_epi(0x3f800000u)));
    // Logical shift, like the scalar's unsigned one, so a set sign bit lands in k too.
    __m128 k = _mm_cvtepi32_ps(_mm_srli_epi32(b, 23));
    __m128 p = _mm_sub_ps(_mm_mul_ps(fast_ps(0.16404256f), m), fast_ps(1.0988653f));
    p = _mm_add_ps(_mm_mul_ps(p, m), fast_ps(3.148298f));
    return _mm_add_ps(_mm_mul_ps(p, m), _mm_sub_ps(k, fast_ps(129.21347f)));
}

static inline __m128 fast_ln_ps(__m128 x)
{
    return _mm_mul_ps(fast_ps(0.6931472f), fast_log2_ps(x));
}

// As fast_trunc: below 2^23 in magnitude the integer conversion is exact
// and the sign bit is put back (so -0.5 gives -0); from 2^23 on, and for
// infinities and NaN, the value itself.
static inline __m128 fast_trunc_ps(__m128 p)
{
    __m128i b = fast_cast_si(p);
    __m128i sign = _mm_and_si128(b, fast_epi(0x80000000u));
    __m128 t = fast_cast_ps(_mm_or_si128(fast_cast_si(_mm_cvtepi32_ps(_mm_cvttps_epi32(p))), sign));
    // The sign bit is cleared first so the signed compare sees a magnitude; 0x4b000000 is the
    // pattern of 2^23.
    __m128i large = _mm_cmpgt_epi32(_mm_and_si128(b, fast_epi(0x7fffffffu)), fast_epi(0x4affffffu));
    return fast_select_ps(fast_cast_ps(large), p, t);
}

static inline __m128 fast_sin2pi_ps(__m128 p)
{
    __m128 f = _mm_sub_ps(p, fast_trunc_ps(p));
    // Negative fractions, from negative p, wrap into [0, 1) as in the scalar.
    f = fast_select_ps(_mm_cmplt_ps(f, _mm_setzero_ps()), _mm_add_ps(f, fast_ps(1.0f)), f);
    __m128 s = _mm_sub_ps(_mm_mul_ps(fast_ps(2.0f), f), fast_ps(1.0f));
    __m128 a = fast_abs_ps(_mm_sub_ps(_mm_mul_ps(fast_ps(2.0f), fast_abs_ps(s)), fast_ps(1.0f)));
    a = _mm_add_ps(_mm_mul_ps(a, fast_ps(-1.5707964f)), fast_ps(1.5707964f));
    __m128 q = _mm_sub_ps(_mm_mul_ps(fast_ps(-0.11073982f), a), fast_ps(0.05738534f));
    q = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(q, a), a), a);
    __m128 negated = _mm_xor_ps(q, fast_ps(-0.0f));
    // Lanes with s < 0 keep q; the others take q with its sign bit flipped, the bits of the scalar
    // -q.
    return fast_select_ps(_mm_cmplt_ps(s, _mm_setzero_ps()), q, negated);
}

static inline __m128 fast_cos2pi_ps(__m128 p)
{
    return fast_sin2pi_ps(_mm_add_ps(p, fast_ps(0.25f)));
}

static inline __m128 fast_tan_turns_ps(__m128 p)
{
    return _mm_mul_ps(fast_sin2pi_ps(p), fast_rcp_ps(fast_cos2pi_ps(p)));
}

static inline __m128 fast_sqrt_ps(__m128 x)
{
    __m128i b = fast_cast_si(x);
    __m128i top = _mm_and_si128(b, fast_epi(0x60000000u));
    // up marks the scalar's top == 0 branch and down its other adjusted branch; masking the
    // constants makes the add and subtract zero in unadjusted lanes.
    __m128i up = _mm_cmpeq_epi32(top, _mm_setzero_si128());
    __m128i down = _mm_cmpeq_epi32(top, fast_epi(0x60000000u));
    b = _mm_add_epi32(b, _mm_and_si128(up, fast_epi(0x20000000u)));
    b = _mm_sub_epi32(b, _mm_and_si128(down, fast_epi(0x20000000u)));
    __m128 h = _mm_mul_ps(fast_ps(0.5f), fast_rcp_ps(fast_cast_ps(b)));
    // Wrapping add, then logical shift, as in the scalar's uint32_t arithmetic.
    __m128i seed = _mm_srli_epi32(_mm_add_epi32(b, fast_epi(0xc07d5ed9u)), 1);
    __m128 y = fast_abs_ps(fast_cast_ps(_mm_add_epi32(seed, fast_epi(0x3f7d8fc7u))));
    for (int i = 0; i < 2; i++)
        y = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(fast_ps(0.5f), _mm_mul_ps(_mm_mul_ps(h, y), y)), y), y);
    __m128i r = fast_cast_si(y);
    // This undoes the input scaling: 0x10000000 in the bit pattern moves the exponent by 32, the
    // square root of 2^64.
    r = _mm_sub_epi32(r, _mm_and_si128(up, fast_epi(0x10000000u)));
    r = _mm_add_epi32(r, _mm_and_si128(down, fast_epi(0x10000000u)));
    return fast_cast_ps(r);
}

static inline __m128 fast_omega_ps(__m128 x)
{
    __m128 poly = _mm_add_ps(_mm_mul_ps(fast_ps(-0.0013142931f), x), fast_ps(0.047759313f));
    poly = _mm_add_ps(_mm_mul_ps(poly, x), fast_ps(0.36319527f));
    poly = _mm_add_ps(_mm_mul_ps(poly, x), fast_ps(0.63131833f));
    __m128 below8 = _mm_cmplt_ps(x, fast_ps(8.0f));
    __m128 y = poly;
    // Lanes below 8 select poly either way, so skipping the logarithm when all four are below 8
    // changes no bits.
    if (_mm_movemask_ps(below8) != 0xf)  // the logarithm only when a lane needs it
        y = fast_select_ps(below8, poly, _mm_sub_ps(x, fast_ln_ps(x)));
    // Applied after the select, so a lane below -3.3414595 gets 0 whatever it held, matching the
    // scalar's first branch.
    y = _mm_andnot_ps(_mm_cmplt_ps(x, fast_ps(-3.3414595f)), y);
    __m128 t = fast_pow2_ps(_mm_mul_ps(_mm_sub_ps(x, y), fast_ps(1.442695f)));
    __m128 r = _mm_sub_ps(y, _mm_mul_ps(_mm_sub_ps(y, t), fast_rcp_ps(_mm_add_ps(y, fast_ps(1.0f)))));
    // Lanes at or above 1e9 and NaN lanes fail the compare and return x, like the scalar's early
    // return.
    return fast_select_ps(_mm_cmplt_ps(x, fast_ps(1e9f)), r, x);  // also NaN
}
