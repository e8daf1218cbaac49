"""gridarena.env as a learner meets it: matches stepped in this process are the matches
`gridarena run` plays, observations are what the TURN messages say, bad input is an exception
or an info entry."""

import importlib
import json
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from matches import EXAMPLES, GRIDARENA, MAPS, REPO  # noqa: E402

sys.path.insert(0, EXAMPLES)

import gridarena as ga  # noqa: E402
from gridarena.env import Arena, VectorArena, make_bot  # noqa: E402

RUN_BOTS = os.path.join(REPO, "cli", "tests", "run", "bots")
DUEL = os.path.join(MAPS, "duel.bmp")
SAMPLES = {"hunter": "Hunter", "random_bot": "RandomBot", "zone_keeper": "ZoneKeeper",
           "squad": "Squad"}


def sample_class(module):
    return getattr(importlib.import_module(module), SAMPLES[module])


def run_match(work, turns, seed, players, map_path=DUEL, limits=None):
    """`gridarena run` with the players (name, bots, command); the replay's frames (the run
    folder is work/run)."""
    match = {"map": map_path, "turns": turns, "seed": seed,
             "players": [{"name": n, "bots": b, "command": c} for n, b, c in players],
             # Far out of reach: a late answer on a busy machine would change the match.
             "limits": {"turn_ms": 60000, "init_ms": 60000, "memory_mb": None, **(limits or {})}}
    path = os.path.join(work, "match.json")
    with open(path, "w") as f:
        json.dump(match, f)
    out = os.path.join(work, "run")
    done = subprocess.run([GRIDARENA, "run", path, "--trust-bots", "--out", out], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        raise AssertionError(f"gridarena run failed:\n{done.stdout}\n{done.stderr}")
    with open(os.path.join(out, "replay.jsonl")) as f:
        return f.read().splitlines()


def python_sample(module):
    return ["python3", os.path.join(EXAMPLES, module + ".py")]


class SampleDriven:
    """Our bots driven by a sample bot's own logic: each bot its own instance, fed the INIT
    through the class choice and every TURN through the observation's text."""

    def __init__(self, module):
        self.cls = sample_class(module)
        self.bots = {}
        self.ids = {}

    def classes(self, name, init):
        if name not in self.bots:
            self.bots[name] = make_bot(self.cls, name, self.ids.get(name))
        return int(self.bots[name].handle_init(init))

    def orders(self, obs):
        return {name: self.bots[name].answer(o.text) for name, o in obs.items()}


def play_env(env, driver):
    obs, info = env.reset()
    while True:
        obs, reward, terminated, truncated, info = env.step(driver(obs))
        if terminated or truncated:
            return info


class TheSameMatchAsTheRunner(unittest.TestCase):
    def test_each_sample_strategy_gives_the_runners_replay(self):
        turns, seed = 60, 11
        for module in SAMPLES:
            with self.subTest(sample=module), tempfile.TemporaryDirectory() as work:
                ours = SampleDriven(module)
                env = Arena(map=DUEL, turns=turns, bots=2, seed=seed, classes=ours.classes,
                            opponents=[{"play": sample_class("random_bot"), "bots": 2,
                                        "name": "rival"}])
                ours.ids = ga.env.bot_ids(["agent_1", "agent_2", "rival_1", "rival_2"], seed)
                info = play_env(env, ours.orders)
                expected = run_match(work, turns, seed,
                                     [("agent", 2, python_sample(module)),
                                      ("rival", 2, python_sample("random_bot"))])
                self.assertEqual(len(env.frames()), turns + 1)
                self.assertEqual(env.frames(), expected)
                self.assertEqual(info["final_scores"], env._match.scores())

    def test_a_policy_plays_as_a_real_bot_unchanged(self):
        # The same policy, stepped by the environment and run by `gridarena run` through
        # PolicyBot, plays the same match.
        turns, seed = 50, 3
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        from env_policy import policy
        env = Arena(map=DUEL, turns=turns, bots=2, seed=seed,
                    opponents=[{"play": sample_class("hunter"), "bots": 1, "name": "rival"}])
        play_env(env, lambda obs: {n: policy(o) for n, o in obs.items()})
        with tempfile.TemporaryDirectory() as work:
            expected = run_match(work, turns, seed, [
                # The Python that has NumPy and the engine module, as the learner's own.
                ("agent", 2, [sys.executable, os.path.join(os.path.dirname(
                    os.path.abspath(__file__)), "env_policy.py")]),
                ("rival", 1, python_sample("hunter"))])
        self.assertEqual(env.frames(), expected)


class AnswerSize(unittest.TestCase):
    def play(self, big_turns):
        import big_answers
        env = Arena(map=DUEL, turns=12, bots=1, seed=5, answer_bytes=big_answers.LIMIT,
                    opponents=[{"play": sample_class("random_bot"), "bots": 1, "name": "rival"}])
        obs, _ = env.reset()
        too_large = []
        while obs:
            (name, o), = obs.items()
            obs, _, _, _, info = env.step({name: big_answers.answer_for(o.turn.turn, big_turns)})
            too_large.append(info["orders"][name]["too_large"])
        return env, too_large

    def test_answers_over_the_size_limit_are_refused_as_the_runner_refuses_them(self):
        import big_answers
        env, too_large = self.play(big_answers.BIG_TURNS)
        self.assertEqual(too_large, [0, 1, 1, 0, 1, 1] + [0] * 6)
        self.assertEqual(env.bot_stats()["agent_1"]["too_large"], 4)
        with tempfile.TemporaryDirectory() as work:
            expected = run_match(work, 12, 5,
                                 [("agent", 1, [sys.executable,
                                                os.path.abspath(big_answers.__file__)]),
                                  ("rival", 1, python_sample("random_bot"))],
                                 limits={"answer_bytes": big_answers.LIMIT})
            with open(os.path.join(work, "run", "results.json")) as f:
                runner = json.load(f)
        self.assertEqual(env.frames(), expected)
        status = {b["name"]: b["status"] for p in runner["players"] for b in p["bots"]}
        ours = {b["name"]: b["status"] for p in env._results()["players"] for b in p["bots"]}
        self.assertEqual(ours, status)
        self.assertEqual(ours["agent_1"], "invalid answers")

    def test_three_refused_answers_in_a_row_stop_the_bot(self):
        env, too_large = self.play({1, 2, 4, 5, 6})
        # Refused twice, answered, refused three times in a row: stopped, asked nothing more.
        self.assertEqual(too_large, [0, 1, 1, 0, 1, 1, 1])
        stats = env.bot_stats()["agent_1"]
        self.assertEqual((stats["too_large"], stats["stopped"], stats["turns"]), (5, True, 7))
        self.assertEqual(len(env.frames()), 13)
        statuses = {b["name"]: b["status"] for p in env._results()["players"] for b in p["bots"]}
        self.assertEqual(statuses["agent_1"], "killed")


class Observations(unittest.TestCase):
    def test_arrays_say_what_the_turn_message_says(self):
        env = Arena(map=os.path.join(MAPS, "cover.bmp"), turns=80, bots=3, seed=5,
                    opponents=["random"])
        env.action_space.seed(5)
        obs, info = env.reset()
        game_map = info["map"]
        side = env.observation_space["grid"].shape[1]
        radius = side // 2
        channels = {name: i for i, name in enumerate(ga.env.GRID_CHANNELS)}
        seen_enemy = 0
        steps = 0
        while obs:
            (name, o), = obs.items()
            turn = o.turn
            me = turn.me
            self.assertEqual(o.state[12], turn.turn)
            self.assertAlmostEqual(float(o.state[0]), me.x / game_map.width, places=6)
            self.assertAlmostEqual(float(o.state[2]), me.health / me.bot_class.health, places=6)
            # The legal moves are the kit's.
            legal = game_map.legal_moves(me.position, [b.position for b in turn.bots])
            steps_legal = [(me.x + dx, me.y + dy) for dx, dy in ((0, 0), (1, 0), (-1, 0),
                                                                  (0, 1), (0, -1))]
            self.assertEqual([p in legal for p in steps_legal], list(o.move_mask == 1),
                             (name, turn.turn))
            # Every enemy in sight is on the enemy channel at its centre; nothing else is.
            enemies = [b for b in turn.bots if b.player != me.player]
            seen_enemy += len(enemies)
            plane = o.grid[channels["enemy"]]
            for b in enemies:
                gx, gy = b.x - me.x + radius, b.y - me.y + radius
                if 0 <= gx < side and 0 <= gy < side:
                    self.assertEqual(plane[gy, gx], 1.0)
            if not enemies:
                self.assertEqual(plane.sum(), 0.0)
            # Shooting at an enemy slot is legal exactly for the enemies in sight.
            shoot = o.act_mask[1:1 + 4]
            expected = [me.cooldown == 0 and k < len(enemies) for k in range(4)]
            self.assertEqual(list(shoot == 1), expected)
            # The nearest enemy comes first.
            if enemies and me.cooldown == 0:
                nearest = min(enemies, key=lambda b: ga.distance_squared(b.position, me.position))
                text = env._match.orders(env._seat[name], 0, 1)
                self.assertEqual(
                    ga.distance_squared(tuple(int(v) for v in text.split()[1:3]), me.position),
                    ga.distance_squared(nearest.position, me.position))
            obs, _, terminated, _, _ = env.step({name: env.action_space.sample(mask=o.mask)})
            steps += 1
        self.assertGreater(seen_enemy, 0)
        self.assertGreater(steps, 150)

    def test_byte_grids_hold_the_same_values(self):
        settings = dict(map=os.path.join(MAPS, "cover.bmp"), turns=60, bots=2, seed=6,
                        opponents=["random", "self"])
        floats, small = Arena(**settings), Arena(grid_dtype=np.uint8, **settings)
        self.assertEqual(small.observation_space["grid"].dtype, np.uint8)
        a, _ = floats.reset()
        b, _ = small.reset()
        steps = 0
        while a:
            (name, x), = a.items()
            (_, y), = b.items()
            self.assertEqual(y.grid.dtype, np.uint8)
            np.testing.assert_array_equal(x.grid, y.grid.astype(np.float32))
            action = first_legal(x.mask)
            a, *_ = floats.step({name: action})
            b, *_ = small.step({name: action})
            steps += 1
        self.assertFalse(b)
        self.assertGreater(steps, 100)
        # The batch writes the same rows either way.
        vectors = [VectorArena(3, threads=2, grid_dtype=t, **settings)
                   for t in (np.float32, np.uint8)]
        (x, _), (y, _) = [v.reset() for v in vectors]
        for _ in range(40):
            np.testing.assert_array_equal(x["grid"], y["grid"].astype(np.float32))
            actions = np.array([first_legal(m) for m in x["mask"]])
            x, y = [v.step(actions)[0] for v in vectors]
        with self.assertRaisesRegex(ValueError, "grid_dtype"):
            Arena(grid_dtype=np.float64, **settings)

    def test_held_zones_are_drawn_for_their_holder_by_the_bots_in_sight(self):
        # The holder is the one player with the most bots in sight whose 3 x 3 body touches
        # the zone's disc (none on a tie); its zone is drawn where the disc meets the grid.
        def touches(bot, zone):
            nx = min(max(zone.x, bot.x - 1), bot.x + 1)
            ny = min(max(zone.y, bot.y - 1), bot.y + 1)
            return (nx - zone.x) ** 2 + (ny - zone.y) ** 2 <= zone.radius ** 2

        channels = {name: i for i, name in enumerate(ga.env.GRID_CHANNELS)}
        for map_name, opponents, seed, dtype in (
                ("arena4.bmp", ["self", "random"], 3, np.float32),
                ("arena4.bmp", ["self", "self", "random"], 8, np.uint8)):
            env = Arena(map=os.path.join(MAPS, map_name), turns=150, bots=2, seed=seed,
                        opponents=opponents, grid_dtype=dtype)
            obs, info = env.reset()
            side = env.observation_space["grid"].shape[1]
            radius = side // 2
            held = cut = 0
            while obs:
                (name, o), = obs.items()
                me, bots = o.turn.me, [o.turn.me, *o.turn.bots]
                expected = {"zone_ours": np.zeros((side, side)),
                            "zone_theirs": np.zeros((side, side))}
                for zone in info["zones"]:
                    counts = {}
                    for bot in bots:
                        if touches(bot, zone):
                            counts[bot.player] = counts.get(bot.player, 0) + 1
                    best = max(counts.values(), default=0)
                    leaders = [p for p, c in counts.items() if c == best]
                    if best == 0 or len(leaders) > 1:
                        continue
                    plane = expected["zone_ours" if leaders[0] == me.player else "zone_theirs"]
                    for gy in range(side):
                        for gx in range(side):
                            x, y = me.x - radius + gx, me.y - radius + gy
                            if (x - zone.x) ** 2 + (y - zone.y) ** 2 <= zone.radius ** 2:
                                plane[gy, gx] = 1
                    held += 1
                    cut += (abs(zone.x - me.x) + zone.radius > radius or
                            abs(zone.y - me.y) + zone.radius > radius)
                for channel, plane in expected.items():
                    np.testing.assert_array_equal(o.grid[channels[channel]], plane,
                                                  f"{map_name} {name} {o.turn.turn} {channel}")
                obs, *_ = env.step({name: first_legal(o.mask)})
            # Zones were held in sight, some of them reaching past the grid's edge.
            self.assertGreater(cut, 0, map_name)
            self.assertGreater(held, cut, map_name)

    def test_init_facts_are_in_resets_info(self):
        env = Arena(map=DUEL, turns=5, bots=3, seed=2, classes=[ga.SHOOTER, ga.HEALER, 4])
        obs, info = env.reset()
        self.assertEqual(info["classes"], {"agent_1": 1, "agent_2": 2, "agent_3": 4})
        self.assertEqual((info["map"].width, info["map"].height), (41, 25))
        self.assertEqual(sorted(z.points for z in info["zones"]), [15, 15, 25])
        self.assertEqual(info["agents"], ["agent_1", "agent_2", "agent_3"])
        self.assertEqual(len(obs), 1)
        self.assertIn(next(iter(obs)), info["agents"])


class OrdersAndRewards(unittest.TestCase):
    def test_every_form_of_order_and_what_the_server_refused(self):
        env = Arena(map=DUEL, turns=40, bots=1, seed=4, opponents=["random"])
        obs, _ = env.reset()
        cases = [
            ("text", lambda o: "MOVE {} {}\n".format(*o.turn.me.position), 0, 0),
            ("Orders", lambda o: ga.Orders(move=o.turn.me.position), 0, 0),
            ("action", lambda o: np.array([0, 0]), 0, 0),
            ("tuple", lambda o: (0, 0), 0, 0),
            ("nothing", lambda o: None, 0, 0),
            ("too far", lambda o: "MOVE 0 0\n", 0, 1),
            ("ping too high", lambda o: "PING 1 1 9\n", 0, 1),
            ("not understood", lambda o: "hello\nmove 1 1\n\n", 2, 0),
        ]
        for what, order, not_understood, refused in cases:
            with self.subTest(order=what):
                (name, o), = obs.items()
                obs, _, _, _, info = env.step({name: order(o)})
                self.assertEqual(info["orders"][name],
                                 {"not_understood": not_understood, "refused": refused,
                                  "too_large": 0})

    def test_an_action_steps_as_its_orders_given_as_text(self):
        # An action is answered and the next TURN read in one call into the engine; the same
        # orders as text take the general path. Every step's results must agree.
        settings = dict(map=os.path.join(MAPS, "cover.bmp"), turns=80, bots=2, seed=3,
                        opponents=["self", "random"])
        by_action, by_text = Arena(**settings), Arena(**settings)
        by_action.action_space.seed(3)
        a, _ = by_action.reset()
        b, _ = by_text.reset()
        steps = 0
        while a:
            (name, x), = a.items()
            self.assertEqual(list(b), [name])
            y = b[name]
            for field in ("grid", "state", "mask"):
                np.testing.assert_array_equal(getattr(x, field), getattr(y, field))
            self.assertEqual(x.text, y.text)
            # Now and then an action the mask forbids, which gives no orders.
            mask = x.mask if steps % 5 else np.ones_like(x.mask)
            action = tuple(int(v) for v in by_action.action_space.sample(mask=mask))
            text = by_text._match.orders(by_text._seat[name], *action)
            a, reward_a, over_a, _, info_a = by_action.step({name: action})
            b, reward_b, over_b, _, info_b = by_text.step({name: text})
            self.assertEqual((reward_a, over_a, info_a), (reward_b, over_b, info_b))
            steps += 1
        self.assertFalse(b)
        self.assertGreater(steps, 100)
        self.assertEqual(by_action.frames(), by_text.frames())

    def test_rewards_add_up_to_the_score_and_a_reward_function_sees_the_events(self):
        seen = []

        def shaped(previous, obs, events):
            seen.append(events)
            return events["score_change"] - 0.5 * events["health_lost"]

        for reward in (None, shaped):
            env = Arena(map=DUEL, turns=120, bots=2, seed=9, reward=reward,
                        opponents=["random"])
            obs, _ = env.reset()
            total = {name: 0.0 for name in env.agents}
            while True:
                (name, o), = obs.items()
                obs, r, terminated, _, info = env.step({name: (1 + name.endswith("2"), 0)})
                for k, v in r.items():
                    total[k] += v
                if terminated:
                    break
            if reward is None:
                score = info["final_scores"]["agent"]
                self.assertGreater(score, 0)
                self.assertEqual(total, {name: score for name in env.agents})
        self.assertTrue(seen and all("score_change" in e and "team_deaths" in e for e in seen))


class Opponents(unittest.TestCase):
    def test_programs_play_through_the_runners_rules(self):
        cpp_random = os.path.join(os.path.dirname(GRIDARENA), "cpp_random")
        # No memory limit: a sanitizer build's programs reserve more address space than any.
        env = Arena(map=DUEL, turns=30, bots=1, seed=1, turn_ms=1000, init_ms=10000,
                    memory_mb=None,
                    opponents=[(cpp_random, 1),
                               ("python3 " + os.path.join(RUN_BOTS, "crash_later.py"), 1),
                               ("python3 " + os.path.join(RUN_BOTS, "hang.py"), 1)])
        info = play_env(env, lambda obs: {n: None for n in obs})
        programs = info["programs"]
        self.assertEqual(set(programs), {"cpp_random_1", "crash_later_1", "hang_1"})
        # The sample plays on (on a machine busy enough it may still miss a turn's time).
        self.assertFalse(programs["cpp_random_1"]["ended_early"])
        self.assertIn(programs["cpp_random_1"]["status"], ("ok", "timeout", "killed"))
        self.assertTrue(programs["crash_later_1"]["gone"])
        self.assertTrue(programs["crash_later_1"]["ended_early"])
        self.assertGreater(programs["hang_1"]["timeouts"], 0)
        self.assertTrue(programs["hang_1"]["killed_by_runner"])
        self.assertEqual(len(env.frames()), 31)

    def test_a_program_is_told_its_id_as_the_runner_tells_it(self):
        env = Arena(map=DUEL, turns=3, bots=2, seed=8, memory_mb=None, init_ms=60000,
                    turn_ms=60000,
                    opponents=[("python3 " + os.path.join(RUN_BOTS, "own_spawn.py"), 2)])
        info = play_env(env, lambda obs: {n: None for n in obs})
        for name in ("own_spawn_1", "own_spawn_2"):
            self.assertIn(f"id {env.ids[name]} spawn", info["programs"][name]["log"].decode())

    def test_python_callables_and_self_play(self):
        calls = []

        def stay(obs):
            calls.append(obs.name)
            return (0, 0)

        env = Arena(map=DUEL, turns=10, bots=1, seed=1, opponents=[stay, "self"])
        obs, info = env.reset()
        self.assertEqual(env.agents, ["agent_1", "self_1"])
        names = set()
        while obs:
            names |= set(obs)
            obs, _, _, _, _ = env.step({n: (0, 0) for n in obs})
        self.assertEqual(names, {"agent_1", "self_1"})
        self.assertEqual(set(calls), {"stay_1"})


class BadInput(unittest.TestCase):
    def test_wrong_orders_are_exceptions_and_the_match_goes_on(self):
        env = Arena(map=DUEL, turns=5, bots=2, seed=1)
        obs, _ = env.reset()
        (name, o), = obs.items()
        other = next(n for n in env.agents if n != name)
        cases = [
            ({name: (9, 0)}, ValueError, "out of range"),
            ({name: (0, 1, 2)}, ValueError, "an order is"),
            ({name: 3.5}, ValueError, "an order is"),
            ({name: (0.5, 1.0)}, ValueError, "an order is"),
            ({"nobody_1": None}, ValueError, "no bot of ours"),
            ({other: None}, ValueError, "not asked to act"),
            ({}, ValueError, "no orders for"),
        ]
        for orders, error, words in cases:
            with self.subTest(orders=orders):
                with self.assertRaisesRegex(error, words):
                    env.step(orders)
        obs, _, _, _, _ = env.step({name: None})
        self.assertEqual(len(obs), 1)

    def test_bad_set_ups_and_steps_out_of_place(self):
        with tempfile.TemporaryDirectory() as work:
            not_a_map = os.path.join(work, "picture.bmp")
            with open(not_a_map, "wb") as f:
                f.write(b"\x89PNG\r\n\x1a\n and so on")
            with self.assertRaisesRegex(ValueError, "Unsupported file format"):
                Arena(map=not_a_map).reset()
            with self.assertRaisesRegex(ValueError, "no such file"):
                Arena(map=os.path.join(work, "missing.bmp"))
            with self.assertRaisesRegex(ValueError, "no_program does not exist"):
                Arena(map=DUEL, opponents=[os.path.join(work, "no_program")]).reset()
        with self.assertRaisesRegex(ValueError, "at least one"):
            Arena(map=DUEL, bots=0)
        with self.assertRaisesRegex(ValueError, "an opponent is"):
            Arena(map=DUEL, opponents=[42])
        # Numbers the engine cannot take are named as the runner names them, before the engine
        # module sees them (it said only that its arguments were incompatible, or set out to
        # make a billion bots).
        classes = "class must be 1 to 4 \\(SHOOTER, HEALER, BOMBER, MINER\\), not "
        cases = [
            (dict(turns=10**12), "turns: must be between 0 and 2147483647, not 1000000000000"),
            (dict(turns=-1), "turns: must be between 0 and 2147483647, not -1"),
            (dict(turns=2.5), "turns: must be a whole number, not 2.5"),
            (dict(seed=2**40), "seed: must be between -2147483648 and 2147483647, not "
                               "1099511627776"),
            (dict(bots=101), "bots: must be between 1 and 100, not 101"),
            (dict(opponents=[("random", 10**9)]),
             "opponent 'random': bots: must be between 1 and 100, not 1000000000"),
            (dict(classes=7), "classes: agent_1's " + classes + "7"),
            (dict(classes=[ga.SHOOTER, 0]), "classes: agent_2's " + classes + "0"),
            (dict(classes=[]), "classes: an empty list gives no bot a class"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                with self.assertRaisesRegex(ValueError, "^" + message + "$"):
                    Arena(map=DUEL, **arguments)
        env = Arena(map=DUEL, turns=2, classes=lambda name, init: 9)
        with self.assertRaisesRegex(ValueError, "^classes: agent_1's " + classes + "9$"):
            env.reset()
        with self.assertRaisesRegex(ValueError, "^seed: must be a whole number, not 'a'$"):
            env.reset(seed="a")
        env = Arena(map=DUEL, turns=2, bots=1)
        with self.assertRaisesRegex(RuntimeError, "reset"):
            env.step(None)
        obs, _ = env.reset()
        while obs:
            obs, _, terminated, _, _ = env.step({n: None for n in obs})
        self.assertTrue(terminated)
        with self.assertRaisesRegex(RuntimeError, "over"):
            env.step(None)
        obs, _ = env.reset()
        self.assertEqual(len(obs), 1)


    def test_without_the_engine_module_the_error_says_where_a_build_makes_it(self):
        # The kit alone in the path, as a learner has it who followed the kit's first lines.
        with tempfile.TemporaryDirectory() as work:
            done = subprocess.run([sys.executable, "-c", "import gridarena.env"], cwd=work,
                                  env=dict(os.environ, PYTHONPATH=os.path.join(REPO, "kits",
                                                                               "python")),
                                  capture_output=True, text=True, timeout=120)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn(f"ImportError: gridarena.env needs the compiled engine module "
                      f"gridarena_engine, which {sys.executable} does not find: make install "
                      "puts it where python3 looks; a build of the repository (make demo or make "
                      "build) makes it in build/release/python, which PYTHONPATH must then name "
                      "(PYTHONPATH=kits/python:build/release/python from the repository's top "
                      "folder)\n", done.stderr)

    def test_the_module_refuses_calls_out_of_place(self):
        import gridarena_engine
        match = gridarena_engine.Match(["a_1", "b_1"], DUEL, 2, 1, viewed=["a_1"])
        with self.assertRaisesRegex(RuntimeError, "no question"):
            match.answer("MOVE 1 1")
        actions = (match.answer_action, match.play_action, match.step_action)
        for call in actions:
            with self.subTest(call=call.__name__):
                with self.assertRaisesRegex(RuntimeError, "not asked"):
                    call(0, 0, 0)
        with self.assertRaises(IndexError):
            match.grid(7)
        with self.assertRaisesRegex(ValueError, "not one of ours"):
            match.grid(1)
        with self.assertRaisesRegex(ValueError, "one word"):
            gridarena_engine.Match(["a b_1"], DUEL, 2, 1)
        view = gridarena_engine.View()
        for text in ("", "TURN 0\n", "INIT 0\nMAP 2\n1 1\n", "INIT x\n"):
            with self.assertRaises(ValueError):
                view.init(text)
        with self.assertRaisesRegex(ValueError, "before an INIT"):
            view.turn("TURN 1\nMY_BOT 3\n1 1 1 0\n15\n0\n")
        with self.assertRaisesRegex(ValueError, "no match"):
            gridarena_engine.Batch([], 2)
        with self.assertRaisesRegex(ValueError, "no match has a seat of ours"):
            gridarena_engine.Batch([gridarena_engine.Match(["a_1"], DUEL, 2, 1)], 2)
        with self.assertRaisesRegex(ValueError, "differ in shape"):
            gridarena_engine.Batch([match, gridarena_engine.Match(["a_1"], DUEL, 2, 1,
                                                                  viewed=["a_1"], radius=3)], 2)
        batch = gridarena_engine.Batch([match], 2)
        arrays = [np.zeros(1, t) for t in (np.float32, np.float32, np.uint8, np.int64,
                                           np.float32, np.uint8)]
        with self.assertRaisesRegex(ValueError, "wrong shape"):
            batch.step(None, *arrays)
        with self.assertRaises(TypeError):
            batch.step(None, *[np.zeros(1)] * 6)
        with self.assertRaises(IndexError):
            batch.replace(1, match)
        del batch
        while match.advance() is not None:
            match.answer("")
        with self.assertRaisesRegex(RuntimeError, "over"):
            match.answer("")
        for call in actions:
            with self.subTest(call=call.__name__):
                with self.assertRaisesRegex(RuntimeError, "over"):
                    call(0, 0, 0)


class RecordAndRender(unittest.TestCase):
    def test_the_record_opens_in_the_viewer_and_render_is_its_page(self):
        env = Arena(map=DUEL, turns=12, bots=1, seed=3, opponents=["random"])
        obs, _ = env.reset()
        while obs:
            obs, *_ = env.step({n: (1, 0) for n in obs})
        with tempfile.TemporaryDirectory() as work:
            folder = env.record(os.path.join(work, "run"))
            with open(folder / "replay.jsonl") as f:
                self.assertEqual(len(f.read().splitlines()), 13)
            with open(folder / "results.json") as f:
                results = json.load(f)
            self.assertTrue(results["completed"])
            self.assertEqual({p["name"]: p["score"] for p in results["players"]},
                             env._match.final_scores())
            page = os.path.join(work, "page.html")
            done = subprocess.run([GRIDARENA, "view", str(folder), "--export", page],
                                  capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
        html = env.render()
        self.assertIn("<html", html.lower())
        self.assertGreater(len(html), 1000)


if __name__ == "__main__":
    unittest.main()


def first_legal(mask):
    """A fixed policy of the arrays alone: the first legal move after staying, the first
    legal shot."""
    moves = np.flatnonzero(mask[1:5])
    acts = np.flatnonzero(mask[6:-1])
    return (int(moves[0]) + 1 if len(moves) else 0, int(acts[0]) + 1 if len(acts) else 0)


class ViewReading(unittest.TestCase):
    def test_turn_numbers_are_read_as_the_server_writes_them_and_others_refused(self):
        import gridarena_engine
        # A 7 x 7 empty map; we are a shooter of player 0 at (3, 3), a bullet of player 1 in
        # sight. The bullet's fields past its position are not used, but must be numbers.
        init = ("INIT 0\nMAP 8\n7 7\n" + "0 0 0 0 0 0 0\n" * 7 +
                "SPAWN_INFO 1\n0 0\nZONES 0\n")
        cases = [
            # (health line, bullet line, what it reads as: health, or None for an error)
            ("15", "4 2 0 -1 4.5 3 0.25 1e-05 -2.5E+3 .5 1", 15),
            ("7", "4 2 5. -0 1e5 1E-2 0 0 inf nan 1", 7),
            ("2000000000", "4 2 0 0 0 0 0 0 0 0 1", 2000000000),  # past nine digits
            ("-3", "4.4 1.6 0 0 0 0 0 0 0 0 1", -3),
            ("+5", "4 2 0 0 0 0 0 0 0 0 1", None),
            ("99999999999999999999", "4 2 0 0 0 0 0 0 0 0 1", None),  # does not fit
            ("15", "4 2 x 0 0 0 0 0 0 0 1", None),
            ("15", "4 2 1e 0 0 0 0 0 0 0 1", None),
            ("15", "4 2 . 0 0 0 0 0 0 0 1", None),
            ("15", "4 2 - 0 0 0 0 0 0 0 1", None),
            ("15", "4 2 0x1 0 0 0 0 0 0 0 1", None),
            ("15", "4 2 0 0 0 0 0 0 0 0", None),
            ("15", "4 2 0 0 0 0 0 0 0 0 1 9", None),
        ]
        bullet_theirs = ga.env.GRID_CHANNELS.index("bullet_theirs")
        for health, bullet, reads in cases:
            with self.subTest(health=health, bullet=bullet):
                view = gridarena_engine.View(2, 1, 1)
                view.init(init)
                text = (f"TURN 4\nMY_BOT 3\n3 3 1 0\n{health}\n0\nVISIBLE_BOTS 0\n"
                        f"VISIBLE_BULLETS 1\n{bullet}\nPINGS 0\n")
                if reads is None:
                    with self.assertRaisesRegex(ValueError, "TURN: "):
                        view.turn(text)
                    continue
                view.turn(text)
                state = view.state()
                self.assertAlmostEqual(float(state[2]) * ga.SHOOTER.health, reads,
                                       delta=abs(reads) * 1e-6)
                self.assertEqual((state[10], state[12]), (1, 4))
                # The bullet's cell, (4, 2), is one east and one north of the grid's middle.
                plane = view.grid()[bullet_theirs]
                self.assertEqual(plane.sum(), 1)
                self.assertEqual(plane[1, 3], 1)


class Vectors(unittest.TestCase):
    def test_a_batch_plays_each_match_as_one_arena_does(self):
        settings = dict(map=os.path.join(MAPS, "arena4.bmp"), turns=25, bots=2,
                        opponents=["random", ("random", 3)])
        for threads in (1, 3):
            vector = VectorArena(4, threads=threads, seed=20, **settings)
            self.assertTrue(vector.fast)
            obs, infos = vector.reset()
            done = np.zeros(4, bool)
            totals = np.zeros(4)
            while not done.all():
                actions = np.array([first_legal(m) for m in obs["mask"]])
                obs, rewards, terminated, _, infos = vector.step(actions)
                totals += np.where(done, 0, rewards)
                done |= terminated
            # The next matches have begun, each with another seed.
            self.assertEqual(sorted(env.seed for env in vector.envs), [24, 25, 26, 27])
            for i in range(4):
                with self.subTest(threads=threads, match=i):
                    single = Arena(seed=20 + i, **settings)
                    o, _ = single.reset()
                    while o:
                        (name, one), = o.items()
                        o, *_ = single.step({name: first_legal(one.mask)})
                    self.assertEqual(vector.finished[i]["frames"], single.frames())
                    score = vector.finished[i]["final_scores"]["agent"]
                    self.assertEqual(totals[i], score)

    def test_rows_taken_by_another_thread_play_as_on_one_thread(self):
        import gridarena_engine
        cpp_random = os.path.join(os.path.dirname(GRIDARENA), "cpp_random")
        n, turns = 8, 12

        def matches():
            # The first half waits for a program each turn, so that the thread holding those
            # rows falls behind and the other takes some of them.
            return [gridarena_engine.Match(["agent_1", "prog_1"], DUEL, turns, seed,
                                           programs=[("prog_1", [cpp_random], os.getcwd())]
                                           if seed < n // 2 else [],
                                           random_bots=[] if seed < n // 2 else ["prog_1"],
                                           viewed=["agent_1"], memory_mb=None, init_ms=60000,
                                           turn_ms=60000)
                    for seed in range(n)]

        def play(threads):
            played = matches()
            batch = gridarena_engine.Batch(played, threads, count_cpu=True)
            arrays = [np.zeros((n, 16, 21, 21), np.float32), np.zeros((n, 14), np.float32),
                      np.zeros((n, 15), np.uint8), np.zeros(n, np.int64),
                      np.zeros(n, np.float32), np.zeros(n, np.uint8)]
            batch.step(None, *arrays)
            seen = []
            while (arrays[3] >= 0).any():
                seen.append([a.copy() for a in arrays])
                batch.step(np.tile([[1, 1]], (n, 1)), *arrays)
            taken = batch.cpu_seconds()[2]
            del batch
            return [m.frames() for m in played], seen, taken

        frames, seen, _ = play(1)
        for attempt in range(5):
            frames_2, seen_2, taken = play(2)
            self.assertEqual(frames_2, frames)
            self.assertEqual(len(seen_2), len(seen))
            for one, two in zip(seen, seen_2):
                for a, b in zip(one, two):
                    np.testing.assert_array_equal(a, b)
            if taken > 0:
                break
        # Else the rows never changed thread, and the test showed nothing about them.
        self.assertGreater(taken, 0)

    def test_programs_started_again_in_a_batch_outlive_its_threads(self):
        import gc
        import gridarena_engine
        cpp_random = os.path.join(os.path.dirname(GRIDARENA), "cpp_random")
        n = 8
        matches = [gridarena_engine.Match(["agent_1", "prog_1"], DUEL, 3, seed,
                                          programs=[("prog_1", [cpp_random], os.getcwd())],
                                          viewed=["agent_1"], memory_mb=None, init_ms=60000,
                                          turn_ms=60000)
                   for seed in range(n)]
        batch = gridarena_engine.Batch(matches, 4)
        arrays = [np.zeros((n, 16, 21, 21), np.float32), np.zeros((n, 14), np.float32),
                  np.zeros((n, 15), np.uint8), np.zeros(n, np.int64), np.zeros(n, np.float32),
                  np.zeros(n, np.uint8)]
        batch.step(None, *arrays, restart_stride=n)
        started_again = np.zeros(n, bool)
        while not started_again.all():
            batch.step(np.zeros((n, 2), np.int64), *arrays, restart_stride=n)
            started_again |= arrays[5] == 1
        # The batch's threads end here; the programs started again must not end with them.
        del batch
        gc.collect()
        for match in matches:
            with self.subTest(seed=match.seed):
                while (asked := match.advance()) is not None:
                    match.answer("1\n" if asked[1] else "")
                self.assertEqual(match.programs()["prog_1"]["status"], "ok")
                self.assertEqual(len(match.frames()), 4)

    def test_closing_a_batch_stops_its_programs(self):
        def children():
            pids = set()
            for task in os.listdir("/proc/self/task"):
                with open(f"/proc/self/task/{task}/children") as f:
                    pids |= set(f.read().split())
            return pids

        cpp_random = os.path.join(os.path.dirname(GRIDARENA), "cpp_random")
        before = children()
        vector = VectorArena(3, threads=2, map=DUEL, turns=20, memory_mb=None, init_ms=60000,
                             turn_ms=60000, opponents=[cpp_random])
        obs, _ = vector.reset(seed=4)
        vector.step(np.zeros((3, 2), np.int64))
        self.assertEqual(len(children() - before), 3)
        vector.close()
        self.assertEqual(children() - before, set())

    def test_python_opponents_step_in_turn_and_bad_actions_are_refused(self):
        vector = VectorArena(2, map=DUEL, turns=5, opponents=[lambda obs: None])
        self.assertFalse(vector.fast)
        obs, _ = vector.reset(seed=1)
        self.assertEqual(obs["grid"].shape[0], 2)
        for bad in (np.zeros((3, 2), np.int64), np.zeros((2, 2)), np.full((2, 2), 99)):
            with self.assertRaises(ValueError):
                vector.step(bad)
        obs, rewards, terminated, truncated, infos = vector.step(np.zeros((2, 2), np.int64))
        self.assertEqual(rewards.shape, (2,))
        self.assertEqual(len(vector.bots()), 2)
