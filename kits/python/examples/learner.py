"""Learns a bot by policy gradient (REINFORCE with a baseline, NumPy only) in the training
environment against the in-process random opponent, then plays what it learned as a real bot.

    python3 learner.py train --episodes 40 --out learned.npz   # trains, saves the weights
    python3 learner.py play learned.npz                       # a bot program, for gridarena run

The policy is a soft-max over a few features of each action, read from the observation
arrays: how far a move leads towards zones not yet held and towards enemies in sight, whether
staying keeps the bot in a zone, what kind of act an act is. Illegal choices are masked out. Training
runs a fixed number of matches, so it learns the same on a busy machine as on an idle one."""

import argparse
import os
import sys

import _path  # noqa: F401  (finds the kit)

import numpy as np

import gridarena as ga
from gridarena.env import GRID_CHANNELS, MOVES, Arena, PolicyBot

CHANNEL = {name: i for i, name in enumerate(GRID_CHANNELS)}
# The directions of moves 1 to 4 as grid offsets (dx, dy).
DIRECTIONS = ((1, 0), (-1, 0), (0, 1), (0, -1))
MAP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "maps",
                   "duel.bmp")


def _side_sums(plane: np.ndarray) -> np.ndarray:
    """How much of a plane lies east, west, south and north of the middle, as fractions."""
    side = plane.shape[0]
    middle = side // 2
    total = plane.sum() + 1e-6
    return np.array([plane[:, middle + 1:].sum(), plane[:, :middle].sum(),
                     plane[middle + 1:, :].sum(), plane[:middle, :].sum()]) / total


def move_features(obs) -> np.ndarray:
    """One row per move (stay, east, west, south, north): how far it leads towards zone cells
    not yet ours and towards the enemies in sight, whether it stays inside a zone, and which
    move it is."""
    grid = obs.grid
    zone = grid[CHANNEL["zone"]] * (1.0 - grid[CHANNEL["zone_ours"]])
    middle = grid.shape[1] // 2
    in_zone = grid[CHANNEL["zone"], middle - 1:middle + 2, middle - 1:middle + 2].mean()
    rows = np.zeros((MOVES, 3 + MOVES))
    rows[1:, 0] = _side_sums(zone)
    rows[1:, 1] = _side_sums(grid[CHANNEL["enemy"]])
    rows[0, 2] = in_zone
    rows[np.arange(MOVES), 3 + np.arange(MOVES)] = 1.0
    return rows


def act_features(obs, act_count: int) -> np.ndarray:
    """One row per act: what kind it is (nothing, shoot at an enemy, at a zone, ping), and for a
    shot at an enemy how near that enemy is among those in sight."""
    enemies = (act_count - 2) // 2
    rows = np.zeros((act_count, 5))
    rows[0, 0] = 1.0
    rows[1:1 + enemies, 1] = 1.0
    rows[1:1 + enemies, 4] = 1.0 / (1.0 + np.arange(enemies))
    rows[1 + enemies:-1, 2] = 1.0
    rows[-1, 3] = 1.0
    return rows


class Policy:
    """A soft-max over each action's features: the probability of an action grows with
    weights . features(action)."""

    def __init__(self, act_count: int, rng: np.random.Generator, weights=None):
        self.rng, self.act_count = rng, act_count
        if weights is None:
            self.move = np.zeros(3 + MOVES)
            self.act = np.zeros(5)
        else:
            self.move, self.act = np.asarray(weights["move"]), np.asarray(weights["act"])

    @staticmethod
    def _probabilities(weights, rows, mask):
        logits = np.where(mask > 0, rows @ weights, -np.inf)
        logits -= logits.max()
        p = np.exp(logits)
        return p / p.sum()

    def choose(self, obs, greedy=False):
        moves, acts = move_features(obs), act_features(obs, self.act_count)
        pm = self._probabilities(self.move, moves, obs.move_mask)
        pa = self._probabilities(self.act, acts, obs.act_mask)
        if greedy:
            move, act = int(np.argmax(pm)), int(np.argmax(pa))
        else:
            move, act = int(self.rng.choice(MOVES, p=pm)), int(self.rng.choice(len(pa), p=pa))
        # What the log-probability's gradient needs: the chosen rows less the expected ones.
        grads = (moves[move] - pm @ moves, acts[act] - pa @ acts)
        return (move, act), grads

    def save(self, path):
        np.savez(path, move=self.move, act=self.act, act_count=self.act_count)


def train(episodes: int, turns: int = 150, seed: int = 1, learning_rate: float = 2.0,
          discount: float = 0.95, log=None):
    """Plays `episodes` matches of two bots against two random ones and learns after each;
    the policy and each match's scores (ours, random)."""
    env = Arena(map=MAP, turns=turns, bots=2, opponents=["random"], seed=seed,
                keep_frames=False, keep_log=False)
    policy = Policy(env.act_count, np.random.default_rng(seed))
    history = []
    for episode in range(episodes):
        obs, _ = env.reset(seed=seed + episode)
        trail = {name: [] for name in env.agents}  # [move grad, act grad, reward after]
        while True:
            (name, o), = obs.items()
            action, (grad_move, grad_act) = policy.choose(o)
            trail[name].append([grad_move, grad_act, 0.0])
            obs, reward, terminated, _, info = env.step({name: action})
            for bot, r in reward.items():
                if trail[bot]:
                    # A zone held for a turn is worth 15 to 25 points.
                    trail[bot][-1][2] += r / 25.0
            if terminated:
                break
        step_move, step_act = np.zeros_like(policy.move), np.zeros_like(policy.act)
        count = 0
        for steps in trail.values():
            future, returns = 0.0, np.zeros(len(steps))
            for t in range(len(steps) - 1, -1, -1):
                future = steps[t][2] + discount * future
                returns[t] = future
            advantages = (returns - returns.mean()) / (returns.std() + 1e-6)
            for (grad_move, grad_act, _), advantage in zip(steps, advantages):
                step_move += advantage * grad_move
                step_act += advantage * grad_act
            count += len(steps)
        policy.move += learning_rate * step_move / max(count, 1) * 10
        policy.act += learning_rate * step_act / max(count, 1) * 10
        scores = info["final_scores"]
        history.append((scores.get("agent", 0), scores.get("random", 0)))
        if log:
            log(f"match {episode + 1}: ours {history[-1][0]}, random {history[-1][1]}")
    return policy, history


def play(weights_path: str) -> None:
    weights = np.load(weights_path)
    policy = Policy(int(weights["act_count"]), np.random.default_rng(0), weights)
    ga.run(PolicyBot(lambda obs: policy.choose(obs, greedy=True)[0]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    t = sub.add_parser("train")
    t.add_argument("--episodes", type=int, default=40)
    t.add_argument("--turns", type=int, default=150)
    t.add_argument("--seed", type=int, default=1)
    t.add_argument("--out", default="learned.npz")
    p = sub.add_parser("play")
    p.add_argument("weights")
    args = parser.parse_args()
    if args.command == "train":
        policy, _ = train(args.episodes, args.turns, args.seed,
                          log=lambda line: print(line, file=sys.stderr))
        policy.save(args.out)
        print(f"weights in {args.out}")
    else:
        play(args.weights)


if __name__ == "__main__":
    main()
