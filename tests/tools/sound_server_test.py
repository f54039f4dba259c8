"""The private sound server the tests and benchmarks start is the kind they name: a
benchmark's PipeWire rows once ran on PulseAudio because the kind was read too early."""

import os
import unittest

from sound_server import SoundServer, server_kind_of

SOURCE_DIR = os.environ["THWACK_SOURCE_DIR"]
OTHER = {"pulseaudio": "pipewire", "pipewire": "pulseaudio"}


class ServerKind(unittest.TestCase):
    def test_server_names_tell_the_kind(self):
        cases = [("pulseaudio", "pulseaudio"), ("PulseAudio (on PipeWire 0.3.65)", "pipewire"),
                 ("PulseAudio (on PipeWire 1.2.7)", "pipewire"), ("pulseaudio-fork", None),
                 ("", None)]
        for name, kind in cases:
            with self.subTest(name=name):
                self.assertEqual(server_kind_of(name), kind)

    def test_the_kind_named_after_import_is_the_kind_started(self):
        kind = os.environ["THWACK_SOUND_SERVER_KIND"]
        for wanted in (kind, OTHER[kind]):
            with self.subTest(wanted=wanted):
                os.environ["THWACK_SOUND_SERVER_KIND"] = wanted
                try:
                    server = SoundServer(SOURCE_DIR)
                finally:
                    os.environ["THWACK_SOUND_SERVER_KIND"] = kind
                try:
                    self.assertEqual(server.kind, wanted)
                    self.assertEqual(server_kind_of(server.server_name()), wanted)
                finally:
                    server.stop()

    def test_a_server_that_is_not_the_kind_asked_for_is_refused(self):
        kind = os.environ["THWACK_SOUND_SERVER_KIND"]

        class Mislabelled(SoundServer):
            def server_name(self):
                return "PulseAudio (on PipeWire 0.3.65)" if kind == "pulseaudio" else "pulseaudio"

        with self.assertRaisesRegex(RuntimeError, "asked for %s" % kind):
            Mislabelled(SOURCE_DIR, kind=kind)


if __name__ == "__main__":
    unittest.main()
