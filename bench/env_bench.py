#!/usr/bin/env python3
"""The training environment's figures, as one JSON line for run_bench.py. Run with the Python
that has NumPy and the engine module (the build's GRIDARENA_ENV_PYTHON):

    env_bench.py --build build/release [--smoke]
"""

import argparse
import json
import os
import statistics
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


def overhead(env_module, map_path, turns, repeats):
    """CPU per step through Arena.step with every bot ours, the policy's own time taken out,
    against the engine alone replaying the same match from the replies it was given (what
    inprocess_replay measures): medians of `repeats` runs. The replies are kept in a run of
    their own: keeping them is the benchmark's work, not the environment's."""
    settings = dict(map=str(map_path), turns=turns, bots=2, opponents=["self"],
                    keep_frames=False, keep_log=False)
    recorded = env_module.Arena(keep_replies=True, **settings)
    env = env_module.Arena(**settings)
    obs, _ = recorded.reset(seed=7)
    steps = 0
    while obs:
        (name, o), = obs.items()
        obs, _, _, _, _ = recorded.step({name: first_legal(o.mask)})
        steps += 1
    env_runs, engine_runs = [], []
    for _ in range(repeats):
        obs, _ = env.reset(seed=7)
        masks = []
        cpu = time.process_time()
        while obs:
            (name, o), = obs.items()
            masks.append(o.mask)
            obs, _, _, _, _ = env.step({name: first_legal(o.mask)})
        env_cpu = time.process_time() - cpu
        # The policy's part of the loop, timed again on what it was given.
        cpu = time.process_time()
        for mask in masks:
            first_legal(mask)
        env_runs.append(env_cpu - (time.process_time() - cpu))
        if len(masks) != steps:
            raise RuntimeError("the recorded match is not the one measured")
        # The engine's runs right after: five, as one is over in a millisecond.
        engine_runs.append(sum(recorded._match.replay_cpu_seconds()[0] for _ in range(5)) / 5)
    ratio = statistics.median(e / g for e, g in zip(env_runs, engine_runs))
    return (statistics.median(env_runs) / steps, statistics.median(engine_runs) / steps, steps,
            ratio)


def batch_overhead(env_module, map_path, turns, n, repeats, grid_dtype):
    """CPU per step through VectorArena's batch (one thread, n copies of one match, so that all
    end together), against the engine alone replaying that match, and replaying the n of them
    side by side as the batch plays them: medians of `repeats` runs. The replies are kept in
    a run of their own, as above."""
    import numpy as np
    settings = dict(map=str(map_path), turns=turns, bots=2, opponents=["self"],
                    keep_frames=False, keep_log=False, grid_dtype=grid_dtype)

    def play(vector):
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
                return cpu, steps
            cpu += time.process_time() - start
            steps += n

    vector = env_module.VectorArena(n, threads=1, copy=False, **settings)
    recorded = env_module.VectorArena(n, threads=1, copy=False, keep_replies=True, **settings)
    _, recorded_steps = play(recorded)
    batch_runs, engine_runs, side_runs = [], [], []
    for _ in range(repeats):
        cpu, steps = play(vector)
        if recorded_steps != steps:
            raise RuntimeError("the recorded matches are not the ones measured")
        batch_runs.append(cpu / steps)
        # The engine's runs right after: five, as one is over in a millisecond.
        engine_runs.append(sum(recorded.envs[0]._match.replay_cpu_seconds(previous=True)[0]
                               for _ in range(5)) / 5 / (steps / n))
        side_runs.append(env_module._engine.replay_side_by_side(
            [env._match for env in recorded.envs], previous=True)[0] / steps)
    vector.close()
    recorded.close()
    ratio = statistics.median(b / e for b, e in zip(batch_runs, engine_runs))
    return (statistics.median(batch_runs), statistics.median(engine_runs),
            statistics.median(side_runs), ratio)


def vector_rate(env_module, map_path, turns, n, steps, threads):
    """Bot-steps per wall second of a VectorArena of n matches on `threads` threads, its
    actions drawn beforehand (the serial part of a step is the environment's alone)."""
    import numpy as np
    vector = env_module.VectorArena(n, threads=threads, copy=False, map=str(map_path),
                                    turns=turns, bots=2,
                                    opponents=["random", "random", "random"],
                                    keep_frames=False, keep_log=False)
    vector.reset(seed=1)
    # The batch counts its threads' CPU time playing rows and waiting (a read of the CPU clock
    # a round on each thread).
    vector._batch = env_module._engine.Batch(vector._matches, threads, count_cpu=True)
    rng = np.random.default_rng(0)
    actions = [np.stack([rng.integers(0, 5, n), np.zeros(n, np.int64)], axis=1)
               for _ in range(16)]
    for i in range(10):
        vector.step(actions[i % 16])
    load = os.getloadavg()[0]
    playing, waiting, taken = vector._batch.cpu_seconds()
    start, cpu = time.perf_counter(), time.process_time()
    for i in range(steps):
        vector.step(actions[i % 16])
    wall, cpu = time.perf_counter() - start, time.process_time() - cpu
    now_playing, now_waiting, now_taken = vector._batch.cpu_seconds()
    vector.close()
    # Per CPU second of all the threads: what the threads cost apart from the CPUs the machine
    # gave them; and per CPU second spent playing rows, without the waiting.
    return {"rate": n * steps / wall, "rate_per_cpu_s": n * steps / cpu, "cpus_had": cpu / wall,
            "load": load, "rate_per_playing_cpu_s": n * steps / (now_playing - playing),
            "waiting_share": (now_waiting - waiting) / cpu,
            "rows_taken_share": (now_taken - taken) / (n * steps)}


