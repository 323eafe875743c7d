/*
 * Turns WavPack files into entries of a fixed sample table and mixes the playing ones into 16-bit
 * stereo output. A file is read whole, decoded from memory, converted to the mixing rate and
 * stored in a free slot whose index is the sample id. Playing claims a free voice; the SDL
 * callback runs snd_mix, which advances the voice and frees it when its frames run out. snd_init
 * must come before loading because it sets the mixing rate, and shutdown closes the device before
 * it frees the samples and the lock.
 */
#include "engine/client/sound.h"

#include <SDL.h>
#include <wavpack/wavpack.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/system.h"
#include "engine/client/graphics.h"
#include "engine/client/prefetch.h"
#include "engine/config.h"
#include "engine/storage.h"
#include "engine/client/client_config.h"

namespace {

enum {
    // With two channels of two bytes this caps a sample at 28,800,000 * 4 = 115,200,000 bytes, so
    // frame counts and voice ticks fit an int.
    MAX_FRAMES = 600 * 48000,   // ten minutes at the default rate, after conversion too
    // Stays below the int limit, so the length casts in read_wv_file lose nothing.
    MAX_FILE_SIZE = 256 * 1024 * 1024,
    MAX_RATE = 384000,
    RANGE = 1500,   // world units at which a positional voice falls silent
};

// Both values are 0..255 from clamp_unit. The mixer only asks whether pan is zero: it switches
// positional processing on, and its size has no further effect.
struct SOUND_CHANNEL {
    std::atomic<int> volume;
    std::atomic<int> pan;
};

// A voice names its sample by index and reads the slot's data while it plays, so that data must
// outlive the voice. tick is the next frame to mix, counted in frames for mono and stereo alike.
struct SOUND_VOICE {
    int sample;   // -1: free
    int channel;
    int tick;
    int volume;
    int flags;
    int x, y;
};

struct SOUND_STATE {
    SOUND_SAMPLE samples[SND_MAX_SAMPLES];
    SOUND_CHANNEL channels[SND_MAX_CHANNELS];
    SOUND_VOICE voices[SND_MAX_VOICES];
    // Made on demand by sound_lock_ready. While it is null, play and snd_stop do nothing.
    SYS_LOCK lock;
    SDL_AudioDeviceID device;
    int device_open;
    SYS_THREAD closing;   // closes the device while the caller shuts the rest down
    // Set only when snd_init started SDL's audio part itself, so that shutdown does not quit a
    // subsystem that was already running.
    int audio_subsystem;
    int null_mode;
    int mixing_rate;
    int master_volume;
    int next_voice;
    std::atomic<int> listener_x, listener_y;
};

SOUND_STATE snd;

// An unset variable, an empty one and exactly "0" count as off; other text, even "00", counts as
// on.
int env_flag(const char *name) {
    const char *value = getenv(name);
    return value && value[0] && strcmp(value, "0") != 0;
}

// Positions come from servers: no NaN or giant value may reach an int conversion.
int clamp_position(float value) {
    // Only NaN differs from itself, and it would also slip through both range tests below.
    if (!(value == value))
        return 0;
    if (value > 1e6f)
        return 1000000;
    if (value < -1e6f)
        return -1000000;
    return (int)value;
}

// Maps 0..1 to 0..255, truncating: 0.5 gives 127. The negated test sends NaN to 0 along with
// negative values.
int clamp_unit(float value) {
    if (!(value > 0))
        return 0;
    if (value > 1)
        return 255;
    return (int)(value * 255);
}

// Takes no lock itself: it runs when the lock has just been made, in snd_init before the device
// opens, and in snd_shutdown after the device has closed. Channel 0 starts at full volume and the
// others are silent until snd_set_channel raises them.
void reset_voices() {
    for (SOUND_VOICE &v : snd.voices)
        v = SOUND_VOICE{-1, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < SND_MAX_CHANNELS; i++) {
        snd.channels[i].volume.store(i == 0 ? 255 : 0, std::memory_order_relaxed);
        snd.channels[i].pan.store(0, std::memory_order_relaxed);
    }
    snd.next_voice = 0;
}

// The voices are reset together with the lock's creation because zeroed static memory would read
// as voices playing sample 0. Creation is not guarded, so the first call has to come before the
// audio thread exists, as it does in snd_init.
int sound_lock_ready() {
    if (!snd.lock) {
        snd.lock = sys_lock_create();
        if (snd.lock)
            reset_voices();
    }
    return snd.lock != nullptr;
}

// Adds up the voices at full precision under the lock, then scales and clamps outside it to keep
// the hold short. frames must not exceed SND_MIX_FRAMES, the size of the buffer on the stack;
// snd_mix cuts its requests to fit.
void mix_slice(short *out, int frames) {
    // An int is wide enough: 64 voices * 32768 * 255 is 534,773,760, about a quarter of its range.
    int sums[SND_MIX_FRAMES * 2];
    memset(sums, 0, sizeof(int) * 2 * frames);

    sys_lock_take(snd.lock);
    int master = snd.master_volume;
    // The listener is read once per slice, so the voices in a slice share one position. The 64-bit
    // type matters below: clamped positions can lie 2,000,000 apart, and the square of that
    // overflows an int.
    int64_t listener_x = snd.listener_x.load(std::memory_order_relaxed);
    int64_t listener_y = snd.listener_y.load(std::memory_order_relaxed);
    for (SOUND_VOICE &v : snd.voices) {
        if (v.sample < 0)
            continue;
        const SOUND_SAMPLE &s = snd.samples[v.sample];
        if (!s.data || v.tick >= s.num_frames) {
            v.sample = -1;
            continue;
        }
        const SOUND_CHANNEL &channel = snd.channels[v.channel];
        int left = channel.volume.load(std::memory_order_relaxed);
        int right = left;
        if ((v.flags & SNDFLAG_POS) && channel.pan.load(std::memory_order_relaxed)) {
            int64_t dx = v.x - listener_x, dy = v.y - listener_y;
            int64_t dist = (int64_t)std::sqrt((double)(dx * dx + dy * dy));
            // The side away from the sound is cut by the horizontal distance, then both sides by
            // the full distance. With volume 255 and a sound 300 units to the right, left goes 255
            // to 204 to 163 and right goes 255 to 204. As adx is at most dist, neither factor can
            // turn negative here.
            if (dist < RANGE) {
                int64_t adx = dx < 0 ? -dx : dx;
                if (dx > 0)
                    left = (int)((RANGE - adx) * left / RANGE);
                else
                    right = (int)((RANGE - adx) * right / RANGE);
                left = (int)((RANGE - dist) * left / RANGE);
                right = (int)((RANGE - dist) * right / RANGE);
            } else {
                left = right = 0;
            }
        }
        // Samples are interleaved, so a step of channels moves one frame on. A mono sample feeds
        // both sides from the same pointer.
        int step = s.channels;
        int count = s.num_frames - v.tick;
        // With 100 frames left in a 1024-frame slice only 100 are added, and the zeroed sums stay
        // as silence for the rest.
        if (count > frames)
            count = frames;
        const short *in_l = s.data + (size_t)v.tick * step;
        const short *in_r = step == 2 ? in_l + 1 : in_l;
        for (int i = 0; i < count; i++) {
            sums[i * 2] += in_l[i * step] * left;
            sums[i * 2 + 1] += in_r[i * step] * right;
        }
        v.tick += count;
        if (v.tick >= s.num_frames)
            v.sample = -1;
    }
    sys_lock_release(snd.lock);

    for (int i = 0; i < frames * 2; i++) {
        // Undoes the 0..255 channel scale with the shift and the 0..100 master scale with the
        // division. One voice at 32767 with both at full gives 32767 * 255 * 100 / 101 / 256, or
        // 32315. Several loud voices can pass the 16-bit range, hence the clamp.
        int64_t value = ((int64_t)sums[i] * master / 101) >> 8;
        if (value > 32767)
            value = 32767;
        else if (value < -32767)
            value = -32767;
        out[i] = (short)value;
    }
}

// len is in bytes, and a stereo 16-bit frame takes four: 2048 bytes ask for 512 frames.
void audio_callback(void *user, Uint8 *stream, int len) { snd_mix((short *)stream, len / 4); }

// ---- WavPack over bytes in memory ----

struct MEMORY_STREAM {
    const unsigned char *data;
    uint32_t size;
    uint32_t pos;
};

// Returns fewer bytes near the end and 0 at it. The subtraction cannot wrap because each function
// that moves pos keeps it within size.
int32_t stream_read(void *id, void *data, int32_t count) {
    MEMORY_STREAM *s = (MEMORY_STREAM *)id;
    if (count <= 0)
        return 0;
    uint32_t left = s->size - s->pos;
    uint32_t n = (uint32_t)count < left ? (uint32_t)count : left;
    memcpy(data, s->data + s->pos, n);
    s->pos += n;
    return (int32_t)n;
}

uint32_t stream_get_pos(void *id) { return ((MEMORY_STREAM *)id)->pos; }

int stream_set_pos_abs(void *id, uint32_t pos) {
    MEMORY_STREAM *s = (MEMORY_STREAM *)id;
    if (pos > s->size)
        return -1;
    s->pos = pos;
    return 0;
}

int stream_set_pos_rel(void *id, int32_t delta, int mode) {
    MEMORY_STREAM *s = (MEMORY_STREAM *)id;
    // Worked out in 64 bits so that a negative delta shows up as a negative position instead of
    // wrapping. From the end of 100 bytes, a delta of -10 lands on 90.
    int64_t base = mode == SEEK_SET ? 0 : mode == SEEK_CUR ? s->pos : s->size;
    int64_t pos = base + delta;
    if (pos < 0 || pos > s->size)
        return -1;
    s->pos = (uint32_t)pos;
    return 0;
}

// Only steps the position back. The byte itself is not stored, since the buffer still holds it.
int stream_push_back(void *id, int c) {
    MEMORY_STREAM *s = (MEMORY_STREAM *)id;
    if (s->pos == 0)
        return EOF;
    s->pos--;
    return c;
}

uint32_t stream_length(void *id) { return ((MEMORY_STREAM *)id)->size; }

int stream_can_seek(void *id) { return 1; }

int32_t stream_write(void *id, void *data, int32_t count) { return 0; }

// WavPack calls these by position in the struct, so their order must follow the fields of
// WavpackStreamReader.
WavpackStreamReader memory_reader = {stream_read,      stream_get_pos, stream_set_pos_abs, stream_set_pos_rel,
                                     stream_push_back, stream_length,  stream_can_seek,    stream_write};

// Expects the channel count to be set and already limited to 1 or 2, which the buffer size relies
// on. On failure sample->data may be allocated; snd_decode_wv frees it.
int decode_frames(WavpackContext *context, SOUND_SAMPLE *sample, int frames) {
    int channels = sample->channels;
    sample->data = (short *)sys_alloc_here((size_t)frames * channels * sizeof(short));
    if (!sample->data)
        return -1;
    int32_t buffer[4096 * 2];
    int done = 0;
    while (done < frames) {
        // WavPack counts in frames, not single values. A 10000-frame file is asked for in steps of
        // 4096, 4096 and 1808.
        int want = frames - done < 4096 ? frames - done : 4096;
        uint32_t got = WavpackUnpackSamples(context, buffer, (uint32_t)want);
        // Zero means the stream has ended or cannot go on. A count above the request would run
        // past both buffers.
        if (got == 0 || got > (uint32_t)want)
            break;
        short *dst = sample->data + (size_t)done * channels;
        // WavPack delivers each sample in 32 bits, and the caller has checked for 16-bit integer
        // audio, so the low half holds the whole value.
        for (uint32_t i = 0; i < got * channels; i++)
            dst[i] = (short)(buffer[i] & 0xffff);
        done += (int)got;
    }
    if (done == 0)
        return -1;
    // A stream shorter than its header said plays what it holds.
    sample->num_frames = done;
    return 0;
}

}   // namespace

