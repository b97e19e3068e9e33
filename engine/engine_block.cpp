// The block loop of engine_process: the channel run stage by stage over
// chunks of host samples instead of one host sample at a time. Every value
// is computed by the same operations in the same order as in the plain
// reading, so the output keeps every bit; what changes is the schedule.
#include "engine/engine.h"

#include <string.h>

#include "engine/engine_channel.h"
#include "engine/stage_lanes.h"

enum {
    // Oversampled values per chunk: bounds the stack the loop uses.
    ENGINE_CHUNK_OS = 256
};

// The chunked schedule assumes what engine_reset establishes; anything
// else (a rate changed without a reset) takes the per-sample loop.
static int engine_chunks_apply(const Engine* engine)
{
    int32_t n = engine->oversampling;
    if (n < 2)
        return n == 1;
    return engine->up.ratio == n && engine->down.ratio == -n && engine->down_state.phase == 0;
}

// How a group of oversampled samples gets its coefficients.
enum {
    STAGE_SETTLED,  // the stage record's, unchanged
    STAGE_GLIDING,  // coefficient runs, one record per lane
    STAGE_PER_SAMPLE  // settled controls, coefficients not yet steady: the scalar path
};

static int clip_mode(const ClippingStage* cs)
{
    if (clip_controls_moving(cs))
        return STAGE_GLIDING;
    return cs->coeffs_steady ? STAGE_SETTLED : STAGE_PER_SAMPLE;
}

static int tone_mode(const ToneStage* ts)
{
    if (ts->cscale_s != ts->cscale_t)
        return STAGE_PER_SAMPLE;  // never happens: the scale's target is fixed
    if (ts->pos_s != ts->pos_t)
        return STAGE_GLIDING;
    return ts->coeffs_steady ? STAGE_SETTLED : STAGE_PER_SAMPLE;
}

// The circuit over count oversampled values in place, in groups of up to
// four samples that share one way of getting their coefficients (the
// controls' targets do not change within a block, so a glide only ever
// ends within a group, never starts). With resample set, buf holds the
// upsampler's input and ends with the downsampler's output: both cascades
// step along with the circuit, so that their work runs underneath the
// circuit's long serial chain.
ENGINE_INLINE void engine_circuit_run(Engine* engine, float* buf, int32_t count, const int resample)
{
    ClippingStage* cs = &engine->clip;
    ToneStage* ts = &engine->tone;
    ClippingStage clip_lanes[STAGE_LANES];
    ToneStage tone_lanes[STAGE_LANES];
    // The running state in locals (registers) for the whole run.
    float clip_state[4], tone_state[4];
    memcpy(clip_state, engine->clip_state, sizeof clip_state);
    memcpy(tone_state, engine->tone_state, sizeof tone_state);
    Smoother heat = engine->heat_level;
    const int32_t delay = RESAMPLER_PIPE_DELAY;
    ResamplerPipe up, down;
    if (resample) {
        resampler_pipe_start(&up, &engine->up_state);
        resampler_pipe_start(&down, &engine->down_state);
        for (int32_t t = 0; t < delay; t++)
            resampler_pipe_step(&engine->up, &up, t < count ? buf[t] : 0.0f, t, count);
    }
    for (int32_t j = 0; j < count; j += STAGE_LANES) {
        int lanes = count - j < STAGE_LANES ? (int)(count - j) : STAGE_LANES;
        int clip_how = clip_mode(cs), tone_how = tone_mode(ts);
        if (clip_how == STAGE_GLIDING)
            clip_update_lanes(cs, clip_lanes, lanes);
        if (tone_how == STAGE_GLIDING)
            tone_update_lanes(ts, tone_lanes, lanes);
        for (int i = 0; i < lanes; i++) {
            const int32_t at = j + i;
            float x = buf[at];
            if (resample) {
                const int32_t t = at + delay;
                x = resampler_pipe_step(&engine->up, &up, t < count ? buf[t] : 0.0f, t, count);
            }
            const ClippingStage* c = cs;
            if (clip_how == STAGE_GLIDING)
                c = &clip_lanes[i];
            else if (clip_how == STAGE_PER_SAMPLE &&
                     (clip_update_controls(cs, 0) || !cs->coeffs_steady))
                clip_update_coefficients(cs);
            float q = clip_process(c, clip_state, x);
            q = q * smoother_step(&heat);
            const ToneStage* t = ts;
            if (tone_how == STAGE_GLIDING)
                t = &tone_lanes[i];
            else if (tone_how == STAGE_PER_SAMPLE &&
                     (tone_update_controls(ts, 0) || !ts->coeffs_steady))
                tone_update_coefficients(ts);
            float y = tone_solve(t, tone_state, q);
            if (!resample) {
                buf[at] = y;
                continue;
            }
            float d = resampler_pipe_step(&engine->down, &down, y, at, count);
            if (at >= delay)
                buf[at - delay] = d;
        }
    }
    if (resample) {
        for (int32_t t = count; t < count + delay; t++)
            buf[t - delay] = resampler_pipe_step(&engine->down, &down, 0.0f, t, count);
        resampler_pipe_end(&up, &engine->up_state);
        resampler_pipe_end(&down, &engine->down_state);
    }
    memcpy(engine->clip_state, clip_state, sizeof clip_state);
    memcpy(engine->tone_state, tone_state, sizeof tone_state);
    engine->heat_level = heat;
}

