// The desktop build's PCM output device over ALSA; the program installs it
// as `saudio_output`.
#pragma once
#include "sound/saudio.h"

extern const saudio_device alsa_output;
