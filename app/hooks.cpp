// How the layers meet. Each line fills a hook that a lower module declares
// next to a call it makes upwards; a hook left null means "not present" to
// that module (the headless runner fills only the ones it needs).
#include "app/hooks.h"

#include "machine/ports.h"
#include "sound/ay.h"
#include "sound/output_alsa.h"
#include "sound/saudio.h"

void install_hooks(void) {
    // sound: the light phaser on AY port A asks the machine and the host pointer
    ay_lightgun = {lightgun, lightgun_trigger};
    // sound: the mixer pushes to the ALSA device
    saudio_output = alsa_output;
}
