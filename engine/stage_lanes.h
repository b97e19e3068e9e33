// Coefficient runs of the two circuit stages while their controls glide:
// the smoothing steps of up to four consecutive oversampled samples one
// after the other, then everything derived from them (the work of each
// stage's update_controls and update_coefficients) for the four at once,
// one sample per SSE2 lane, each lane by the scalar code's operations in
// the scalar code's order. The results go to one stage record per lane,
// which the scalar solve then reads.
//
// Computing a derived value again from unchanged inputs gives the same
// bits, so the lanes compute every value where the scalar code skips some.
#pragma once

#include <stddef.h>

#include "engine/clip_stage.h"
#include "engine/fast_math_sse.h"
#include "engine/tone_stage.h"

enum { STAGE_LANES = 4 };

// The fields from r_fb to cl (ClippingStage) and from gb to m9 (ToneStage)
// are consecutive floats: they are written four lanes at a time.
static_assert(offsetof(ClippingStage, cl) - offsetof(ClippingStage, r_fb) == 20 * sizeof(float),
              "clipping stage fields r_fb..cl");
static_assert(offsetof(ToneStage, m9) - offsetof(ToneStage, gb) == 16 * sizeof(float),
              "tone stage fields gb..m9");

// v[0..count) are consecutive fields; lane i's go to the record at
// first + i * stride (bytes).
static inline void stage_lanes_store(const __m128* v, int count, float* first, size_t stride)
{
    int f = 0;
    for (; f + 4 <= count; f += 4) {
        __m128 a = v[f], b = v[f + 1], c = v[f + 2], d = v[f + 3];
        _MM_TRANSPOSE4_PS(a, b, c, d);
        _mm_storeu_ps((float*)((char*)first + 0 * stride) + f, a);
        _mm_storeu_ps((float*)((char*)first + 1 * stride) + f, b);
        _mm_storeu_ps((float*)((char*)first + 2 * stride) + f, c);
        _mm_storeu_ps((float*)((char*)first + 3 * stride) + f, d);
    }
    for (; f < count; f++) {
        float lane[4];
        _mm_storeu_ps(lane, v[f]);
        for (int i = 0; i < 4; i++)
            ((float*)((char*)first + (size_t)i * stride))[f] = lane[i];
    }
}

// The previous sample's value for each lane: before for lane 0.
static inline __m128 stage_lanes_previous(__m128 v, float before)
{
    return _mm_or_ps(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)), _mm_set_ss(before));
}

// As stage_prewarp.
static inline __m128 stage_prewarp_ps(const StageRate* rate, __m128 f)
{
    f = fast_min_ps(f, fast_ps(rate->f_max));
    __m128 w = _mm_mul_ps(f, fast_ps(3.1415927f));
    __m128 p = _mm_mul_ps(_mm_mul_ps(fast_ps(rate->t_os), w), fast_ps(0.15915494f));
    return _mm_mul_ps(_mm_mul_ps(fast_ps(2.0f), w), fast_rcp_ps(fast_tan_turns_ps(p)));
}

// The clipping stage's fields from r_fb to cl, in record order.
enum { CLIP_R_FB, CLIP_C1, CLIP_C2, CLIP_K, CLIP_G1, CLIP_CA, CLIP_CB, CLIP_KA, CLIP_CD, CLIP_CE,
       CLIP_CF, CLIP_CG, CLIP_KB, CLIP_CH, CLIP_CI, CLIP_KD, CLIP_RAIL_HI, CLIP_RAIL_LO, CLIP_CJ,
       CLIP_CK, CLIP_CL, CLIP_FIELDS };

// A coefficient run of the clipping stage in three thirds, so that the
// block loop can spread it over the solves of the group before.
typedef struct ClipLaneRun {
    __m128 f[CLIP_FIELDS];  // each field goes to its slot as soon as it is known
    __m128 g2;
    int count;
} ClipLaneRun;

