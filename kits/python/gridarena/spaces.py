"""Shapes and types of observations and actions, described as Gymnasium's spaces describe them
(``shape``, ``dtype``, ``low``/``high``, ``n``/``nvec``, ``sample()``, ``contains()``), without
depending on it. NumPy only."""

from typing import Dict as DictType, Optional

import numpy as np


class Space:
    shape = None
    dtype = None

    def __init__(self, seed: Optional[int] = None):
        self._rng = np.random.default_rng(seed)

    def seed(self, seed: Optional[int] = None) -> None:
        self._rng = np.random.default_rng(seed)


class Box(Space):
    """An array of the given shape and type, each entry within [low, high]."""

    def __init__(self, low, high, shape, dtype=np.float32, seed=None):
        super().__init__(seed)
        self.shape = tuple(shape)
        self.dtype = np.dtype(dtype)
        self.low = np.full(self.shape, low, dtype=self.dtype)
        self.high = np.full(self.shape, high, dtype=self.dtype)

    def sample(self):
        if np.issubdtype(self.dtype, np.integer):
            return self._rng.integers(self.low, self.high, endpoint=True).astype(self.dtype)
        low = np.where(np.isfinite(self.low), self.low, -1.0)
        high = np.where(np.isfinite(self.high), self.high, 1.0)
        return self._rng.uniform(low, high).astype(self.dtype)

    def contains(self, x) -> bool:
        x = np.asarray(x)
        return x.shape == self.shape and bool(np.all(x >= self.low) and np.all(x <= self.high))

    def __repr__(self):
        return f"Box({self.low.min()}, {self.high.max()}, {self.shape}, {self.dtype})"


class Discrete(Space):
    """One of the integers 0 .. n - 1."""

    def __init__(self, n: int, seed=None):
        super().__init__(seed)
        self.n = int(n)
        self.shape = ()
        self.dtype = np.dtype(np.int64)

    def sample(self, mask=None) -> int:
        if mask is not None:
            legal = np.flatnonzero(mask)
            return int(self._rng.choice(legal)) if len(legal) else 0
        return int(self._rng.integers(self.n))

    def contains(self, x) -> bool:
        return isinstance(x, (int, np.integer)) and 0 <= int(x) < self.n

    def __repr__(self):
        return f"Discrete({self.n})"


class MultiDiscrete(Space):
    """One integer per part, part i among 0 .. nvec[i] - 1."""

    def __init__(self, nvec, seed=None):
        super().__init__(seed)
        self.nvec = np.asarray(nvec, dtype=np.int64)
        self.shape = self.nvec.shape
        self.dtype = np.dtype(np.int64)

    def sample(self, mask=None):
        """With ``mask`` (the parts' masks one after the other, as observations give it), only
        legal values."""
        if mask is None:
            return self._rng.integers(self.nvec)
        out, start = [], 0
        for n in self.nvec:
            legal = np.flatnonzero(mask[start:start + n])
            out.append(int(self._rng.choice(legal)) if len(legal) else 0)
            start += n
        return np.asarray(out, dtype=np.int64)

    def contains(self, x) -> bool:
        x = np.asarray(x)
        return x.shape == self.shape and bool(np.all(x >= 0) and np.all(x < self.nvec))

    def __repr__(self):
        return f"MultiDiscrete({self.nvec.tolist()})"


class Dict(Space):
    """Named parts, each a space."""

    def __init__(self, spaces: DictType[str, Space], seed=None):
        super().__init__(seed)
        self.spaces = dict(spaces)

    def __getitem__(self, key):
        return self.spaces[key]

    def sample(self):
        return {k: s.sample() for k, s in self.spaces.items()}

    def contains(self, x) -> bool:
        return isinstance(x, dict) and x.keys() == self.spaces.keys() and \
            all(s.contains(x[k]) for k, s in self.spaces.items())

    def __repr__(self):
        return "Dict(" + ", ".join(f"{k}: {s}" for k, s in self.spaces.items()) + ")"
