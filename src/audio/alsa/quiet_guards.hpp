// Keeping device probes quiet: ALSA's plugins load other libraries that print to standard
// error, and one of them (libjack) starts a server when none runs.
#pragma once

#include "base/file_descriptor_posix.hpp"

// Standard error is sent to /dev/null while devices are probed: ALSA's plugins load other
// libraries (a JACK client, for one) that print their own failures there, and the program's
// standard error carries only its own lines. Used on the main thread while no output thread
// of this host runs.
class QuietStandardError {
  public:
    QuietStandardError();
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;
    ~QuietStandardError();

  private:
    FileDescriptor saved_;
};

// ALSA's JACK plugin connects to a JACK server, and libjack starts one (a jackd that
// outlives the program) when none runs unless told not to; some builds of the plugin do not
// tell it. Probing the devices must start nothing, so JACK_NO_START_SERVER is set before the
// first device is opened, once for the process; a value the environment already has stays.
void keep_jack_servers_from_starting();
