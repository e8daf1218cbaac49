"""Unit tests of the Python kit: messages, the protocol loop and the map helpers."""

import io
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import gridarena as ga  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

# A first INIT (without its closing "."): player 0's miner at (1, 1) on a 7 x 3 floor, the
# example the tests of every kit share.
with open(os.path.join(HERE, "..", "..", "tests", "messages", "first_init.txt")) as f:
    INIT_FIRST = f.read()

INIT_RESPAWN = """INIT 18
SPAWN_INFO 3
1 0
1 1 0
5 1 1
ZONES 1
3 1 7 25
"""

TURN = """TURN 12
MY_BOT 3
10 4 1 1
15
3
VISIBLE_BOTS 1
14 6 3 0
VISIBLE_BULLETS 1
14 11 0 1 14 16 5 3 7 2 0
PINGS 1
20 7 2 2
"""

TURN_EMPTY = """TURN 0
MY_BOT 3
3 1 4 0
26
0
VISIBLE_BOTS 0
VISIBLE_BULLETS 0
PINGS 0
"""


def open_map(rows):
    """A map from rows of tile digits, e.g. "0010"."""
    return ga.Map(len(rows[0]), len(rows), [[int(c) for c in r] for r in rows])


class Messages(unittest.TestCase):
    def test_first_init_carries_map_spawns_and_zones(self):
        init = ga.parse_init(INIT_FIRST)
        self.assertEqual(init.turn, 0)
        self.assertEqual((init.number, init.player), (1, 0))
        self.assertEqual((init.map.width, init.map.height), (7, 3))
        self.assertEqual(init.map.tiles[1], [0, 4, 0, 5, 0, 4, 0])
        self.assertEqual(init.spawns, [ga.SpawnPoint(1, 1, 0), ga.SpawnPoint(5, 1, 1)])
        self.assertEqual(init.zones, [ga.Zone(3, 1, 7, 25)])

    def test_respawn_init_has_no_map(self):
        init = ga.parse_init(INIT_RESPAWN)
        self.assertEqual(init.turn, 18)
        self.assertIsNone(init.map)
        self.assertEqual(len(init.spawns), 2)

    def test_turn_lists_what_the_bot_sees(self):
        turn = ga.parse_turn(TURN)
        self.assertEqual(turn.turn, 12)
        self.assertEqual(turn.me, ga.MyBot(10, 4, 1, 1, 15, 3))
        self.assertEqual(turn.bots, [ga.SeenBot(14, 6, 3, 0)])
        self.assertIs(turn.bots[0].bot_class, ga.BOMBER)
        bomb = turn.bullets[0]
        self.assertEqual((bomb.x, bomb.y, bomb.step_x, bomb.step_y), (14.0, 11.0, 0, 1))
        self.assertEqual((bomb.target_x, bomb.target_y, bomb.speed, bomb.lifetime), (14, 16, 5.0, 3))
        self.assertEqual((bomb.damage, bomb.owner), (7.0, 0))
        self.assertTrue(bomb.is_bomb)
        self.assertEqual(turn.pings, [ga.Ping(20, 7, 2, 2)])

    def test_float_forms_of_bullets(self):
        text = TURN.replace("14 11 0 1 14 16 5 3 7 2 0", "2.25 1.23457e+06 -3 2 0 0 6 5 -2 1 1")
        bullet = ga.parse_turn(text).bullets[0]
        self.assertEqual((bullet.x, bullet.y, bullet.damage), (2.25, 1234570.0, -2.0))
        self.assertFalse(bullet.is_bomb)

    def test_malformed_messages_are_refused(self):
        cases = [
            ("count too high", TURN.replace("VISIBLE_BOTS 1", "VISIBLE_BOTS 2")),
            ("missing section", TURN.replace("PINGS 1\n20 7 2 2\n", "")),
            ("bad number", TURN.replace("15\n", "fifteen\n")),
            ("short bullet", TURN.replace(" 2 0\nPINGS", "\nPINGS")),
            ("map rows", INIT_FIRST.replace("MAP 4", "MAP 3").replace("0 0 0 0 0 0 0\nSPAWN", "SPAWN")),
            ("row width", INIT_FIRST.replace("0 4 0 5 0 4 0", "0 4 0 5 0 4")),
        ]
        for name, text in cases:
            parse = ga.parse_init if text.startswith("INIT") else ga.parse_turn
            with self.subTest(name), self.assertRaises(ga.ProtocolError):
                parse(text)

    def test_orders_text(self):
        orders = ga.Orders(move=(4, 5), shoot=(-2, 9), ping=(1, 2, 3))
        orders.dots.append((1.5, 2, ga.GREEN))
        orders.lines.append((0, 0, 3.25, 4, 0x123456))
        self.assertEqual(orders.text(),
                         "MOVE 4 5\nSHOOT -2 9\nPING 1 2 3\nDEBUG_DOT 1.5 2 0x00ff00\n"
                         "DEBUG_LINE 0 0 3.25 4 0x123456\n")
        self.assertEqual(ga.Orders().text(), "")