int snd_decode_wv(SOUND_SAMPLE *sample, const void *data, int size, const char *name) {
    // Cleared before the first exit, so a failed call leaves an empty sample with null data.
    memset(sample, 0, sizeof(*sample));
    if (!data || size <= 0) {
        sys_log("sound/wv", "failed to open %s: %s", name, "empty file");
        return -1;
    }
    // The WavPack context keeps a pointer to this local, so the context must be closed before the
    // function returns.
    MEMORY_STREAM stream = {(const unsigned char *)data, (uint32_t)size, 0};
    char error[100] = "";
    WavpackContext *context = WavpackOpenFileInputEx(&memory_reader, &stream, nullptr, error, 0, 0);
    if (!context) {
        sys_log("sound/wv", "failed to open %s: %s", name, error);
        return -1;
    }
    // WavPack reports an unknown length as -1, which the range test below rejects along with zero.
    int64_t frames = WavpackGetNumSamples64(context);
    int bits = WavpackGetBitsPerSample(context);
    int rate = (int)WavpackGetSampleRate(context);
    int channels = WavpackGetNumChannels(context);
    int result = -1;
    if (channels < 1 || channels > 2)
        sys_log("sound/wv", "file is not mono or stereo. filename='%s'", name);
    else if (bits != 16 || (WavpackGetMode(context) & MODE_FLOAT))
        sys_log("sound/wv", "bps is %d, not 16, filname='%s'", bits, name);
    else if (rate < 1 || rate > MAX_RATE)
        sys_log("sound/wv", "invalid sample rate %d, filename='%s'", rate, name);
    else if (frames <= 0 || frames > MAX_FRAMES)
        sys_log("sound/wv", "invalid length, filename='%s'", name);
    else {
        sample->channels = channels;
        sample->rate = rate;
        sample->loop_start = -1;
        sample->loop_end = -1;
        result = decode_frames(context, sample, (int)frames);
        if (result != 0)
            sys_log("sound/wv", "failed to decode %s", name);
    }
    WavpackCloseFile(context);
    if (result != 0)
        snd_free_sample(sample);
    return result;
}

