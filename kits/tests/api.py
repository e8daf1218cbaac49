"""The calls each kit offers a bot author, read from the kits themselves, for the test that
holds the three kits to one API (test_kits.py)."""

import inspect
import json
import os
import re
import subprocess
import sys

KITS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def python_calls():
    """{scope: set of names}: module-level functions and the methods and properties of Bot
    and Map."""
    sys.path.insert(0, os.path.join(KITS, "python"))
    import gridarena as ga
    calls = {"module": {n for n, v in vars(ga).items()
                        if not n.startswith("_") and inspect.isfunction(v)}}
    instances = {"Bot": ga.Bot(), "Map": ga.Map(1, 1, [[0]])}
    for cls in (ga.Bot, ga.Map):
        names = {n for n, v in vars(cls).items()
                 if not n.startswith("_") and (callable(v) or isinstance(v, property))}
        names |= {n for n in vars(instances[cls.__name__]) if not n.startswith("_")}
        calls[cls.__name__] = names
    return calls


def _body(text, opener):
    """The text between `opener {` and its matching `};`."""
    start = text.index(opener)
    depth, i = 0, text.index("{", start)
    for j in range(i, len(text)):
        if text[j] == "{":
            depth += 1
        elif text[j] == "}":
            depth -= 1
            if depth == 0:
                return text[i + 1:j]
    raise ValueError(opener)


def _strip_nested(body):
    """The body with every nested {...} block removed (function bodies, inner types)."""
    out, depth = [], 0
    for ch in body:
        if ch == "{":
            depth += 1
        elif ch == "}":
            depth -= 1
        elif depth == 0:
            out.append(ch)
    return "".join(out)


def _public(body):
    text = _strip_nested(body)
    parts = re.split(r"\b(public|private|protected):", text)
    kept, visible = [], True
    for part in parts:
        if part in ("public", "private", "protected"):
            visible = part == "public"
        elif visible:
            kept.append(part)
    return "".join(kept)


def cpp_calls():
    with open(os.path.join(KITS, "cpp", "include", "gridarena", "kit.hpp")) as f:
        text = re.sub(r"//[^\n]*", "", f.read())
    namespace = _body(text, "namespace gridarena")
    namespace = re.sub(r"namespace detail\s*\{", "namespace detail {", namespace)
    while "namespace detail {" in namespace:
        inner = _body(namespace, "namespace detail")
        namespace = namespace.replace("namespace detail {" + inner + "}", "")
    top = _strip_nested(namespace)
    module = set(re.findall(r"\b([a-z_][a-z0-9_]*)\s*\([^;]*?\)\s*(?:const\s*)?$", top, re.M))
    module |= set(re.findall(r"^[\w:<>,&\s\*]*?\b([a-z_][a-z0-9_]*)\s*\(", top, re.M))
    module -= {"if", "for", "while", "return", "switch", "sizeof", "operator"}
    calls = {"module": module}
    for cls in ("Bot", "Map"):
        public = _public(_body(namespace, f"class {cls} "))
        names = set(re.findall(r"(?<![:\w])([a-z_][a-z0-9_]*)\s*\(", public))
        names |= set(re.findall(r"\b([a-z_][a-z0-9_]*)\s*(?:=[^;()]*)?;", public))
        names -= {"operator", "if", "for", "while", "return", "static_cast", "default", "delete"}
        calls[cls] = {n for n in names if not n.endswith("_")}
    return calls


_JS_LISTER = r"""
const ga = require(process.argv[1]);
const isFn = (v) => typeof v === "function";
const own = (proto) => Object.getOwnPropertyNames(proto).filter((n) => n !== "constructor");
const scope = (cls, instance) => [...own(cls.prototype), ...Object.keys(instance)]
  .filter((n) => !n.endsWith("_") && !n.startsWith("_"));
const module_calls = Object.keys(ga).filter((n) => isFn(ga[n]) && /^[a-z]/.test(n));
console.log(JSON.stringify({module: module_calls,
  Bot: scope(ga.Bot, new ga.Bot()), Map: scope(ga.Map, new ga.Map(1, 1, [[0]]))}));
"""


def js_calls():
    done = subprocess.run(["node", "-e", _JS_LISTER, os.path.join(KITS, "js", "gridarena.js")],
                          capture_output=True, text=True, check=True, timeout=60)
    return {scope: set(names) for scope, names in json.loads(done.stdout).items()}


if __name__ == "__main__":
    print(json.dumps({"python": {k: sorted(v) for k, v in python_calls().items()},
                      "cpp": {k: sorted(v) for k, v in cpp_calls().items()}}, indent=1))
