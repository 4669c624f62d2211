/*
 * Forwards the ducking backend to the free Core Audio session walk.
 */
#include "win32_backends.h"

#include "opt_out_ducking.h"

bool CoreAudioDuckingBackend::OptOutDucking() {
    return ::OptOutDucking();
}