// Zeroing the struct makes data null, which is what marks a table slot as free.
void snd_free_sample(SOUND_SAMPLE *sample) {
    sys_free(sample->data);
    memset(sample, 0, sizeof(*sample));
}

// The rate field is left as it was, so converting the same sample twice would stretch it twice
// unless the two rates are equal. Call it once per decoded sample.
int snd_convert_rate(SOUND_SAMPLE *sample, int mixing_rate) {
    if (!sample->data || sample->rate <= 0 || mixing_rate <= 0)
        return -1;
    if (sample->rate == mixing_rate)
        return 0;
    // One second at 22050 Hz becomes 48000 frames at 48000 Hz. A clip too short to fill one frame
    // is refused, and so is one that grows past MAX_FRAMES: ten minutes at 48000 Hz do not fit at
    // 96000.
    double wanted = (double)sample->num_frames / sample->rate * mixing_rate;
    if (!(wanted >= 1) || wanted > MAX_FRAMES)
        return -1;
    int new_frames = (int)wanted;
    int channels = sample->channels;
    short *data = (short *)sys_alloc_here((size_t)new_frames * channels * sizeof(short));
    if (!data)
        return -1;
    for (int i = 0; i < new_frames; i++) {
        // Going from 22050 to 48000 frames, output frame 24000 gives 0.5 and copies source frame
        // 11025.
        float where = (float)i / (float)new_frames;
        int source = (int)(sample->num_frames * where);
        // Float rounding near the end of a long sample can bring the product up to num_frames, one
        // past the last frame.
        if (source > sample->num_frames - 1)
            source = sample->num_frames - 1;
        for (int c = 0; c < channels; c++)
            data[(size_t)i * channels + c] = sample->data[(size_t)source * channels + c];
    }
    sys_free(sample->data);
    sample->data = data;
    sample->num_frames = new_frames;
    return 0;
}