// First third: count (1 to 4) smoothing steps of the controls (cs ends as
// after the last; lanes beyond count repeat it), the derived values and the
// prewarp, as clip_update_controls computes them.
static inline void clip_lanes_begin(ClippingStage* cs, ClipLaneRun* run, int count)
{
    float pot[STAGE_LANES], f1[STAGE_LANES], f2[STAGE_LANES];
    // Corner frequencies that stay put keep their capacitances (a pure
    // function of them): no need to compute those again.
    const int corners_settled = cs->f1_s == cs->f1_t && cs->f2_s == cs->f2_t;
    for (int i = 0; i < STAGE_LANES; i++) {
        if (i < count) {
            if (cs->pot_s != cs->pot_t)
                cs->pot_s = clip_next_pot(cs);
            if (cs->f1_s != cs->f1_t)
                cs->f1_s = clip_next_f1(cs);
            if (cs->f2_s != cs->f2_t)
                cs->f2_s = clip_next_f2(cs);
        }
        pot[i] = cs->pot_s;
        f1[i] = cs->f1_s;
        f2[i] = cs->f2_s;
    }
    __m128* f = run->f;
    run->count = count;
    __m128 r_fb = f[CLIP_R_FB] =
        _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(pot), fast_ps(500000.0f)), fast_ps(51000.0f));
    __m128 c1, c2;
    if (corners_settled) {
        c1 = f[CLIP_C1] = fast_ps(cs->c1);
        c2 = f[CLIP_C2] = fast_ps(cs->c2);
    } else {
        c1 = f[CLIP_C1] = _mm_mul_ps(fast_rcp_ps(_mm_loadu_ps(f1)), fast_ps(3.3862754e-05f));
        c2 = f[CLIP_C2] = _mm_mul_ps(fast_rcp_ps(_mm_loadu_ps(f2)), fast_ps(2.8884745e-07f));
    }
    __m128 v = fast_rcp_ps(_mm_mul_ps(_mm_mul_ps(c1, r_fb), c2));
    __m128 f0 = _mm_mul_ps(fast_sqrt_ps(v), fast_ps(0.0023215134f));
    f[CLIP_K] = stage_prewarp_ps(&cs->rate, f0);
}

// Second third: clip_update_coefficients up to the first diode constants.
static inline void clip_lanes_middle(const ClippingStage* cs, ClipLaneRun* run)
{
    __m128* f = run->f;
    const __m128 fs = fast_ps(cs->rate.fs_os), neg = fast_ps(-0.0f);
    __m128 c1 = f[CLIP_C1], c2 = f[CLIP_C2], k = f[CLIP_K], r_fb = f[CLIP_R_FB];
    __m128 c1_prev = stage_lanes_previous(c1, cs->c1_prev);
    __m128 c2_prev = stage_lanes_previous(c2, cs->c2_prev);
    __m128 g1 = f[CLIP_G1] = _mm_add_ps(_mm_mul_ps(k, c1), _mm_mul_ps(_mm_sub_ps(c1, c1_prev), fs));
    __m128 g2 = run->g2 = _mm_add_ps(_mm_mul_ps(k, c2), _mm_mul_ps(_mm_sub_ps(c2, c2_prev), fs));
    __m128 r1 = fast_rcp_ps(_mm_add_ps(g1, fast_ps(0.00021276595f)));
    __m128 ca = f[CLIP_CA] = _mm_mul_ps(g1, r1);
    f[CLIP_CB] = _mm_mul_ps(_mm_xor_ps(c1, neg), r1);
    __m128 r2 = fast_rcp_ps(_mm_add_ps(_mm_mul_ps(r_fb, g2), fast_ps(1.0f)));
    __m128 ka = f[CLIP_KA] = _mm_mul_ps(_mm_xor_ps(r2, neg), r_fb);
    f[CLIP_CD] = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_sub_ps(_mm_mul_ps(ca, g1), g1), g2), ka), r2);
    f[CLIP_CE] = _mm_mul_ps(fast_rcp_ps(ka), fast_ps(-0.045552f));
    __m128 x1 = _mm_mul_ps(ka, fast_ps(-5.532139e-08f));
    __m128 cf = f[CLIP_CF] = _mm_add_ps(fast_ln_ps(x1), x1);
    f[CLIP_CG] = fast_omega_ps(cf);
}

