#!/usr/bin/env python3
"""The training environment's figures, as one JSON line for run_bench.py. Run with the Python
that has NumPy and the engine module (the build's GRIDARENA_ENV_PYTHON):

    env_bench.py --build build/release [--smoke]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def first_legal(mask):
    """A policy that costs next to nothing: the first legal step, the first legal shot."""
    move = next((m for m in (1, 3, 2, 4) if mask[m]), 0)
    act = 1 if mask[6] else 0
    return (move, act)


def arena_rate(env_module, map_path, turns, matches):
    """Bot-steps of ours per wall second and per CPU second through Arena.step."""
    env = env_module.Arena(map=str(map_path), turns=turns, bots=2, opponents=["random"],
                           keep_frames=False, keep_log=False)
    steps = 0
    wall, cpu = time.perf_counter(), time.process_time()
    for match in range(matches):
        obs, _ = env.reset(seed=100 + match)
        while obs:
            # A policy that answers at once: the environment's own rate.
            obs, _, _, _, _ = env.step((1, 0))
            steps += 1
    return steps / (time.perf_counter() - wall), steps / (time.process_time() - cpu), steps


def run_rate(build, map_path, turns, work):
    """Bot-steps of one player per wall second through `gridarena run`, compiled bots."""
    bot = build / "bin" / "cpp_random"
    out = Path(tempfile.mkdtemp(dir=work))
    start = time.perf_counter()
    subprocess.run([build / "bin" / "gridarena", "run", "--trust-bots", "--map", map_path, "--turns", str(turns),
                    "--seed", "100", "--out", out / "run", "--memory-mb", "none",
                    # A busy machine must not fail the match: the bots answer at once anyway.
                    "--no-timeout",
                    "--player", f"agent:2={bot}", "--player", f"random:2={bot}"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return 2 * turns / (time.perf_counter() - start)


def overhead(env_module, map_path, turns):
    """CPU per step through Arena.step with every bot ours, against the engine alone replaying
    the same match from the replies it was given (what inprocess_replay measures)."""
    env = env_module.Arena(map=str(map_path), turns=turns, bots=2, opponents=["self"],
                           keep_frames=False, keep_log=False, keep_replies=True)
    obs, _ = env.reset(seed=7)
    steps = 0
    cpu = time.process_time()
    while obs:
        (name, o), = obs.items()
        obs, _, _, _, _ = env.step({name: first_legal(o.mask)})
        steps += 1
    env_cpu = time.process_time() - cpu
    engine_cpu, _, _ = env._match.replay_cpu_seconds()
    return env_cpu / steps, engine_cpu / steps, steps


def batch_overhead(env_module, map_path, turns, n):
    """CPU per step through VectorArena's batch (one thread, n copies of one match, so that all
    end together), against the engine alone replaying that match."""
    import numpy as np
    vector = env_module.VectorArena(n, threads=1, copy=False, map=str(map_path), turns=turns,
                                    bots=2, opponents=["self"], keep_frames=False,
                                    keep_log=False, keep_replies=True)
    for env in vector.envs:
        env.seed = 7
    obs, _ = vector.reset()
    cpu, steps = 0.0, 0
    while True:
        actions = np.array([first_legal(m) for m in obs["mask"]])
        start = time.process_time()
        obs, _, terminated, _, _ = vector.step(actions)
        if terminated.any():
            # The last step also starts the next matches: not the stepping's cost.
            break
        cpu += time.process_time() - start
        steps += n
    engine_cpu, _, _ = vector.envs[0]._match.replay_cpu_seconds(previous=True)
    return cpu / steps, engine_cpu / (steps / n)


def vector_rates(env_module, map_path, turns, n, steps, threads):
    """Bot-steps per wall second of a VectorArena of n matches, on 1 and on `threads` threads."""
    import numpy as np
    rates = {}
    for count in (1, threads):
        vector = env_module.VectorArena(n, threads=count, copy=False, map=str(map_path),
                                        turns=turns, bots=2,
                                        opponents=["random", "random", "random"],
                                        keep_frames=False, keep_log=False)
        obs, _ = vector.reset(seed=1)
        rng = np.random.default_rng(0)
        start = time.perf_counter()
        for _ in range(steps):
            actions = np.stack([rng.integers(0, 5, n), np.zeros(n, np.int64)], axis=1)
            obs, _, _, _, _ = vector.step(actions)
        rates[count] = n * steps / (time.perf_counter() - start)
        vector.close()
    return rates[1], rates[threads]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    sys.path[:0] = [str(build / "python"), str(ROOT / "kits" / "python")]
    import gridarena.env as env_module

    maps = ROOT / "maps"
    turns = 40 if args.smoke else 300
    out = {}
    out["arena_steps_per_s"], out["arena_steps_per_cpu_s"], out["arena_steps"] = arena_rate(
        env_module, maps / "duel.bmp", turns, 1 if args.smoke else 10)
    with tempfile.TemporaryDirectory(prefix="gridarena-env-bench-") as work:
        runs = [run_rate(build, maps / "duel.bmp", turns, work)
                for _ in range(1 if args.smoke else 3)]
    out["run_steps_per_s"] = sorted(runs)[len(runs) // 2]
    out["env_cpu_per_step_us"], out["engine_cpu_per_step_us"], out["overhead_steps"] = [
        v * 1e6 if i < 2 else v for i, v in enumerate(
            overhead(env_module, maps / "arena4.bmp", 40 if args.smoke else 300))]
    out["batch_cpu_per_step_us"], out["batch_engine_cpu_per_step_us"] = [
        v * 1e6 for v in batch_overhead(env_module, maps / "arena4.bmp",
                                        40 if args.smoke else 300, 64)]
    cores = len(os.sched_getaffinity(0))
    n = 2 * cores if args.smoke else 16 * cores
    out["cores"] = cores
    out["vector_matches"] = n
    out["vector_one_thread"], out["vector_all_threads"] = vector_rates(
        env_module, maps / "arena4.bmp", 200, n, 20 if args.smoke else 300, cores)
    out["load"] = os.getloadavg()[0]
    print(json.dumps(out))


if __name__ == "__main__":
    main()
