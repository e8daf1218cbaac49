"""`gridarena map` as a user runs it: exact output and exit status, on maps written by the
tools themselves, by hand and by ImageMagick."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
GRIDARENA = os.path.abspath(os.environ.get("GRIDARENA", os.path.join(REPO, "build", "release", "bin", "gridarena")))
SAMPLE_MAPS = ["duel", "arena4", "cover", "maze", "large"]

LEGEND = """Map text legend (one character per cell, lines starting with ';' are comments):
  .  white    (255, 255, 255)  floor
  #  black    (  0,   0,   0)  wall: blocks bodies, sight and bullets
  ~  blue     (  0,   0, 255)  obstacle: blocks bodies; sight and bullets pass
  *  green    (  0, 255,   0)  cover: a bot on it is seen only from 7 cells or closer
  S  magenta  (255,   0, 255)  spawn point
  R  red      (255,   0,   0)  zone centre worth 25 points a turn
  O  orange   (255, 165,   0)  zone centre worth 20 points a turn
  Y  yellow   (255, 255,   0)  zone centre worth 15 points a turn
"""

SMALL = """; a tiny arena
#########
#.......#
#.S.R.S.#
#...~*..#
#########
"""


def image_magick():
    """ImageMagick's convert, if a working one is installed."""
    for candidate in ("/usr/bin/convert", shutil.which("convert"), shutil.which("magick")):
        if not candidate or not os.path.exists(candidate):
            continue
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "probe.bmp")
            subprocess.run([candidate, "-size", "1x1", "xc:white", "-type", "TrueColor",
                            "BMP3:" + out], capture_output=True)
            if os.path.exists(out):
                return candidate
    return None


CONVERT = image_magick()