// The lock is taken anew for each slice, so a play or stop from another thread can take effect
// between slices. A request for 3000 frames runs as 1024, 1024 and 952. On a fresh start the
// master volume is 0, so the output is silent until snd_init or snd_update sets it.
void snd_mix(short *out, int frames) {
    if (!sound_lock_ready())
        return;
    while (frames > 0) {
        int n = frames < SND_MIX_FRAMES ? frames : SND_MIX_FRAMES;
        mix_slice(out, n);
        out += n * 2;
        frames -= n;
    }
}

int snd_init() {
    if (!sound_lock_ready())
        return -1;
    reset_voices();
    snd.null_mode = env_flag("PINDREL_NULL_SND") || env_flag("PINDREL_NULL_GFX");
    if (client_config.snd_rate <= 0)
        client_config.snd_rate = 48000;
    if (client_config.snd_buffer_size <= 0)
        client_config.snd_buffer_size = 512;
    snd.mixing_rate = client_config.snd_rate;
    snd.master_volume = client_config.snd_volume;
    // Null mode and disabled sound count as success. The mixing rate is set before this point
    // because null mode still converts samples.
    if (!client_config.snd_enable || snd.null_mode)
        return 0;

    if (!SDL_WasInit(SDL_INIT_AUDIO)) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            sys_log("client/sound", "unable to open audio: %s", SDL_GetError());
            return -1;
        }
        snd.audio_subsystem = 1;
    }
    // SDL wants a power of two; "any" sizes land in 64..8192.
    int frames = 64;
    // A setting of 500 becomes 512, and 10000 stops at 8192.
    while (frames < client_config.snd_buffer_size && frames < 8192)
        frames *= 2;
    SDL_AudioSpec want = {}, have = {};
    want.freq = snd.mixing_rate;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = (Uint16)frames;
    want.callback = audio_callback;
    // Passing 0 as the last argument allows no changes to the format, so SDL converts for the
    // hardware and the callback keeps getting 16-bit stereo at mixing_rate.
    snd.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (snd.device == 0) {
        sys_log("client/sound", "unable to open audio: %s", SDL_GetError());
        if (snd.audio_subsystem)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        snd.audio_subsystem = 0;
        return -1;
    }
    sys_log("client/sound", "sound init successful");
    // SDL opens a device paused. The callback begins with this call, after the voices, rate and
    // volume have been set.
    SDL_PauseAudioDevice(snd.device, 0);
    snd.device_open = 1;
    snd_update();
    return 0;
}

