// A signal the main thread gives an output thread without ever waiting: the output thread
// (or the loop it runs) polls descriptor() for input and takes the signals with drain().
// Any number given before a drain count as one.
#pragma once

#include "base/file_descriptor_posix.hpp"

class WakeSignal {
  public:
    // A pipe that neither blocks nor outlives an exec; ready() is false when none could
    // be made (errno says why).
    WakeSignal();

    bool ready() const { return write_end_.get() >= 0; }
    int descriptor() const { return read_end_.get(); }
    // Never waits: a full pipe already holds a signal not yet taken.
    void give() const;
    // Takes every signal given so far.
    void drain() const;

  private:
    FileDescriptor read_end_;
    FileDescriptor write_end_;
};
