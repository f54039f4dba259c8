"""tools/verify-clip accepts the committed clips and rejects each kind of damage
that would change what the program's decoder makes of them."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get(
    "THWACK_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
)
VERIFIER = os.path.join(SOURCE_DIR, "tools", "verify-clip")
ASSETS = os.path.join(SOURCE_DIR, "assets")

ID3_SIZE_7 = 45  # the leading tag of clip 7; its Info frame follows


def info_offset(field):
    """Offset in clip 7 of a field of its Info frame (after header and side info)."""
    return ID3_SIZE_7 + 36 + field


# clip, what is done to it, the words the report must contain
DAMAGE = [
    ("7", ("set", info_offset(8), b"\x00\x00\x00\x29"), "Info frame count is 41, expected 40"),
    ("7", ("set", info_offset(120 + 21), b"\x24\x05\x7d"), "encoder padding is 1405, expected 1404"),
    ("7", ("set", info_offset(120), b"LAME3.100"), "encoder string"),
    ("7", ("flip", info_offset(16 + 50)), "tag CRC in the extension"),
    ("7", ("flip", -1), "music CRC in the extension"),
    ("8", ("append", b"TAG" + bytes(125)), "file size is 58686, expected 58558"),
    ("miss", ("set", 3, b"\x03"), "ID3v2 version is (3, 0), expected (4, 0)"),
    ("miss", ("flip", 2000), "picture chunk b'IDAT'"),
    # Clips 1 to 6: plain stereo, no bit reservoir, 384-byte frames.
    ("1", ("set", 3, b"\x44"), "audio frame 0 (offset 0) channel mode is 'joint stereo', expected 'stereo'"),
    ("2", ("set", 384 * 5 + 4, b"\x80"), "audio frame 5 (offset 1920) main_data_begin is 256, expected 0"),
    ("6", ("truncate", 384 * 14), "file size is 5376, expected 5760"),
    ("3", ("set", 0, b"ID3\x04\x00\x00\x00\x00\x00\x00"), "starts with an ID3v2 tag"),
]


def damaged(data, change):
    data = bytearray(data)
    kind = change[0]
    if kind == "set":
        _, offset, replacement = change
        data[offset : offset + len(replacement)] = replacement
    elif kind == "flip":
        data[change[1]] ^= 0x01
    elif kind == "append":
        data += change[1]
    elif kind == "truncate":
        del data[change[1] :]
    return bytes(data)


def verify(*paths):
    return subprocess.run([sys.executable, VERIFIER, *paths], capture_output=True, text=True, check=False)


class VerifyClipTest(unittest.TestCase):
    def test_committed_clips_pass(self):
        result = verify(ASSETS)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.count(": ok,"), 9, result.stdout)

    def test_each_kind_of_damage_is_reported(self):
        for clip, change, words in DAMAGE:
            with self.subTest(clip=clip, change=change[:2]), tempfile.TemporaryDirectory() as work:
                with open(os.path.join(ASSETS, f"{clip}.mp3"), "rb") as source:
                    data = damaged(source.read(), change)
                path = os.path.join(work, f"{clip}.mp3")
                with open(path, "wb") as out:
                    out.write(data)
                result = verify(path)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(words, result.stderr)

    def test_folder_with_a_missing_clip_fails(self):
        with tempfile.TemporaryDirectory() as work:
            for name in os.listdir(ASSETS):
                if name != "5.mp3":
                    shutil.copy(os.path.join(ASSETS, name), work)
            result = verify(work)
        self.assertEqual(result.returncode, 1)
        self.assertIn("5.mp3", result.stderr)
        self.assertEqual(result.stdout.count(": ok,"), 8)


if __name__ == "__main__":
    unittest.main()