int snd_update() {
    if (!sound_lock_ready())
        return 0;
    int wanted = client_config.snd_volume;
    if (client_config.snd_nonactive_mute && !gfx_window_active())
        wanted = 0;
    wanted = wanted < 0 ? 0 : wanted > 100 ? 100 : wanted;
    // Only this function and snd_init write the master volume, so the comparison needs no lock
    // while both run on one thread. The lock is taken just for an actual change.
    if (wanted != snd.master_volume) {
        sys_lock_take(snd.lock);
        snd.master_volume = wanted;
        sys_lock_release(snd.lock);
    }
    return 0;
}

namespace {

// Touches only the audio device: SDL's audio and video parts share no state but the counts of
// SDL_QuitSubSystem, which stays on the main thread.
void close_device(void *) { SDL_CloseAudioDevice(snd.device); }

}   // namespace

void snd_shutdown_begin() {
    // A second call finds closing set and starts nothing. If closing stays null, snd_shutdown
    // closes the device itself.
    if (snd.device_open && !snd.closing)
        snd.closing = sys_thread_start(close_device, nullptr);
}

int snd_shutdown() {
    // Joining or closing guarantees that the callback has ended. Freeing samples or destroying the
    // lock before that would pull them from under the mixer.
    if (snd.closing) {
        sys_thread_join(snd.closing);
        snd.closing = nullptr;
    } else if (snd.device_open) {
        SDL_CloseAudioDevice(snd.device);
    }
    snd.device_open = 0;
    snd.device = 0;
    if (snd.audio_subsystem)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    snd.audio_subsystem = 0;
    if (snd.lock) {
        // Voices are cleared first so that none still names a slot whose data is about to go.
        reset_voices();
        for (SOUND_SAMPLE &s : snd.samples)
            snd_free_sample(&s);
        sys_lock_destroy(snd.lock);
        snd.lock = nullptr;
    }
    return 0;
}

namespace {

// Safe on a prefetch worker: it reads the file and decodes it, and touches no sound state.
int read_wv_file(const char *filename, void *out) {
    SYS_FILE file = storage_open(filename, FILE_READ);
    if (!file) {
        sys_log("sound/wv", "failed to open %s", filename);
        return 0;
    }
    long length = sys_file_length(file);
    if (length <= 0 || length > MAX_FILE_SIZE) {
        sys_log("sound/wv", "failed to open %s: %s", filename, "bad file size");
        sys_file_close(file);
        return 0;
    }
    unsigned char *bytes = (unsigned char *)sys_alloc_here((size_t)length);
    unsigned got = bytes ? sys_file_read(file, bytes, (unsigned)length) : 0;
    sys_file_close(file);
    // A short read passes on just the bytes that arrived. If the allocation failed, got is 0 and
    // the decoder logs the file as empty and clears the output.
    int result = snd_decode_wv((SOUND_SAMPLE *)out, bytes, (int)got, filename);
    sys_free(bytes);
    return result == 0;
}

void free_wv_sample(void *out) { snd_free_sample((SOUND_SAMPLE *)out); }

}   // namespace

