// The block loop of engine_process: one loop over the block's oversampled
// samples in which every stage takes its step, the circuit's serial chain
// with the resamplers, the coupling filters and the output stage beside it,
// so that their work runs underneath that chain. Every value is computed by
// the same operations in the same order as in the plain reading, so the
// output keeps every bit; what changes is the schedule.
#include "engine/engine.h"

#include <string.h>

#include "engine/engine_channel.h"
#include "engine/stage_lanes.h"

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

// The two ends of the channel at the host rate, in locals for the block:
// input gain and coupling filters feeding the upsampler, and the output
// coupling filters, smoothers and mix taking the downsampler's values.
typedef struct ChannelEnds {
    const float* in;
    float* out;
    uint32_t fed, taken;  // host samples fed to the circuit, and taken from it
    int32_t feed_phase, take_phase;  // oversampled steps until the next one
    float in_state[2], out_state[2];
    Smoother mix, volume, bypass;
    uint32_t comp_m;  // bits of the mix value comp belongs to
    float comp;
    int have_comp;
} ChannelEnds;

// The upsampler's next input: a host sample's filtered value times N, then
// N - 1 zeros.
ENGINE_INLINE float channel_feed(const Engine* engine, ChannelEnds* ends, int32_t over)
{
    float value = 0.0f;
    if (ends->feed_phase == 0) {
        float u = 4.0f * ends->in[ends->fed++];
        float v = one_pole_process(&engine->in_hp[0], &ends->in_state[0], u);
        float w = one_pole_process(&engine->in_hp[1], &ends->in_state[1], v);
        value = over < 2 ? w : (float)over * w;
        ends->feed_phase = over;
    }
    ends->feed_phase--;
    return value;
}

// The downsampler's next output; the first of every N is the next host
// sample's circuit result.
ENGINE_INLINE void channel_take(const Engine* engine, ChannelEnds* ends, float y)
{
    if (ends->take_phase-- != 0)
        return;
    ends->take_phase = engine->oversampling - 1;
    float o = one_pole_process(&engine->out_hp[0], &ends->out_state[0], y);
    float wet = one_pole_process(&engine->out_hp[1], &ends->out_state[1], o);
    float m = smoother_step(&ends->mix);
    // A settled mix gives the same compensation again (compared as bits,
    // since 0 and -0 give different ones).
    if (!ends->have_comp || fast_bits(m) != ends->comp_m) {
        ends->comp = engine_mix_comp(m);
        ends->comp_m = fast_bits(m);
        ends->have_comp = 1;
    }
    float g = smoother_step(&ends->volume);
    float e = smoother_step(&ends->bypass);
    float x = ends->in[ends->taken];  // read again just before out may overwrite it
    ends->out[ends->taken++] = engine_mix(x, 4.0f * x, wet, m, ends->comp, g, e);
}