// Last third: the rest of clip_update_coefficients; lanes[i] gets sample
// i's coefficients, cs those of the last sample.
static inline void clip_lanes_end(ClippingStage* cs, ClipLaneRun* run,
                                  ClippingStage lanes[STAGE_LANES])
{
    __m128* f = run->f;
    const __m128 neg = fast_ps(-0.0f);
    __m128 r_fb = f[CLIP_R_FB], g2 = run->g2;
    __m128 r3 = fast_rcp_ps(_mm_add_ps(
        _mm_mul_ps(_mm_add_ps(_mm_mul_ps(f[CLIP_CA], fast_ps(0.00021276595f)), g2), r_fb),
        fast_ps(1.0f)));
    __m128 kb = f[CLIP_KB] = _mm_mul_ps(r_fb, r3);
    f[CLIP_CH] = _mm_mul_ps(kb, fast_ps(-0.00021276595f));
    f[CLIP_CI] = _mm_mul_ps(_mm_xor_ps(f[CLIP_C2], neg), kb);
    __m128 kd = f[CLIP_KD] = _mm_add_ps(_mm_mul_ps(g2, kb), r3);
    f[CLIP_RAIL_HI] = _mm_mul_ps(kd, fast_ps(3.92f));
    f[CLIP_RAIL_LO] = _mm_mul_ps(kd, fast_ps(-3.12f));
    f[CLIP_CJ] = _mm_mul_ps(fast_rcp_ps(kb), fast_ps(0.045552f));
    __m128 x2 = _mm_mul_ps(kb, fast_ps(5.532139e-08f));
    __m128 ck = f[CLIP_CK] = _mm_add_ps(fast_ln_ps(x2), x2);
    f[CLIP_CL] = fast_omega_ps(ck);

    const int count = run->count;
    stage_lanes_store(f, CLIP_FIELDS, &lanes[0].r_fb, sizeof lanes[0]);
    const ClippingStage* last = &lanes[count - 1];
    memcpy(&cs->r_fb, &last->r_fb, CLIP_FIELDS * sizeof(float));
    float before1 = count > 1 ? lanes[count - 2].c1 : cs->c1_prev;
    float before2 = count > 1 ? lanes[count - 2].c2 : cs->c2_prev;
    cs->coeffs_steady = last->c1 == before1 && last->c2 == before2;
    cs->c1_prev = last->c1;
    cs->c2_prev = last->c2;
}

// count (1 to 4) samples of the clipping stage's controls and coefficients
// in one go: lanes[i] gets those of sample i, cs ends as after the last.
static inline void clip_update_lanes(ClippingStage* cs, ClippingStage lanes[STAGE_LANES], int count)
{
    ClipLaneRun run;
    clip_lanes_begin(cs, &run, count);
    clip_lanes_middle(cs, &run);
    clip_lanes_end(cs, &run, lanes);
}

