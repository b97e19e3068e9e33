// The channel one host sample at a time, as the plain reading runs it, and
// the small pieces the block loop shares with it.
#pragma once

#include "engine/clip_stage.h"
#include "engine/engine.h"
#include "engine/fast_math.h"
#include "engine/filters.h"
#include "engine/resampler.h"
#include "engine/tone_stage.h"

#define ENGINE_INLINE static inline __attribute__((always_inline))

// Running state back to zero, as engine_reset clears it.
void engine_clear_state(Engine* engine);
// Clears the running state when a block left it non-finite.
void engine_recover(Engine* engine);

// One pass of the circuit at the oversampled rate, every update run.
ENGINE_INLINE float engine_circuit_pass(Engine* engine, float s)
{
    ClippingStage* cs = &engine->clip;
    clip_update_controls(cs, 0);
    clip_update_coefficients(cs);
    float q = clip_process(cs, engine->clip_state, s);
    q = q * smoother_step(&engine->heat_level);
    ToneStage* ts = &engine->tone;
    tone_update_controls(ts, 0);
    tone_update_coefficients(ts);
    return tone_solve(ts, engine->tone_state, q);
}

// Loudness compensation 3.5505533 e^(-2.703428 m) + 0.7621998 for mix m.
ENGINE_INLINE float engine_mix_comp(float m)
{
    return fast_pow2(m * -2.703428f * 1.442695f) * 3.5505533f + 0.7621998f;
}

// Output mix of host sample x, its scaled dry value u and the wet signal,
// with mix m and its compensation, volume g and bypass share e.
ENGINE_INLINE float engine_mix(float x, float u, float wet, float m, float comp, float g, float e)
{
    return x + e * (g * (((wet - u) * m + u) * comp) - x);
}

// One host sample through the whole channel.
ENGINE_INLINE float engine_channel(Engine* engine, float x)
{
    float u = 4.0f * x;  // volts; also the dry signal of the mix
    float v = one_pole_process(&engine->in_hp[0], &engine->in_hp_state[0], u);
    float w = one_pole_process(&engine->in_hp[1], &engine->in_hp_state[1], v);
    float y = 0.0f;  // written by the decimator; set for a rate change without reset
    int32_t n = engine->oversampling;
    if (n < 2) {
        y = engine_circuit_pass(engine, w);
    } else {
        float* buf = engine->scratch;
        resampler_up(&engine->up, &engine->up_state, w, buf);
        for (int32_t i = 0; i < n; i++)
            buf[i] = engine_circuit_pass(engine, buf[i]);
        resampler_down(&engine->down, &engine->down_state, buf, n, &y);
    }
    float o = one_pole_process(&engine->out_hp[0], &engine->out_hp_state[0], y);
    float wet = one_pole_process(&engine->out_hp[1], &engine->out_hp_state[1], o);

    float m = smoother_step(&engine->mix);
    float comp = engine_mix_comp(m);
    float g = smoother_step(&engine->volume);
    float e = smoother_step(&engine->bypass);
    return engine_mix(x, u, wet, m, comp, g, e);
}