// The pointer leads into the table itself, so it goes stale when snd_shutdown frees the samples.
const SOUND_SAMPLE *snd_sample(int id) {
    return id >= 0 && id < SND_MAX_SAMPLES && snd.samples[id].data ? &snd.samples[id] : nullptr;
}

// snd_load_wv collects the result with the same filename and read function and expects a
// SOUND_SAMPLE, so these arguments have to change together in both places.
void snd_prefetch_wv(const char *filename) {
    prefetch_add(filename, read_wv_file, free_wv_sample, (int)sizeof(SOUND_SAMPLE));
}

int snd_load_wv(const char *filename) {
    if (config.dbg_stress)
        return -1;
    if (!snd.device_open && !snd.null_mode)
        return 1;
    SOUND_SAMPLE sample;
    // A negative result makes this call read the file itself. Zero is a failed decode and is not
    // tried again.
    int decoded = prefetch_take(filename, read_wv_file, &sample);
    if (decoded < 0)
        decoded = read_wv_file(filename, &sample);
    if (!decoded)
        return -1;
    int slot = -1;
    for (int i = 0; i < SND_MAX_SAMPLES && slot < 0; i++)
        if (!snd.samples[i].data)
            slot = i;
    if (slot < 0) {
        sys_log("sound/wv", "no free sample slot for %s", filename);
        snd_free_sample(&sample);
        return -1;
    }
    // The mixing rate is the device's: known only here, on the main thread.
    if (snd_convert_rate(&sample, snd.mixing_rate) != 0) {
        sys_log("sound/wv", "invalid length, filename='%s'", filename);
        snd_free_sample(&sample);
        return -1;
    }
    if (config.debug)
        sys_log("sound/wv", "loaded %s", filename);
    // No voice can point at a free slot, so filling it needs no lock.
    snd.samples[slot] = sample;
    return slot;
}

// The two stores are separate, so a slice may mix with the new volume and the old pan. A pan of
// 0.001 truncates to 0 and leaves positional processing off.
void snd_set_channel(int channel, float volume, float pan) {
    if (channel < 0 || channel >= SND_MAX_CHANNELS)
        return;
    snd.channels[channel].volume.store(clamp_unit(volume), std::memory_order_relaxed);
    snd.channels[channel].pan.store(clamp_unit(pan), std::memory_order_relaxed);
}

namespace {

// Returns -1 when sound is not up, the slot is empty or all voices are busy; a playing voice is
// not cut off to make room.
int play(int channel, int sample, int flags, float x, float y) {
    if (channel < 0 || channel >= SND_MAX_CHANNELS || sample < 0 || sample >= SND_MAX_SAMPLES || !snd.lock)
        return -1;
    int voice = -1;
    sys_lock_take(snd.lock);
    if (snd.samples[sample].data) {
        for (int i = 0; i < SND_MAX_VOICES; i++) {
            // The search starts after the last voice handed out, so a number just freed is not
            // reused at once while others are free. next_voice may reach 64, and the modulo brings
            // it back to 0.
            int id = (snd.next_voice + i) % SND_MAX_VOICES;
            if (snd.voices[id].sample < 0) {
                voice = id;
                snd.next_voice = id + 1;
                break;
            }
        }
    }
    if (voice >= 0)
        snd.voices[voice] = SOUND_VOICE{sample, channel, 0, 255, flags, clamp_position(x), clamp_position(y)};
    sys_lock_release(snd.lock);
    return voice;
}

}   // namespace

int snd_play_at(int channel, int sample, int flags, float x, float y) {
    return play(channel, sample, flags | SNDFLAG_POS, x, y);
}

int snd_play(int channel, int sample, int flags) { return play(channel, sample, flags, 0, 0); }

// Voice numbers are reused, so a number kept after its sound has ended may stop a later one.
void snd_stop(int voice) {
    if (voice < 0 || voice >= SND_MAX_VOICES || !snd.lock)
        return;
    sys_lock_take(snd.lock);
    snd.voices[voice].sample = -1;
    sys_lock_release(snd.lock);
}

void snd_set_listener_pos(float x, float y) {
    snd.listener_x.store(clamp_position(x), std::memory_order_relaxed);
    snd.listener_y.store(clamp_position(y), std::memory_order_relaxed);
}