class Recorder(ga.Bot):
    """Answers with a miner, and moves and shoots at fixed cells."""

    def __init__(self):
        super().__init__()
        self.inits = []

    def choose_class(self, init):
        self.inits.append(init.turn)
        return ga.MINER

    def play(self):
        self.move(self.position[0] + 1, self.position[1])
        self.move(self.position)  # the last call wins
        self.shoot((self.position[0], self.position[1] + 2))
        self.ping(6, 1, 4)
        self.debug_dot(1, 1)


class Protocol(unittest.TestCase):
    def test_loop_answers_each_message_and_keeps_the_map(self):
        stream = io.StringIO(INIT_FIRST + ".\n" + TURN_EMPTY + ".\n" + INIT_RESPAWN + ".\n"
                             + TURN_EMPTY.replace("TURN 0", "TURN 18") + ".\n")
        out = io.StringIO()
        bot = Recorder()
        ga.run(bot, stream, out)
        turn = "MOVE 3 1\nSHOOT 3 3\nPING 6 1 4\nDEBUG_DOT 1 1 0xff0000\n.\n"
        self.assertEqual(out.getvalue(), "4\n.\n" + turn + "4\n.\n" + turn)
        self.assertEqual(bot.inits, [0, 18])
        self.assertEqual(bot.map.tile((3, 1)), ga.ZONE_CENTRE)
        self.assertEqual(bot.turn, 18)

    def test_crlf_line_ends(self):
        out = io.StringIO()
        ga.run(Recorder(), io.StringIO((INIT_FIRST + ".\n").replace("\n", "\r\n")), out)
        self.assertEqual(out.getvalue(), "4\n.\n")

    def test_failures_are_logged_and_the_bot_goes_on(self):
        class Broken(ga.Bot):
            def play(self):
                raise RuntimeError("boom")

        bot = Broken()
        err = io.StringIO()
        real_err, sys.stderr = sys.stderr, err
        try:
            answers = [bot.answer(INIT_RESPAWN),  # no map known yet
                       bot.answer(INIT_FIRST), bot.answer(TURN_EMPTY), bot.answer("HELLO\n")]
        finally:
            sys.stderr = real_err
        self.assertEqual(answers, ["1\n", "1\n", "", ""])
        self.assertIn("INIT without a map", err.getvalue())
        self.assertIn("RuntimeError: boom", err.getvalue())
        self.assertIn("unknown message 'HELLO'", err.getvalue())

    def test_messages_split_on_dot_lines(self):
        self.assertEqual(list(ga.messages(io.StringIO("A\nB\n.\n.\nC\n"))), ["A\nB\n", ""])


class Geometry(unittest.TestCase):
    def test_line_steps_and_corner_passes(self):
        # (target, cells stepped onto, cells passed over at a corner)
        cases = [
            ((1, 1), [(1, 0), (1, 1)], [(1, 0)]),
            ((3, 1), [(1, 0), (2, 0), (2, 1), (3, 1)], [(2, 0)]),
            ((2, 1), [(1, 0), (1, 1), (2, 1)], []),
            ((4, 2), [(1, 0), (1, 1), (2, 1), (3, 1), (3, 2), (4, 2)], []),
            ((3, 3), [(1, 0), (1, 1), (2, 1), (2, 2), (3, 2), (3, 3)], [(1, 0), (2, 1), (3, 2)]),
            ((-3, -1), [(-1, 0), (-2, 0), (-2, -1), (-3, -1)], [(-2, 0)]),
            ((0, -3), [(0, -1), (0, -2), (0, -3)], []),
        ]
        for target, stepped, passed in cases:
            with self.subTest(target=target):
                self.assertEqual(list(ga.line_cells((0, 0), target)),
                                 [c for c in stepped if c not in passed])

    def test_trace_stops_at_walls_but_slips_through_corners(self):
        cases = [
            ({(2, 0)}, (3, 1), (3, 1)),
            ({(1, 0)}, (3, 1), (1, 0)),
            ({(1, 0), (0, 1)}, (1, 1), (1, 1)),
            ({(0, 0)}, (5, 5), (0, 0)),
            ({(3, 0)}, (3, 0), (3, 0)),
        ]
        for walls, target, end in cases:
            with self.subTest(walls=walls, target=target):
                self.assertEqual(ga.trace((0, 0), target, lambda p: p in walls), end)

    def test_rounding_and_distances(self):
        self.assertEqual(ga.round_cell(2.5, -2.5), (3, -3))
        self.assertEqual(ga.round_cell(0.49, -0.5), (0, -1))
        self.assertEqual(ga.distance((0, 0), (3, 4)), 5.0)
        self.assertEqual(ga.manhattan((0, 0), (1, -1)), 2)
        self.assertTrue(ga.bodies_overlap((5, 5), (7, 3)))
        self.assertFalse(ga.bodies_overlap((5, 5), (8, 5)))