class MapCommand(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="gridarena-map-")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_tool(self, *args):
        done = subprocess.run([GRIDARENA, "map", *args], capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, cwd=self.dir)
        return done.returncode, done.stdout, done.stderr

    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)
        return self.path(name)

    def from_text(self, text, name="m.bmp"):
        src = self.write(name + ".txt", text)
        status, out, _ = self.run_tool("from-text", src, "-o", self.path(name))
        self.assertEqual((status, out), (0, ""))
        return name

    def test_text_round_trip_and_views(self):
        bmp = self.from_text(SMALL)
        self.assertEqual(self.run_tool("check", bmp), (0, (
            "m.bmp: 9 x 5 cells\n"
            "m.bmp: 2 spawn points, 2 where a 3 x 3 body fits: the map holds up to 2 bots\n"
            "m.bmp: 1 zone centre: 1 of 25 points\n"
            "m.bmp: the server loads this map\n"), ""))
        rows = "".join(line + "\n" for line in SMALL.splitlines()[1:])
        self.assertEqual(self.run_tool("to-text", bmp), (0, rows, ""))
        self.assertEqual(self.run_tool("to-text", bmp, "-o", "back.txt"), (0, "", ""))
        with open(self.path("back.txt")) as f:
            self.assertEqual(f.read(), rows)
        # Not a terminal: plain text.
        self.assertEqual(self.run_tool("render", bmp), (0, rows, ""))

    def test_terminal_colours(self):
        bmp = self.from_text("#S\nR.\n")
        cell = "\x1b[48;2;{}m\x1b[38;2;0;0;0m{}"
        expected = (cell.format("0;0;0", "  ") + cell.format("255;0;255", "S ") + "\x1b[0m\n" +
                    cell.format("255;0;0", "25") + cell.format("255;255;255", "  ") + "\x1b[0m\n")
        self.assertEqual(self.run_tool("render", bmp, "--colour", "always"), (0, expected, ""))
        self.assertEqual(self.run_tool("render", bmp, "--colour", "never"), (0, "#S\nR.\n", ""))

    def test_png_picture(self):
        bmp = self.from_text(SMALL)
        self.assertEqual(self.run_tool("render", bmp, "--png", "m.png", "--scale", "3"), (0, "", ""))
        with open(self.path("m.png"), "rb") as f:
            data = f.read()
        self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
        width, height, depth, colour_type = struct.unpack(">IIBB", data[16:26])
        self.assertEqual((width, height, depth, colour_type), (27, 15, 8, 2))
        if CONVERT:
            # The picture holds the map's colours, 3 x 3 pixels per cell.
            pixel = subprocess.run([CONVERT, self.path("m.png"), "-crop", "1x1+13+7", "txt:-"],
                                   capture_output=True, text=True).stdout
            self.assertIn("#FF0000", pixel.upper())

    def test_bad_text_is_refused_with_places_and_the_legend(self):
        src = self.write("bad.txt", "....\n.x..\n...\n")
        status, out, err = self.run_tool("from-text", src, "-o", self.path("bad.bmp"))
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, f"{src}: error: line 2, column 2: 'x' is not in the legend\n"
                              f"{src}: error: line 3: 3 cells, but the first map line (line 1) has 4\n"
                              + LEGEND)
        self.assertFalse(os.path.exists(self.path("bad.bmp")))

    def test_from_text_warns_about_what_will_not_play(self):
        src = self.write("w.txt", "S....\n.....\n.....\n")
        self.assertEqual(self.run_tool("from-text", src, "-o", self.path("w.bmp")), (0, "", (
            f"{src}: warning: spawn point (0, 0): a 3 x 3 body does not fit there "
            "((-1, -1) is outside the map); a bot given this spawn point never enters the match\n"
            f"{src}: warning: no zone (red, orange or yellow): nobody can score on this map\n")))

    def test_unwritable_outputs(self):
        src = self.write("ok.txt", ".S.\n")
        missing = self.path("no/such/folder/out")
        cases = [
            (("from-text", src, "-o", self.dir), f"{self.dir}: error: cannot write the file: Is a directory\n"),
            (("render", self.from_text(".S.\n"), "--png", missing + ".png"),
             f"{missing}.png: error: cannot write the file: No such file or directory\n"),
            (("to-text", "m.bmp", "-o", missing + ".txt"),
             f"{missing}.txt: error: cannot write the file: No such file or directory\n"),
        ]
        for args, error in cases:
            with self.subTest(args[0]):
                self.assertEqual(self.run_tool(*args), (1, "", error))

    def test_legend(self):
        self.assertEqual(self.run_tool("legend"), (0, LEGEND, ""))

    def test_unreadable_files(self):
        self.write("notes.txt", "hello")
        cases = [
            ("missing.bmp", "missing.bmp: error: cannot open the file: No such file or directory\n"),
            ("notes.txt", "notes.txt: error: the file is 5 bytes long, shorter than the 14-byte "
                          "bitmap file header\n"),
        ]
        for name, error in cases:
            with self.subTest(name):
                self.assertEqual(self.run_tool("check", name),
                                 (1, error.replace(": error:", ": error:", 1) +
                                  f"{name}: the server refuses this map (1 error)\n", ""))
                self.assertEqual(self.run_tool("to-text", name), (1, "", error))
                self.assertEqual(self.run_tool("render", name), (1, "", error))
        self.assertEqual(self.run_tool("from-text", "missing.txt", "-o", self.path("x.bmp")),
                         (1, "", "missing.txt: error: cannot open the file: No such file or "
                                 "directory\n"))

    def test_hand_made_bitmap_with_stray_colours(self):
        # 2 x 1 pixels, bottom-up BGR rows padded to 4 bytes: near-white, then magenta.
        pixels = bytes([255, 255, 254, 255, 0, 255, 0, 0])
        header = (b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54) +
                  struct.pack("<IiiHHIIiiII", 40, 2, 1, 1, 24, 0, len(pixels), 0, 0, 0, 0))
        with open(self.path("h.bmp"), "wb") as f:
            f.write(header + pixels)
        self.assertEqual(self.run_tool("check", "h.bmp"), (1, (
            "h.bmp: error: 1 pixel has the colour (254, 255, 255), which is not a map colour: "
            "(0, 0); nearest allowed: white (255, 255, 255), floor\n"
            "h.bmp: the server refuses this map (1 error)\n"), ""))
        self.assertEqual(self.run_tool("render", "h.bmp"), (0, "?S\n", ""))
        self.assertEqual(self.run_tool("to-text", "h.bmp"), (1, "", (
            "h.bmp: error: pixel (0, 0) has the colour (254, 255, 255), which is not a map "
            "colour\n")))

    @unittest.skipUnless(CONVERT, "ImageMagick is not installed")
    def test_bitmaps_from_image_magick(self):
        def convert(name, *args, form=""):
            subprocess.run([CONVERT, "-size", "12x9", "xc:white", *args, form + self.path(name)],
                           check=True, capture_output=True)

        convert("good.bmp", "-fill", "#ff00ff", "-draw", "point 4,4", "-fill", "#ff0000",
                "-draw", "point 8,4", "-type", "TrueColor", form="BMP3:")
        self.assertEqual(self.run_tool("check", "good.bmp"), (0, (
            "good.bmp: 12 x 9 cells\n"
            "good.bmp: 1 spawn point, 1 where a 3 x 3 body fits: the map holds up to 1 bot\n"
            "good.bmp: 1 zone centre: 1 of 25 points\n"
            "good.bmp: the server loads this map\n"), ""))
        expected = ["............"] * 9
        expected[4] = "....S...R..."
        self.assertEqual(self.run_tool("to-text", "good.bmp"), (0, "\n".join(expected) + "\n", ""))

        hint = " (convert it with: convert IN -type TrueColor BMP3:OUT.bmp)"
        convert("alpha.bmp", "-type", "TrueColorAlpha", form="BMP:")
        convert("palette.bmp", "-type", "Palette", form="BMP3:")
        convert("picture.png")
        convert("grey.bmp", "-fill", "#f0f0f0", "-draw", "point 1,2", "-type", "TrueColor",
                form="BMP3:")
        cases = [
            ("alpha.bmp", "the bitmap has 32 bits per pixel; maps must have 24" + hint),
            ("palette.bmp", "the bitmap has 1 bits per pixel; maps must have 24" + hint),
            ("picture.png", "not a BMP file: this is a PNG file" + hint),
            ("grey.bmp", "1 pixel has the colour (240, 240, 240), which is not a map colour: "
                         "(1, 2); nearest allowed: white (255, 255, 255), floor"),
        ]
        for name, error in cases:
            with self.subTest(name):
                self.assertEqual(self.run_tool("check", name), (1, (
                    f"{name}: error: {error}\n{name}: the server refuses this map (1 error)\n"), ""))

    def test_sample_maps_are_made_from_their_text(self):
        for name in SAMPLE_MAPS:
            with self.subTest(name):
                source = os.path.join(REPO, "maps", name + ".txt")
                made = self.path(name + ".bmp")
                self.assertEqual(self.run_tool("from-text", source, "-o", made), (0, "", ""))
                with open(made, "rb") as a, open(os.path.join(REPO, "maps", name + ".bmp"), "rb") as b:
                    self.assertEqual(a.read(), b.read(), "maps/%s.bmp is out of date" % name)
                status, out, _ = self.run_tool("check", made)
                self.assertEqual(status, 0)
                self.assertNotIn("warning", out)
                # maps/README.md shows these pictures; the large map's is drawn smaller.
                picture = self.path(name + ".png")
                scale = ["--scale", "3"] if name == "large" else []
                self.assertEqual(self.run_tool("render", made, "--png", picture, *scale),
                                 (0, "", ""))
                with open(picture, "rb") as a, \
                        open(os.path.join(REPO, "maps", "pictures", name + ".png"), "rb") as b:
                    self.assertEqual(a.read(), b.read(), "maps/pictures/%s.png is out of date" % name)


if __name__ == "__main__":
    unittest.main()
