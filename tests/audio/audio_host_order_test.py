"""Which device layer the program plays through, seen from outside by the server it plays
into: PipeWire's own socket when it answers (with or without pipewire-pulse beside it), else a
PulseAudio server, else ALSA's devices (here ALSA's pulse plugin into a private PulseAudio,
whose clients show which layer spoke to it)."""

import json
import os
import subprocess
import tempfile
import unittest

import overrun
from emulation import command
from pad_program import NOTICE
from sound_server import SoundServer, without_sound_servers

SOURCE_DIR = os.environ["THWACK_SOURCE_DIR"]
DRIVER = os.environ["AUDIO_PLAY_DRIVER"]


class HostOrder(unittest.TestCase):
    def start_server(self, **options):
        server = SoundServer(SOURCE_DIR, **options)
        self.addCleanup(server.stop)
        return server

    def while_playing(self, env, look):
        """Runs the driver in `env` and `look()` once its stream plays; what `look` found."""
        driver = subprocess.Popen(command(DRIVER, "play", "1", "mark", "sleep", "1000"), env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(driver.kill)
        self.assertTrue(driver.stdout.readline().startswith("opened "))
        self.assertEqual(driver.stdout.readline(), "mark\n")
        found = look(driver.pid)
        out, err = overrun.communicate(driver, 30)
        self.assertEqual((driver.returncode, err), (0, NOTICE.decode()))
        return found

    def pipewire_streams(self, server):
        """The stream nodes in PipeWire's graph: (node.name, the API they came through, the
        PID of the process at the other end of their client's socket): pipewire-pulse's own,
        and the API its name, for a stream that came through it (whose client otherwise
        tells the program's own process and name)."""
        dump = json.loads(subprocess.run(["pw-dump"], env=server.pipewire_env(), check=True,
                                         capture_output=True, text=True).stdout)
        clients = {o["id"]: o["info"]["props"] for o in dump
                   if o["type"] == "PipeWire:Interface:Client"}
        streams = []
        for o in dump:
            props = (o.get("info") or {}).get("props", {})
            if o["type"] == "PipeWire:Interface:Node" and \
                    props.get("media.class") == "Stream/Output/Audio":
                client = clients.get(props.get("client.id"), {})
                streams.append((props.get("node.name"), props.get("client.api"),
                                int(client.get("pipewire.sec.pid", 0))))
        return streams

    def pulse_clients(self, server):
        """(application.name, application.process.id) of each stream the server plays."""
        fields, streams = {}, []
        for line in server.pactl("list", "sink-inputs").splitlines() + ["Sink Input #end"]:
            if line.startswith("Sink Input #") and fields:
                streams.append((fields.get("application.name"),
                                int(fields.get("application.process.id", 0))))
                fields = {}
            name, _, value = line.strip().partition(" = ")
            fields[name] = value.strip('"')
        return streams

    def test_a_pipewire_socket_is_played_into_natively_even_beside_pipewire_pulse(self):
        for pulse in (True, False):
            with self.subTest(pipewire_pulse=pulse):
                server = self.start_server(kind="pipewire", pulse=pulse)
                streams = self.while_playing(server.env(), lambda pid: (
                    pid, self.pipewire_streams(server)))
                driver_pid, found = streams
                self.assertEqual(found, [("thwack", None, driver_pid)])

    def test_only_a_pulseaudio_server_is_played_into_by_the_pulseaudio_host(self):
        server = self.start_server(kind="pulseaudio")
        driver_pid, found = self.while_playing(
            server.env(), lambda pid: (pid, self.pulse_clients(server)))
        self.assertEqual(found, [("thwack", driver_pid)])

    def test_no_server_is_alsa(self):
        # ALSA's default device is its pulse plugin, into a server the program's own layers
        # do not know of: the stream the server shows is the plugin's.
        server = self.start_server(kind="pulseaudio")
        work = tempfile.mkdtemp()
        config = os.path.join(work, "alsa.conf")
        with open(config, "w") as f:
            f.write('pcm.!default { type pulse server "%s" }\n' % server.values["PULSE_SERVER"])
        env = without_sound_servers(server.env(), work)
        env["ALSA_CONFIG_PATH"] = config
        driver_pid, found = self.while_playing(env, lambda pid: (pid, self.pulse_clients(server)))
        self.assertEqual(len(found), 1, found)
        name, pid = found[0]
        self.assertTrue(name.startswith("ALSA plug-in"), name)
        self.assertEqual(pid, driver_pid)


if __name__ == "__main__":
    unittest.main()
