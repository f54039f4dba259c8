"""What `thwack --check` prints with the nine embedded clips: the same bytes on every platform."""

LISTING = (
    "1.mp3  432ms  2 ch  48000 Hz\n"
    "2.mp3  432ms  2 ch  48000 Hz\n"
    "3.mp3  456ms  2 ch  48000 Hz\n"
    "4.mp3  480ms  2 ch  48000 Hz\n"
    "5.mp3  456ms  2 ch  48000 Hz\n"
    "6.mp3  360ms  2 ch  48000 Hz\n"
    "7.mp3  1s  2 ch  44100 Hz\n"
    "8.mp3  1.396235827s  2 ch  44100 Hz\n"
    "miss.mp3  980.657596ms  2 ch  44100 Hz\n"
).encode("utf-8")