// The same for the tone stage, whose capacitor scale must not be gliding.
static inline void tone_update_lanes(ToneStage* ts, ToneStage lanes[STAGE_LANES], int count)
{
    float pos[STAGE_LANES];
    for (int i = 0; i < STAGE_LANES; i++) {
        if (i < count && ts->pos_s != ts->pos_t)
            ts->pos_s = tone_next_pos(ts);
        pos[i] = ts->pos_s;
    }
    // As tone_update_controls, each field to its slot as soon as it is known.
    enum { GB, GAB, HA, HA1, G3, TAU, CAP, K, M1, M2, M3, M4, M5, M6, M7, M8, M9, FIELDS };
    __m128 f[FIELDS];
    __m128 e = _mm_loadu_ps(pos);
    __m128 rb = _mm_mul_ps(e, fast_ps(20000.0f));
    __m128 ra = _mm_sub_ps(fast_ps(20000.0f), rb);
    __m128 gb = f[GB] = fast_rcp_ps(rb);
    __m128 gab = f[GAB] = _mm_add_ps(gb, fast_rcp_ps(ra));
    __m128 ha = f[HA] = _mm_mul_ps(fast_rcp_ps(ra), fast_ps(-1000.0f));
    f[HA1] = _mm_sub_ps(fast_ps(1.0f), ha);
    __m128 g3 = f[G3] = _mm_add_ps(_mm_mul_ps(gb, fast_ps(1.0f)), fast_ps(0.0011f));
    __m128 low = _mm_sub_ps(_mm_mul_ps(fast_ps(2204.8f), e), fast_ps(3200.0f));
    low = _mm_add_ps(_mm_mul_ps(low, e), fast_ps(2019.8f));
    low = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(low, e), fast_ps(377.0f)), fast_ps(2.2e-07f));
    __m128 mid = _mm_sub_ps(_mm_mul_ps(fast_ps(54666.668f), e), fast_ps(124600.0f));
    mid = _mm_add_ps(_mm_mul_ps(mid, e), fast_ps(95873.336f));
    mid = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(mid, e), fast_ps(23858.0f)), fast_ps(2.2e-07f));
    __m128 u = _mm_sub_ps(_mm_mul_ps(fast_ps(61.537872f), e), fast_ps(49.595997f));
    __m128 high = _mm_mul_ps(_mm_add_ps(fast_pow2_ps(u), fast_ps(1298.7429f)), fast_ps(2.2e-07f));
    __m128 tau = fast_select_ps(_mm_cmple_ps(e, fast_ps(0.9f)), mid, high);
    tau = f[TAU] = fast_select_ps(_mm_cmple_ps(e, fast_ps(0.75f)), low, tau);
    __m128 cap = f[CAP] = fast_ps(ts->cap);
    __m128 k = f[K] = stage_prewarp_ps(&ts->rate, _mm_mul_ps(fast_rcp_ps(cap), tau));

    // As tone_update_coefficients.
    __m128 g = _mm_add_ps(_mm_mul_ps(k, cap),
                          _mm_mul_ps(_mm_sub_ps(cap, stage_lanes_previous(cap, ts->cap_prev)),
                                     fast_ps(ts->rate.fs_os)));
    __m128 r1 = fast_rcp_ps(_mm_add_ps(g, gab));
    __m128 m1 = f[M1] = _mm_mul_ps(gab, r1);
    __m128 m2 = f[M2] = _mm_mul_ps(g, r1);
    f[M3] = _mm_mul_ps(r1, cap);
    __m128 r2 = fast_rcp_ps(_mm_add_ps(_mm_sub_ps(g, _mm_mul_ps(m2, g)), fast_ps(0.0045454544f)));
    __m128 m4 = f[M4] = _mm_mul_ps(g, r2);
    __m128 m5 = f[M5] = _mm_mul_ps(m1, m4);
    f[M6] = _mm_mul_ps(_mm_xor_ps(cap, fast_ps(-0.0f)), r2);
    __m128 r3 = fast_rcp_ps(_mm_add_ps(
        _mm_sub_ps(g, _mm_mul_ps(_mm_add_ps(_mm_mul_ps(m5, m2), m1), gb)), g3));
    f[M7] = _mm_mul_ps(r3, fast_ps(0.001f));
    f[M8] = _mm_mul_ps(r3, cap);
    f[M9] = _mm_mul_ps(r3, gb);

    stage_lanes_store(f, FIELDS, &lanes[0].gb, sizeof lanes[0]);
    const ToneStage* last = &lanes[count - 1];
    memcpy(&ts->gb, &last->gb, FIELDS * sizeof(float));
    float before = count > 1 ? lanes[count - 2].cap : ts->cap_prev;
    ts->coeffs_steady = last->cap == before;
    ts->cap_prev = last->cap;
}