class MapHelpers(unittest.TestCase):
    def test_blocking_queries(self):
        m = open_map(["0123", "4500"])
        self.assertEqual([m.blocks_sight((x, 0)) for x in range(4)], [False, True, False, False])
        self.assertEqual([m.blocks_movement((x, 0)) for x in range(4)], [False, True, True, False])
        for outside in [(-1, 0), (4, 0), (0, 2), (0, -1)]:
            self.assertTrue(m.blocks_sight(outside) and m.blocks_movement(outside))
            self.assertIsNone(m.tile(outside))

    def test_cover_hides_bots_beyond_seven_cells(self):
        m = open_map(["0" * 7 + "3" * 6] * 3)
        # Centred at (9, 1) the nearest body cell (8, 1) is 8 away; at (8, 1) one is 7 away.
        self.assertFalse(m.can_see_bot((0, 1), 26, (9, 1)))
        self.assertTrue(m.can_see_bot((0, 1), 26, (8, 1)))
        self.assertFalse(m.can_see_bot((0, 1), 5, (8, 1)))  # beyond the sight radius

    def test_walls_hide_and_obstacles_do_not(self):
        walled = open_map(["0000100000"] * 5)
        self.assertFalse(walled.can_see_bot((1, 2), 26, (8, 2)))
        self.assertFalse(walled.clear_shot((1, 2), (8, 2)))
        pool = open_map(["0000200000"] * 5)
        self.assertTrue(pool.can_see_bot((1, 2), 26, (8, 2)))
        self.assertTrue(pool.clear_shot((1, 2), (8, 2)))

    def test_legal_moves_keep_the_body_on_free_ground(self):
        m = open_map(["000000", "000000", "000200", "000000", "000000", "000000", "000000"])
        self.assertEqual(m.legal_moves((1, 1)), [(1, 1), (1, 2)])  # (2, 1) would touch the obstacle
        self.assertEqual(m.legal_moves((1, 2)), [(1, 2), (1, 3), (1, 1)])
        self.assertEqual(m.legal_moves((1, 2), others=[(1, 5)]), [(1, 2), (1, 1)])
        self.assertEqual(m.legal_moves((0, 0)), [])  # the body would stick out of the map

    def test_paths_walk_round_walls(self):
        m = open_map(["0000000",
                      "0000000",
                      "0000000",
                      "1111000",
                      "0000000",
                      "0000000",
                      "0000000"])
        path = m.shortest_path((1, 1), (1, 5))
        self.assertEqual(path[-1], (1, 5))
        self.assertEqual(len(path), 4 + 4 + 4)  # over to x = 5, down 4, back 4
        for a, b in zip([(1, 1)] + path, path):
            self.assertEqual(ga.manhattan(a, b), 1)
            self.assertTrue(m.fits(b))
        self.assertEqual(m.step_towards((1, 1), (1, 5)), (2, 1))
        sealed = open_map(["00000", "00000", "00000", "11111", "00000", "00000", "00000"])
        self.assertIsNone(sealed.shortest_path((2, 1), (2, 5)))
        self.assertEqual(sealed.step_towards((2, 1), (2, 5)), (2, 1))


    def test_short_searches_choose_like_whole_fields(self):
        import random
        rng = random.Random(3)
        rows = ["".join("1" if rng.random() < 0.12 else "0" for _ in range(30)) for _ in range(30)]
        m, whole = open_map(rows), open_map(rows)
        free = sorted(m.free_cells())
        for _ in range(300):
            start, goal = rng.choice(free), rng.choice(free)
            field = whole.distances_to(goal)
            best = min(whole.legal_moves(start), key=lambda q: field.get(q, 1 << 60))
            self.assertEqual(m.step_towards(start, goal), best, (start, goal))
        self.assertNotIn((0, 0), field)
        self.assertEqual(field.get((0, 0), "far"), "far")
        self.assertEqual(field[goal], 0)
        with self.assertRaises(KeyError):
            field[(-1, 5)]


class Tactics(unittest.TestCase):
    def test_hold_cells_prefer_overlapping_zones(self):
        m = open_map(["0" * 40] * 9)
        zones = [ga.Zone(8, 4, 7, 15), ga.Zone(30, 4, 7, 25), ga.Zone(36, 4, 7, 20)]
        self.assertEqual(ga.zone_value(zones, (33, 4)), 45)
        best = ga.hold_cell(m, zones, (1, 4))
        self.assertEqual(ga.zone_value(zones, best), 45)
        second = ga.hold_cell(m, zones, (1, 4), 1)
        self.assertEqual(ga.zone_value(zones, second), 45)
        self.assertGreater(ga.chebyshev(best, second), 2)

    def test_aim_leads_moving_targets(self):
        self.assertEqual(ga.aim_at((0, 0), (12, 0)), (12, 0))
        self.assertEqual(ga.aim_at((0, 0), (12, 0), (0, 1), 6.0), (12, 3))
        self.assertEqual(ga.aim_at((0, 0), (0, 0), (0, 0)), (0, 0))

    def test_velocity_from_the_previous_turn(self):
        now = ga.SeenBot(5, 6, 1, 2)
        before = [ga.SeenBot(5, 5, 1, 2), ga.SeenBot(5, 7, 2, 2), ga.SeenBot(20, 20, 1, 2)]
        self.assertEqual(ga.velocity(now, before), (0, 1))
        self.assertEqual(ga.velocity(now, []), (0, 0))


if __name__ == "__main__":
    unittest.main()
