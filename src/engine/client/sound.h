// Sound: 16-bit WavPack samples mixed into 64 voices on the audio device's callback.
//
// Samples are converted to the mixing rate once, at load, so the mixer only multiplies and adds
// integers. Voices belong to 16 channels that carry a volume and a switch for positional
// processing: positional voices fade out and pan by their distance from a listener the game
// moves every frame. One lock guards the voices and the master volume against the audio thread;
// channel settings and the listener are atomics written without it.
//
// Null mode: with PINDREL_NULL_SND=1 (or PINDREL_NULL_GFX=1) no device is opened. Samples still
// load (so broken files log) and plays fill voices, but nothing mixes them unless the caller
// runs snd_mix itself, as tests do.
// Limits: 512 samples, never unloaded; mono or stereo 16-bit files of at most ten minutes.
#pragma once

enum { SNDFLAG_POS = 2 };
enum { SND_MAX_SAMPLES = 512, SND_MAX_VOICES = 64, SND_MAX_CHANNELS = 16, SND_MIX_FRAMES = 1024 };

struct SOUND_SAMPLE {
    short *data;   // interleaved frames; null while the slot is free
    int num_frames;
    int rate;       // the file's rate, kept after conversion
    int channels;   // 1 or 2
    int loop_start;
    int loop_end;
};

int snd_init();     // 0, or -1 when the device was asked for and could not be opened (logged)
int snd_update();   // once per frame: master volume from snd_volume and snd_nonactive_mute
// Closing the device waits out the audio thread's current period (tens of milliseconds):
// snd_shutdown_begin starts that on a thread of its own, so other shut-down work runs meanwhile;
// snd_shutdown finishes it (or does it all). Plays in between fill voices nothing mixes.
void snd_shutdown_begin();
int snd_shutdown();
int snd_load_wv(const char *filename);   // sample id 0..511, or -1 (logged)
// Names a file that start-up will load, so a worker decodes it ahead (engine/client/prefetch.h).
void snd_prefetch_wv(const char *filename);
void snd_set_channel(int channel, float volume, float pan);              // both 0..1
int snd_play_at(int channel, int sample, int flags, float x, float y);   // voice or -1
int snd_play(int channel, int sample, int flags);
void snd_stop(int voice);
void snd_set_listener_pos(float x, float y);

// The pieces of loading and mixing, for tests and tools.
// Decodes a WavPack stream in memory into `sample` (data from sys_alloc). 0, or -1 with one
// "sound/wv" log line naming `name`.
int snd_decode_wv(SOUND_SAMPLE *sample, const void *data, int size, const char *name);
void snd_free_sample(SOUND_SAMPLE *sample);
const SOUND_SAMPLE *snd_sample(int id);   // a loaded sample as mixed, or null
// Nearest-neighbour conversion of the frames to `mixing_rate`; -1 (sample unchanged) on failure.
int snd_convert_rate(SOUND_SAMPLE *sample, int mixing_rate);
// Mixes `frames` stereo frames into `out` (any count: larger requests go in 1024-frame slices).
void snd_mix(short *out, int frames);