// The whole block, n host samples, count = n N oversampled steps, in
// groups of up to four steps that share one way of getting the circuit's
// coefficients (the controls' targets do not change within a block, so a
// glide only ever ends within a group, never starts). With resample set,
// the upsampler runs RESAMPLER_PIPE_DELAY steps ahead of the circuit and
// the downsampler as far behind.
ENGINE_INLINE void engine_run(Engine* engine, const float* in, float* out, uint32_t n,
                              const int resample)
{
    const int32_t over = resample ? engine->oversampling : 1;
    const int32_t count = (int32_t)n * over;
    const int32_t delay = resample ? RESAMPLER_PIPE_DELAY : 0;
    ClippingStage* cs = &engine->clip;
    ToneStage* ts = &engine->tone;
    // Two sets of lane records: while one group's solves read one set,
    // the next group's coefficient runs fill the other.
    ClippingStage clip_lanes[2][STAGE_LANES];
    ToneStage tone_lanes[2][STAGE_LANES];
    ClipLaneRun clip_run;
    // The running state in locals (registers) for the whole block.
    float clip_state[4], tone_state[4];
    memcpy(clip_state, engine->clip_state, sizeof clip_state);
    memcpy(tone_state, engine->tone_state, sizeof tone_state);
    Smoother heat = engine->heat_level;
    ChannelEnds ends = {in, out, 0, 0, 0, 0, {engine->in_hp_state[0], engine->in_hp_state[1]},
                        {engine->out_hp_state[0], engine->out_hp_state[1]}, engine->mix,
                        engine->volume, engine->bypass, 0, 0.0f, 0};
    ResamplerPipe up, down;
    if (resample) {
        resampler_pipe_start(&up, &engine->up_state);
        resampler_pipe_start(&down, &engine->down_state);
        for (int32_t t = 0; t < delay; t++)
            resampler_pipe_step(&engine->up, &up, t < count ? channel_feed(engine, &ends, over) : 0.0f,
                                t, count);
    }
    const int first = count < STAGE_LANES ? (int)count : STAGE_LANES;
    int clip_how = clip_mode(cs), tone_how = tone_mode(ts);
    if (clip_how == STAGE_GLIDING)
        clip_update_lanes(cs, clip_lanes[0], first);
    if (tone_how == STAGE_GLIDING)
        tone_update_lanes(ts, tone_lanes[0], first);
    for (int32_t j = 0, set = 0; j < count; j += STAGE_LANES, set ^= 1) {
        const int lanes = count - j < STAGE_LANES ? (int)(count - j) : STAGE_LANES;
        const int32_t next = j + STAGE_LANES;
        const int next_lanes = count - next < STAGE_LANES ? (int)(count - next) : STAGE_LANES;
        // A gliding group's solves read only its own lane records, so the
        // next group's coefficient runs may already go on: a part after
        // each solve, where their work runs underneath the solves' chain.
        // (Any other group's solves may change the next group's way.)
        int clip_next = -1, tone_next = -1;
        if (next < count) {
            if (clip_how == STAGE_GLIDING)
                clip_next = clip_mode(cs);
            if (tone_how == STAGE_GLIDING)
                tone_next = tone_mode(ts);
        }
        for (int i = 0; i < lanes; i++) {
            const int32_t at = j + i;
            float x;
            if (resample) {
                const int32_t t = at + delay;
                float value = t < count ? channel_feed(engine, &ends, over) : 0.0f;
                x = resampler_pipe_step(&engine->up, &up, value, t, count);
            } else {
                x = channel_feed(engine, &ends, over);
            }
            const ClippingStage* c = cs;
            if (clip_how == STAGE_GLIDING)
                c = &clip_lanes[set][i];
            else if (clip_how == STAGE_PER_SAMPLE &&
                     (clip_update_controls(cs, 0) || !cs->coeffs_steady))
                clip_update_coefficients(cs);
            float q = clip_process(c, clip_state, x);
            q = q * smoother_step(&heat);
            const ToneStage* t = ts;
            if (tone_how == STAGE_GLIDING)
                t = &tone_lanes[set][i];
            else if (tone_how == STAGE_PER_SAMPLE &&
                     (tone_update_controls(ts, 0) || !ts->coeffs_steady))
                tone_update_coefficients(ts);
            float y = tone_solve(t, tone_state, q);
            if (resample) {
                float d = resampler_pipe_step(&engine->down, &down, y, at, count);
                if (at >= delay)
                    channel_take(engine, &ends, d);
            } else {
                channel_take(engine, &ends, y);
            }
            // A next group follows only a full group of four samples.
            if (clip_next == STAGE_GLIDING) {
                if (i == 0)
                    clip_lanes_begin(cs, &clip_run, next_lanes);
                else if (i == 1)
                    clip_lanes_middle(cs, &clip_run);
                else if (i == 2)
                    clip_lanes_end(cs, &clip_run, clip_lanes[set ^ 1]);
            }
            if (tone_next == STAGE_GLIDING && i == 3)
                tone_update_lanes(ts, tone_lanes[set ^ 1], next_lanes);
        }
        if (next >= count)
            break;
        if (clip_next < 0) {
            clip_next = clip_mode(cs);
            if (clip_next == STAGE_GLIDING)
                clip_update_lanes(cs, clip_lanes[set ^ 1], next_lanes);
        }
        if (tone_next < 0) {
            tone_next = tone_mode(ts);
            if (tone_next == STAGE_GLIDING)
                tone_update_lanes(ts, tone_lanes[set ^ 1], next_lanes);
        }
        clip_how = clip_next;
        tone_how = tone_next;
    }
    if (resample) {
        for (int32_t t = count; t < count + delay; t++) {
            float d = resampler_pipe_step(&engine->down, &down, 0.0f, t, count);
            if (t >= delay)
                channel_take(engine, &ends, d);
        }
        resampler_pipe_end(&up, &engine->up_state);
        resampler_pipe_end(&down, &engine->down_state);
    }
    memcpy(engine->clip_state, clip_state, sizeof clip_state);
    memcpy(engine->tone_state, tone_state, sizeof tone_state);
    engine->heat_level = heat;
    engine->in_hp_state[0] = ends.in_state[0];
    engine->in_hp_state[1] = ends.in_state[1];
    engine->out_hp_state[0] = ends.out_state[0];
    engine->out_hp_state[1] = ends.out_state[1];
    engine->mix = ends.mix;
    engine->volume = ends.volume;
    engine->bypass = ends.bypass;
}

// The downsampler's phase is 0 between calls (each host sample takes
// exactly N values), so its first output of a block is a host sample's.
// Long blocks go in pieces, so that the oversampled count fits its type.
void engine_process(Engine* engine, const float* in, float* out, uint32_t n)
{
    const uint32_t piece = 1u << 20;
    for (uint32_t done = 0; done < n;) {
        uint32_t count = n - done < piece ? n - done : piece;
        if (engine->oversampling >= 2)
            engine_run(engine, in + done, out + done, count, 1);
        else
            engine_run(engine, in + done, out + done, count, 0);
        done += count;
    }
    engine_recover(engine);
}
