// Any bytes as a WavPack sound: decoding either fails with a log line or yields a mono or
// stereo sample with 1.. frames whose data covers every frame, and the conversion to the mixing
// rate stays within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/client/sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 24))
        return 0;
    SOUND_SAMPLE sample;
    if (snd_decode_wv(&sample, data, (int)size, "fuzz.wv") != 0)
        return 0;
    if ((sample.channels != 1 && sample.channels != 2) || sample.num_frames < 1 || !sample.data)
        abort();
    volatile short last = sample.data[(size_t)sample.num_frames * sample.channels - 1];
    (void)last;
    if (sample.num_frames < 100000 && snd_convert_rate(&sample, 48000) == 0) {
        volatile short converted = sample.data[(size_t)sample.num_frames * sample.channels - 1];
        (void)converted;
    }
    snd_free_sample(&sample);
    return 0;
}