def pinned_vector_rate(build, cores, threads, n, steps, smoke):
    """vector_rate in a process of its own, bound to `cores` with taskset."""
    args = ["taskset", "-c", ",".join(str(c) for c in cores), sys.executable, __file__,
            "--build", str(build), "--vector", str(threads), str(n), str(steps)]
    if smoke:
        args.append("--smoke")
    result = subprocess.run(args, capture_output=True, text=True, check=True)
    return json.loads(result.stdout.strip().splitlines()[-1])


def processes_rate(build, cores, n, steps, smoke):
    """The machine's own scaling, for comparison: a process of one thread on each of `cores`
    at once, each with n / len(cores) matches (nothing shared but the machine), against one such
    process alone on the first core. (the sum of their rates / len(cores), the one alone)."""
    share = max(1, n // len(cores))
    args = [sys.executable, __file__, "--build", str(build), "--vector", "1", str(share),
            str(steps)] + (["--smoke"] if smoke else [])
    alone = subprocess.run(["taskset", "-c", str(cores[0])] + args, capture_output=True,
                           text=True, check=True)
    running = [subprocess.Popen(["taskset", "-c", str(core)] + args, stdout=subprocess.PIPE,
                                text=True) for core in cores]
    rates = []
    for process in running:
        out, _ = process.communicate()
        if process.returncode != 0:
            raise RuntimeError(f"a process of the bench's control ended with {process.returncode}")
        rates.append(json.loads(out.strip().splitlines()[-1]))
    one = json.loads(alone.stdout.strip().splitlines()[-1])
    return (sum(r["rate"] for r in rates) / len(cores), one["rate"],
            sum(r["cpus_had"] for r in rates))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--vector", nargs=3, type=int, metavar=("THREADS", "N", "STEPS"),
                        help="(inside the bench) one VectorArena rate, as a JSON line")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    sys.path[:0] = [str(build / "python"), str(ROOT / "kits" / "python")]
    import gridarena.env as env_module

    maps = ROOT / "maps"
    if args.vector:
        threads, n, steps = args.vector
        print(json.dumps(vector_rate(env_module, maps / "arena4.bmp", 200, n, steps, threads)))
        return
    turns = 40 if args.smoke else 300
    repeats = 1 if args.smoke else 5
    out = {}
    out["arena_steps_per_s"], out["arena_steps_per_cpu_s"], out["arena_steps"] = arena_rate(
        env_module, maps / "duel.bmp", turns, 1 if args.smoke else 10)
    with tempfile.TemporaryDirectory(prefix="gridarena-env-bench-") as work:
        runs = [run_rate(build, maps / "duel.bmp", turns, work)
                for _ in range(1 if args.smoke else 3)]
    out["run_steps_per_s"] = sorted(runs)[len(runs) // 2]
    env_cpu, engine_cpu, out["overhead_steps"], out["env_ratio"] = overhead(
        env_module, maps / "arena4.bmp", turns, repeats)
    out["env_cpu_per_step_us"], out["engine_cpu_per_step_us"] = env_cpu * 1e6, engine_cpu * 1e6
    out["batch_matches"] = 64
    for key, dtype in (("batch", "float32"), ("batch_bytes", "uint8")):
        *times, out[f"{key}_ratio"] = batch_overhead(env_module, maps / "arena4.bmp", turns,
                                                     out["batch_matches"], repeats, dtype)
        out[f"{key}_cpu_per_step_us"], out[f"{key}_engine_cpu_per_step_us"], \
            out[f"{key}_side_by_side_cpu_per_step_us"] = [v * 1e6 for v in times]
    # Scaling on a fixed set of cores: one of them alone, then all of them, then the one
    # again (the machine's load may change in between; each run says what it was).
    cores = sorted(os.sched_getaffinity(0))
    n = 2 * len(cores) if args.smoke else 16 * len(cores)
    steps = 20 if args.smoke else 300
    out["cores"] = len(cores)
    out["core_list"] = f"{cores[0]}-{cores[-1]}" if cores == list(
        range(cores[0], cores[-1] + 1)) else ",".join(map(str, cores))
    out["vector_matches"] = n
    ones = [pinned_vector_rate(build, cores[:1], 1, n, steps, args.smoke)]
    every = pinned_vector_rate(build, cores, len(cores), n, steps, args.smoke)
    ones.append(pinned_vector_rate(build, cores[:1], 1, n, steps, args.smoke))
    out["vector_one_thread"] = max(r["rate"] for r in ones)
    out["vector_one_thread_load"] = [r["load"] for r in ones]
    out["vector_one_thread_cpus_had"] = [r["cpus_had"] for r in ones]
    out["vector_all_threads"] = every["rate"]
    out["vector_all_threads_load"] = every["load"]
    out["vector_all_threads_per_cpu_s"] = every["rate_per_cpu_s"]
    out["vector_all_threads_cpus_had"] = every["cpus_had"]
    out["vector_all_threads_per_playing_cpu_s"] = every["rate_per_playing_cpu_s"]
    out["vector_all_threads_waiting_share"] = every["waiting_share"]
    out["vector_all_threads_rows_taken_share"] = every["rows_taken_share"]
    (out["processes_per_core"], out["process_alone"],
     out["processes_cpus_had"]) = processes_rate(build, cores, n, steps, args.smoke)
    out["load"] = os.getloadavg()[0]
    out["autogroup"] = sessions_share_cpus()
    print(json.dumps(out))


def sessions_share_cpus():
    """Whether the kernel divides the CPUs between sessions before their threads (autogroup):
    then, on a loaded machine, all the threads of the bench together get one session's share,
    however many they are."""
    try:
        return Path("/proc/sys/kernel/sched_autogroup_enabled").read_text().strip() == "1"
    except OSError:
        return False


if __name__ == "__main__":
    main()
