// Engine operations: sample-rate setup, reset, parameter curves and the
// per-sample channel (input gain, coupling filters, oversampled clipping and
// tone stages, output coupling filters, mix, volume and bypass).
#include "engine/engine.h"

#include <string.h>

#include "engine/clip_stage.h"
#include "engine/engine_channel.h"
#include "engine/fast_math.h"
#include "engine/filters.h"
#include "engine/resampler.h"
#include "engine/tone_stage.h"

static const float engine_level_cutoff = 3.1830971f;  // 50 ms

void engine_init(Engine* engine)
{
    memset(engine, 0, sizeof *engine);
    clip_init(&engine->clip);
    tone_init(&engine->tone);
    engine->heat_level.smooth_cutoff = engine_level_cutoff;
    engine->mix.smooth_cutoff = engine_level_cutoff;
    engine->volume.smooth_cutoff = engine_level_cutoff;
    engine->bypass.smooth_cutoff = engine_level_cutoff;
    engine->oversampling = 1;
    for (int32_t i = 0; i < ENGINE_PARAM_COUNT; i++)
        engine_set_parameter(engine, i, engine_params[i].default_value);
}

void engine_set_sample_rate(Engine* engine, float fs)
{
    one_pole_design(&engine->in_hp[0], 7.09f, fs);
    one_pole_design(&engine->in_hp[1], 15.52f, fs);

    // The smallest factor that reaches 176.4 kHz, at most 16.
    float q = 176400.0f / fs;
    int32_t n = q > (float)ENGINE_MAX_OVERSAMPLING ? ENGINE_MAX_OVERSAMPLING
                                                   : fast_trunc_int(__builtin_ceilf(q));
    if (n < 1)
        n = 1;
    engine->oversampling = n;
    if (q > 1.0f) {
        float x = resampler_edge(n);
        resampler_design(&engine->up, n, x);
        resampler_design(&engine->down, -n, x);
    }

    float fs_os = (float)n * fs;
    clip_set_rate(&engine->clip, fs_os);
    smoother_set_rate(&engine->heat_level, fs_os);
    tone_set_rate(&engine->tone, fs_os);
    one_pole_design(&engine->out_hp[0], 3.12f, fs);
    one_pole_design(&engine->out_hp[1], 1.59f, fs);
    smoother_set_rate(&engine->mix, fs);
    smoother_set_rate(&engine->volume, fs);
    smoother_set_rate(&engine->bypass, fs);
}

bool engine_sample_rate_supported(float fs)
{
    // NaN fails both comparisons, infinity the second.
    return fs > 0.0f && fs <= ENGINE_MAX_SAMPLE_RATE;
}

// The signal's running state back to zero: filters, resamplers (when in
// use) and the two circuit stages. Smoothers and coefficients stay.
void engine_clear_state(Engine* engine)
{
    engine->in_hp_state[0] = 0.0f;
    engine->in_hp_state[1] = 0.0f;
    if (engine->oversampling >= 2) {
        memset(&engine->up_state, 0, sizeof engine->up_state);
        memset(&engine->down_state, 0, sizeof engine->down_state);
    }
    memset(engine->clip_state, 0, sizeof engine->clip_state);
    memset(engine->tone_state, 0, sizeof engine->tone_state);
    engine->out_hp_state[0] = 0.0f;
    engine->out_hp_state[1] = 0.0f;
}

void engine_reset(Engine* engine)
{
    engine_clear_state(engine);
    clip_reset(&engine->clip, engine->clip_state);
    smoother_reset(&engine->heat_level);
    tone_reset(&engine->tone, engine->tone_state);
    smoother_reset(&engine->mix);
    smoother_reset(&engine->volume);
    smoother_reset(&engine->bypass);
}

// All-ones exponent: infinity or NaN.
static inline uint32_t engine_non_finite(float x)
{
    return (fast_bits(x) & 0x7f800000u) == 0x7f800000u;
}

// One NaN or infinity in the input (or a sample so loud that 4x overflows)
// leaves NaN in the filter states for good. Checked once per block: a
// damaged state is cleared as a reset clears it, so the next block starts
// afresh and nothing of the damage reaches a finite output. A finite state
// is left untouched, which keeps every finite render bit for bit.
void engine_recover(Engine* engine)
{
    uint32_t bad = engine_non_finite(engine->in_hp_state[0]) |
                   engine_non_finite(engine->in_hp_state[1]) |
                   engine_non_finite(engine->out_hp_state[0]) |
                   engine_non_finite(engine->out_hp_state[1]);
    for (int i = 0; i < 4; i++)
        bad |= engine_non_finite(engine->clip_state[i]) | engine_non_finite(engine->tone_state[i]);
    if (engine->oversampling >= 2) {
        for (int k = 0; k < RESAMPLER_SECTIONS; k++)
            bad |= engine_non_finite(engine->up_state.z1[k]) |
                   engine_non_finite(engine->up_state.z2[k]) |
                   engine_non_finite(engine->down_state.z1[k]) |
                   engine_non_finite(engine->down_state.z2[k]);
    }
    if (bad)
        engine_clear_state(engine);
}

static float engine_volume_target(float v)
{
    float y = v * 0.01f;
    if (y < 0.001f)
        return 0.0f;
    // -24 dB per unit of cv relative to 0.25; below volume 10 the curve
    // bends down faster.
    float cv = y < 0.1f ? fast_rcp(y) * 0.01f + 0.8f : 1.0f - y;
    return fast_pow2(cv * -1.2f * 3.321928f) * 0.25f;
}

void engine_set_parameter(Engine* engine, int32_t index, float value)
{
    switch (index) {
    case ENGINE_PARAM_DRIVE:
        clip_set_drive(&engine->clip, value);
        break;
    case ENGINE_PARAM_TONE:
        tone_set_tone(&engine->tone, value);
        break;
    case ENGINE_PARAM_HEAT:
        clip_set_heat(&engine->clip, value);
        engine->heat_level.target = (4.771561e-05f * value - 0.010261261f) * value + 1.393774f;
        break;
    case ENGINE_PARAM_MIX:
        // (49^(v/100) - 1)/48: 0 at 0, 0.125 at 50, about 1 at 100.
        engine->mix.target = fast_pow2(0.0561471f * value - 5.5849624f) - 0.020833334f;
        break;
    case ENGINE_PARAM_VOLUME:
        engine->volume.target = engine_volume_target(value);
        break;
    case ENGINE_PARAM_BYPASS:
        engine->bypass.target = value >= 0.5f ? 0.0f : 1.0f;
        break;
    default:
        return;
    }
    engine->params[index] = value;
}

void engine_process_plain(Engine* engine, const float* in, float* out, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        out[i] = engine_channel(engine, in[i]);
    engine_recover(engine);
}

float engine_get_parameter(const Engine* engine, int32_t index)
{
    if (index < 0 || index >= ENGINE_PARAM_COUNT)
        return 0.0f;
    return engine->params[index];
}
