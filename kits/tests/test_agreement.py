"""The kits' copies of the rules (and the viewer's class table and zone rule) against the game
server's own answers on random cases, which agreement_cases (built from the server's code)
prints."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python"))

import gridarena as ga  # noqa: E402


def server_cases():
    done = subprocess.run([os.environ["KIT_AGREEMENT_CASES"]], capture_output=True, text=True,
                          check=True, timeout=300)
    return done.stdout


class Agreement(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.text = server_cases()
        cls.cases = json.loads(cls.text)

    def test_the_python_kit_agrees_with_the_server(self):
        cases = self.cases
        for c in cases["classes"]:
            k = ga.class_by_id(c["id"])
            self.assertEqual((k.name, k.health, k.vision, k.cooldown, k.damage, k.bullet_speed,
                              k.bullet_lifetime, ga.BODY_SIZE, ga.BODY_SIZE),
                             (c["name"], c["health"], c["vision"], c["cooldown"], c["damage"],
                              c["speed"], c["lifetime"], c["width"], c["length"]))
        self.assertEqual(ga.ZONE_RADIUS, cases["zone_radius"])
        seen = hidden = 0
        for m in cases["maps"]:
            game_map = ga.Map(m["width"], m["height"], m["tiles"])
            for ax, ay, bx, by, ex, ey in m["traces"]:
                self.assertEqual(ga.trace((ax, ay), (bx, by), game_map.blocks_sight), (ex, ey),
                                 f"trace {ax},{ay} -> {bx},{by}")
            for x, y, fits in m["fits"]:
                self.assertEqual(game_map.fits((x, y)), fits, f"fits {x},{y}")
            for cls, px, py, qx, qy, server_sees in m["sight"]:
                sees = game_map.can_see_bot((px, py), ga.class_by_id(cls).vision, (qx, qy))
                self.assertEqual(sees, server_sees, f"class {cls} at {px},{py} sees {qx},{qy}")
                seen, hidden = seen + server_sees, hidden + (not server_sees)
            for px, py, ox, oy, tx, ty, moved in m["moves"]:
                self.assertEqual((tx, ty) in game_map.legal_moves((px, py), [(ox, oy)]), moved,
                                 f"move {px},{py} -> {tx},{ty} past {ox},{oy}")
        for x, y, cx, cy in cases["rounding"]:
            self.assertEqual(ga.round_cell(x, y), (cx, cy), f"round_cell {x}, {y}")
        # Both answers occur often enough for the comparison to mean something.
        self.assertGreater(seen, 100)
        self.assertGreater(hidden, 100)
        controllers = {z["controller"] for z in cases["zones"]}
        self.assertEqual(controllers, {-1, 0, 1, 2})

    def test_the_javascript_kit_and_the_viewer_agree_with_the_server(self):
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            f.write(self.text)
        self.addCleanup(os.remove, f.name)
        done = subprocess.run(["node", os.path.join(HERE, "agreement_check.mjs"), f.name],
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        counts = json.loads(done.stdout.splitlines()[-1])
        self.assertGreater(counts["sight"], 500)
        self.assertEqual(counts["viewer_sight"], counts["sight"])
        self.assertGreater(counts["viewer_traces"], 5000)
        self.assertGreater(counts["zones"], 300)


if __name__ == "__main__":
    unittest.main()
