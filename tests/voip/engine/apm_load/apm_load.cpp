// Loads the audio processing library and makes a processor: under
// LeakSanitizer, what the library's load-time set-up leaks is reported.
#include "voip/engine/audio_processing/AudioProcessor.h"

int main() { return voip::AudioProcessor::Create() ? 0 : 1; }