static void engine_chunk(Engine* engine, const float* in, float* out, uint32_t count)
{
    const int32_t over = engine->oversampling;
    const int32_t os_count = (int32_t)count * over;
    float buf[ENGINE_CHUNK_OS];

    // Input gain and coupling filters; each value goes to the upsampler
    // times N, followed by N - 1 zeros.
    for (uint32_t i = 0; i < count; i++) {
        float u = 4.0f * in[i];
        float v = one_pole_process(&engine->in_hp[0], &engine->in_hp_state[0], u);
        float w = one_pole_process(&engine->in_hp[1], &engine->in_hp_state[1], v);
        if (over < 2) {
            buf[i] = w;
        } else {
            buf[i * over] = (float)over * w;
            for (int32_t k = 1; k < over; k++)
                buf[i * over + k] = 0.0f;
        }
    }
    // The decimator keeps the first of every group of N.
    if (over >= 2)
        engine_circuit_run(engine, buf, os_count, 1);
    else
        engine_circuit_run(engine, buf, os_count, 0);

    // A settled mix gives the same compensation again (compared as bits,
    // since 0 and -0 give different ones).
    uint32_t m_last = 0;
    float comp = 0.0f;
    int have_comp = 0;
    for (uint32_t i = 0; i < count; i++) {
        float x = in[i];
        float y = buf[i * over];
        float o = one_pole_process(&engine->out_hp[0], &engine->out_hp_state[0], y);
        float wet = one_pole_process(&engine->out_hp[1], &engine->out_hp_state[1], o);
        float m = smoother_step(&engine->mix);
        if (!have_comp || fast_bits(m) != m_last) {
            comp = engine_mix_comp(m);
            m_last = fast_bits(m);
            have_comp = 1;
        }
        float g = smoother_step(&engine->volume);
        float e = smoother_step(&engine->bypass);
        out[i] = engine_mix(x, 4.0f * x, wet, m, comp, g, e);
    }
}

void engine_process(Engine* engine, const float* in, float* out, uint32_t n)
{
    if (!engine_chunks_apply(engine)) {
        for (uint32_t i = 0; i < n; i++)
            out[i] = engine_channel(engine, in[i], 0);
    } else {
        const uint32_t chunk = (uint32_t)(ENGINE_CHUNK_OS / engine->oversampling);
        for (uint32_t done = 0; done < n;) {
            uint32_t count = n - done < chunk ? n - done : chunk;
            engine_chunk(engine, in + done, out + done, count);
            done += count;
        }
    }
    engine_recover(engine);
}
