"""The install as a user gets it: `cmake --install` into a temporary prefix, then the installed
commands run with the source tree and the build folder hidden (a private mount namespace lays an
empty folder over each), so that nothing they do can reach back into either; and the Debian
package and the source tarball made from the same build, checked with dpkg-deb and tar."""

import glob
import json
import os
import re
import shlex
import shutil
import subprocess
import tarfile
import tempfile
import unittest

SOURCE = os.path.realpath(os.environ["GRIDARENA_SOURCE"])
BUILD = os.path.realpath(os.environ["GRIDARENA_BUILD"])
VERSION = os.environ["GRIDARENA_VERSION"]
CMAKE = os.environ.get("CMAKE", "cmake")
CPACK = os.environ.get("CPACK", "cpack")


def inside(path, folder):
    return os.path.commonpath([os.path.realpath(path), folder]) == folder


def install(prefix):
    subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)


def installed_files(prefix):
    """Every file and symbolic link under the prefix, relative to it."""
    found = set()
    for root, _, files in os.walk(prefix):
        for name in files:
            found.add(os.path.relpath(os.path.join(root, name), prefix))
    return found


def python_dir(prefix):
    """The folder, relative to the prefix, that holds the installed Python kit."""
    inits = glob.glob(os.path.join(prefix, "lib", "python3*", "*-packages", "gridarena",
                                   "__init__.py"))
    if len(inits) != 1:
        raise AssertionError(f"expected one installed Python kit, found {inits}")
    return os.path.relpath(os.path.dirname(os.path.dirname(inits[0])), prefix)


def hiding_command(folders):
    """A command prefix that runs a program with an empty folder laid over each of `folders`,
    or None when this machine cannot make a private mount namespace."""
    mounts = "".join(f"mount -t tmpfs tmpfs {shlex.quote(f)} && " for f in folders)
    script = ["sh", "-c", mounts + 'exec "$@"', "sh"]
    candidates = [
        ["unshare", "--mount", "--propagation", "private"] + script,
        ["unshare", "--mount", "--map-root-user", "--propagation", "private"] + script,
        ["bwrap", "--dev-bind", "/", "/"] + [a for f in folders for a in ("--tmpfs", f)] + ["--"],
    ]
    probe = ["test", "!", "-e", os.path.join(SOURCE, "CMakeLists.txt")]
    for candidate in candidates:
        if not shutil.which(candidate[0]):
            continue
        if subprocess.run(candidate + probe, capture_output=True).returncode == 0:
            return candidate
    return None


class InstalledPrograms(unittest.TestCase):
    """Plays, exports, checks maps and builds bots from the installed files alone."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="gridarena-prefix-")
        cls.work = tempfile.mkdtemp(prefix="gridarena-work-")
        for folder in (cls.prefix, cls.work):
            if inside(folder, SOURCE) or inside(folder, BUILD):
                raise AssertionError(f"{folder} lies in the folders the test hides")
        install(cls.prefix)
        hidden = [SOURCE] + ([] if inside(BUILD, SOURCE) else [BUILD])
        cls.hide = hiding_command(hidden)
        if cls.hide is None:
            raise AssertionError("cannot hide the source and build folders: this test needs "
                                 "unshare (util-linux) with mount rights, or bwrap")
        cls.bin = os.path.join(cls.prefix, "bin")
        cls.gridarena = os.path.join(cls.bin, "gridarena")
        cls.maps = os.path.join(cls.prefix, "share", "gridarena", "maps")
        cls.bots = os.path.join(cls.prefix, "libexec", "gridarena")
        cls.demo = cls.run_hidden(cls, [cls.gridarena, "run", os.path.join(cls.maps, "demo.json"),
                                        "--turns", "60", "--out", "demo"])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)
        shutil.rmtree(cls.work, ignore_errors=True)

    def run_hidden(self, argv, path=None, env=None):
        """Runs argv in the work folder with the source and build folders hidden and PATH free
        of them and of the installed bin/ (unless `path` names folders to put first)."""
        kept = [d for d in os.environ.get("PATH", "/usr/bin:/bin").split(":")
                if d and not inside(d, SOURCE) and not inside(d, BUILD)
                and not inside(d, self.prefix)]
        full_env = {k: v for k, v in os.environ.items()
                    if not k.startswith("GRIDARENA") and k != "PYTHONPATH"}
        full_env.update(PATH=":".join((path or []) + kept), PYTHONDONTWRITEBYTECODE="1")
        full_env.update(env or {})
        return subprocess.run(self.hide + argv, cwd=self.work, env=full_env, text=True,
                              capture_output=True, timeout=300)

    def assert_ran(self, result):
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def results(self, out):
        with open(os.path.join(self.work, out, "results.json")) as f:
            return json.load(f)

    def assert_all_ok(self, out, players):
        results = self.results(out)
        self.assertTrue(results["completed"])
        self.assertEqual(sorted(p["name"] for p in results["players"]), sorted(players))
        for player in results["players"]:
            for bot in player["bots"]:
                self.assertEqual(bot["status"], "ok", f"{out}: {bot}")

    def test_version_names_runner_server_and_installed_kits(self):
        with open(os.path.join(self.prefix, "include", "gridarena", "kit.hpp")) as f:
            cpp = re.search(r'kit_version\[\] = "([^"]+)"', f.read()).group(1)
        python = self.run_hidden(
            ["python3", "-c", "import gridarena; print(gridarena.__version__)"],
            env={"PYTHONPATH": os.path.join(self.prefix, python_dir(self.prefix))})
        self.assert_ran(python)
        kits = [f"C++ {cpp}", f"Python {python.stdout.strip()}"]
        js = os.path.join(self.prefix, "share", "gridarena", "kits", "js", "gridarena.js")
        if os.path.exists(js):
            with open(js) as f:
                kits.append("JavaScript " +
                            re.search(r'const VERSION = "([^"]+)"', f.read()).group(1))
        result = self.run_hidden([self.gridarena, "--version"])
        self.assert_ran(result)
        self.assertEqual(result.stdout, f"gridarena {VERSION}\n"
                                        f"runner {VERSION}, arena-server {VERSION}\n"
                                        f"kits: {', '.join(kits)}\n")

    def test_docs_names_the_installed_pages_and_kits(self):
        # The source tree is hidden, so what it names can only be the install's.
        result = self.run_hidden([self.gridarena, "docs"])
        self.assert_ran(result)
        lines = result.stdout.splitlines()
        docs = os.path.join(self.prefix, "share", "doc", "gridarena")
        self.assertEqual(lines[0], f"The pages, in {docs}:")
        pages = [line.split()[0] for line in lines[1:-1]]
        self.assertIn("docs/rules.md", pages)
        self.assertIn("docs/protocol.md", pages)
        for page in pages:
            self.assertTrue(os.path.isfile(os.path.join(docs, page)), page)
        kits = os.path.join(self.prefix, "share", "gridarena", "kits")
        self.assertEqual(lines[-1], f"The kits, each with its README and sample bots: {kits}")

    def test_installed_demo_match_plays_the_installed_sample_bots(self):
        self.assert_ran(self.demo)
        self.assert_all_ok("demo", ["keeper", "hunter"])
        with open(os.path.join(self.work, "demo", "match.json")) as f:
            match = json.load(f)
        # Played by the engine inside gridarena: no server program.
        self.assertEqual(match["versions"], {"gridarena": VERSION, "server": VERSION,
                                             "server_program": None})
        self.assertEqual(match["map"], os.path.join(self.maps, "duel.bmp"))
        with open(os.path.join(self.work, "demo", "replay.jsonl")) as f:
            self.assertEqual(len(f.readlines()), 61)

    def test_installed_league_plays_the_installed_sample_bots_as_the_tournaments_page_shows_it(self):
        # The tournaments page shows the file as it is, in the first JSON block after naming it.
        with open(os.path.join(SOURCE, "docs", "tournaments.md")) as f:
            page = f.read()
        start = page.index("```json\n", page.index("`maps/league.json`: ")) + len("```json\n")
        with open(os.path.join(SOURCE, "maps", "league.json")) as f:
            self.assertEqual(page[start:page.index("```", start)], f.read())
        result = self.run_hidden([self.gridarena, "tournament", os.path.join(self.maps,
                                  "league.json"), "--rounds", "1", "--turns", "20", "--jobs", "2",
                                  "--out", "league"])
        self.assert_ran(result)
        with open(os.path.join(self.work, "league", "leaderboard.json")) as f:
            board = json.load(f)
        self.assertEqual(board["matches"], 12)
        self.assertEqual(sorted(e["name"] for e in board["entrants"]),
                         ["hunter", "keeper", "random"])
        for entrant in board["entrants"]:
            self.assertEqual((entrant["crashed"], entrant["matches"]), (0, 8), entrant)

    def test_view_exports_the_installed_match(self):
        self.assert_ran(self.demo)
        result = self.run_hidden([self.gridarena, "view", "demo", "--export", "demo.html"])
        self.assert_ran(result)
        with open(os.path.join(self.work, "demo.html"), encoding="utf-8") as f:
            page = f.read()
        self.assertTrue(page.lstrip().lower().startswith("<!doctype html"), page[:200])
        self.assertGreater(len(page), 10000)

    def test_map_check_accepts_every_installed_map(self):
        bitmaps = sorted(glob.glob(os.path.join(self.maps, "*.bmp")))
        self.assertIn(os.path.join(self.maps, "duel.bmp"), bitmaps)
        # Every map, source, picture and match file of the repository is installed.
        source_maps = installed_files(os.path.join(SOURCE, "maps")) - {"install.cmake"}
        self.assertEqual(sorted(installed_files(self.maps)), sorted(source_maps))
        for bitmap in bitmaps:
            result = self.run_hidden([self.gridarena, "map", "check", bitmap])
            self.assert_ran(result)
            self.assertTrue(result.stdout.endswith(f"{bitmap}: the server loads this map\n"),
                            result.stdout)

    def test_every_kit_is_installed_with_its_readme_and_samples(self):
        kits = sorted(k for k in os.listdir(os.path.join(SOURCE, "kits"))
                      if os.path.isfile(os.path.join(SOURCE, "kits", k, "README.md")))
        self.assertEqual(sorted(os.listdir(os.path.join(self.prefix, "share", "gridarena",
                                                        "kits"))), kits)
        for kit in kits:
            source = os.path.join(SOURCE, "kits", kit)
            installed = os.path.join(self.prefix, "share", "gridarena", "kits", kit)
            self.assertTrue(os.path.isfile(os.path.join(installed, "README.md")), kit)
            if os.path.isdir(os.path.join(source, "examples")):
                samples = {f for f in installed_files(os.path.join(source, "examples"))
                           if "__pycache__" not in f}
                self.assertEqual(sorted(installed_files(os.path.join(installed, "examples"))),
                                 sorted(samples), kit)

    def test_installed_pages_link_to_installed_files(self):
        pages = sorted(f for f in installed_files(self.prefix) if f.endswith(".md"))
        readme = os.path.join("share", "doc", "gridarena", "README.md")
        self.assertIn(readme, pages)
        missing = []
        for page in pages:
            with open(os.path.join(self.prefix, page)) as f:
                links = set(re.findall(r"\]\(([^)#:]+)(?:#[^)]*)?\)", f.read()))
            if page == readme:
                self.assertTrue(links)
            folder = os.path.dirname(os.path.join(self.prefix, page))
            missing += [f"{page}: {link}" for link in sorted(links)
                        if not os.path.exists(os.path.join(folder, link))]
        self.assertEqual(missing, [])

    def test_python_bot_imports_the_installed_kit(self):
        with open(os.path.join(self.work, "my_bot.py"), "w") as f:
            f.write("import gridarena as ga\n\n\n"
                    "class Still(ga.Bot):\n"
                    "    def choose_class(self, init):\n"
                    "        return ga.HEALER\n\n"
                    "    def play(self):\n"
                    "        ga.log('kit', ga.__file__)\n\n\n"
                    "ga.run(Still())\n")
        kit = os.path.join(self.prefix, python_dir(self.prefix))
        result = self.run_hidden(
            [self.gridarena, "run", "--trust-bots", "--map", os.path.join(self.maps, "duel.bmp"), "--turns", "5",
             "--out", "python", "--player", "me=python3 my_bot.py",
             "--player", "them=" + os.path.join(self.bots, "cpp_random")],
            env={"PYTHONPATH": kit})
        self.assert_ran(result)
        self.assert_all_ok("python", ["me", "them"])
        with open(os.path.join(self.work, "python", "bots", "me_1.log")) as f:
            self.assertIn(f"kit {os.path.join(kit, 'gridarena', '__init__.py')}\n", f.read())

    def test_training_environment_steps_a_match_from_the_installed_kit(self):
        python = os.environ.get("ENV_PYTHON")
        if not python:
            self.skipTest("this build has no training environment (pybind11 or NumPy missing)")
        kit = os.path.join(self.prefix, python_dir(self.prefix))
        self.assertTrue(glob.glob(os.path.join(kit, "gridarena_engine*.so")), kit)
        script = ("import gridarena.env as env, gridarena_engine\n"
                  f"arena = env.Arena(map={os.path.join(self.maps, 'duel.bmp')!r}, turns=8,\n"
                  "                  opponents=['random', 'cpp_random'])\n"
                  "obs, info = arena.reset(seed=3)\n"
                  "while obs:\n"
                  "    obs, reward, done, cut, info = arena.step({n: (1, 0) for n in obs})\n"
                  "print(gridarena_engine.__file__)\n"
                  "print(sorted(info['final_scores']), len(arena.frames()))\n")
        result = self.run_hidden([python, "-c", script], env={"PYTHONPATH": kit})
        self.assert_ran(result)
        self.assertEqual(result.stdout.splitlines()[1], "['agent', 'cpp_random', 'random'] 9")
        self.assertTrue(result.stdout.startswith(kit))

    def test_javascript_sample_plays_from_the_installed_kit(self):
        kit = os.path.join(self.prefix, "share", "gridarena", "kits", "js")
        if not os.path.isfile(os.path.join(SOURCE, "kits", "js", "gridarena.js")):
            self.skipTest("this tree has no JavaScript kit")
        result = self.run_hidden(
            [self.gridarena, "run", "--trust-bots", "--map", os.path.join(self.maps, "duel.bmp"), "--turns", "5",
             "--out", "js", "--player",
             "js=node " + os.path.join(kit, "examples", "random_bot.js"),
             "--player", "cpp=" + os.path.join(self.bots, "cpp_random")])
        self.assert_ran(result)
        self.assert_all_ok("js", ["js", "cpp"])

    def test_cpp_sample_builds_against_the_installed_header(self):
        source = os.path.join(self.prefix, "share", "gridarena", "kits", "cpp", "examples",
                              "random.cpp")
        result = self.run_hidden(["g++", "-std=c++17", "-O1", "-I",
                                  os.path.join(self.prefix, "include"), source, "-o", "random"])
        self.assert_ran(result)
        result = self.run_hidden(
            [self.gridarena, "run", "--trust-bots", "--map", os.path.join(self.maps, "duel.bmp"), "--turns", "5",
             "--out", "cpp", "--player", "mine=./random",
             "--player", "theirs=" + os.path.join(self.bots, "cpp_hunter")])
        self.assert_ran(result)
        self.assert_all_ok("cpp", ["mine", "theirs"])

    def test_gridarena_alone_plays_and_server_plays_through_the_installed_binary(self):
        # A gridarena with no arena-server beside it nor in PATH needs none: the engine is in it.
        alone = os.path.join(self.work, "alone")
        os.makedirs(alone, exist_ok=True)
        shutil.copy2(self.gridarena, alone)
        match = ["run", "--trust-bots", "--map", os.path.join(self.maps, "duel.bmp"), "--turns",
                 "20", "--seed", "5", "--player", "a=" + os.path.join(self.bots, "cpp_random")]
        result = self.run_hidden([os.path.join(alone, "gridarena"), *match, "--out", "alone"])
        self.assert_ran(result)
        with open(os.path.join(self.work, "alone", "match.json")) as f:
            self.assertEqual(json.load(f)["versions"]["server_program"], None)

        # Through the installed server program, named by the installed gridarena's version.
        server = os.path.join(self.bin, "arena-server")
        result = self.run_hidden([self.gridarena, *match, "--out", "through", "--server", server])
        self.assert_ran(result)
        with open(os.path.join(self.work, "through", "match.json")) as f:
            self.assertEqual(json.load(f)["versions"], {"gridarena": VERSION, "server": VERSION,
                                                        "server_program": server})
        for name in ("replay.jsonl", "server.log"):
            with open(os.path.join(self.work, "alone", name), "rb") as a, \
                    open(os.path.join(self.work, "through", name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

        result = self.run_hidden([self.gridarena, *match, "--out", "nowhere", "--server",
                                  os.path.join(alone, "arena-server")])
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr, f"gridarena: --server: cannot be started: "
                                        f"{alone}/arena-server does not exist\n")


class Package(unittest.TestCase):
    """The Debian package holds what the install holds, and declares what it needs."""

    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="gridarena-package-")
        subprocess.run([CPACK, "-B", cls.out], cwd=BUILD, check=True, stdout=subprocess.DEVNULL)
        subprocess.run([CPACK, "-B", cls.out, "--config", "CPackSourceConfig.cmake"], cwd=BUILD,
                       check=True, stdout=subprocess.DEVNULL)
        debs = glob.glob(os.path.join(cls.out, "gridarena_*.deb"))
        if len(debs) != 1:
            raise AssertionError(f"expected one package, found {debs}")
        cls.deb = debs[0]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.deb, name], check=True, text=True,
                              capture_output=True).stdout.strip()

    def contents(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], check=True, text=True,
                                 capture_output=True).stdout
        paths = {}
        for line in listing.splitlines():
            mode, path = line.split()[0], line.split()[5]
            if not mode.startswith("d"):
                paths[os.path.relpath(path, "./usr")] = mode
        return paths

    def test_name_version_and_file_name(self):
        self.assertEqual(self.field("Package"), "gridarena")
        self.assertEqual(self.field("Version"), VERSION)
        arch = subprocess.run(["dpkg", "--print-architecture"], check=True, text=True,
                              capture_output=True).stdout.strip()
        self.assertEqual(self.field("Architecture"), arch)
        self.assertEqual(os.path.basename(self.deb), f"gridarena_{VERSION}_{arch}.deb")
        self.assertEqual(self.field("Recommends"), "bubblewrap, python3-numpy")

    def test_holds_what_an_install_into_usr_holds(self):
        prefix = tempfile.mkdtemp(prefix="gridarena-usr-")
        self.addCleanup(shutil.rmtree, prefix)
        staged = os.path.join(prefix, "usr")
        subprocess.run([CMAKE, "--install", BUILD, "--prefix", "/usr"], check=True,
                       stdout=subprocess.DEVNULL, env=dict(os.environ, DESTDIR=prefix))
        contents = self.contents()
        self.assertEqual(sorted(contents), sorted(installed_files(staged)))
        for path in ("bin/gridarena", "bin/arena-server", "libexec/gridarena/cpp_hunter",
                     "include/gridarena/kit.hpp", "lib/python3/dist-packages/gridarena/bot.py",
                     "lib/python3/dist-packages/gridarena/env.py",
                     "share/gridarena/maps/demo.json", "share/gridarena/kits/python/examples/"
                     "zone_keeper.py", "share/doc/gridarena/README.md",
                     "share/doc/gridarena/copyright"):
            self.assertIn(path, contents)
        for program in ("bin/gridarena", "bin/arena-server", "libexec/gridarena/cpp_random"):
            self.assertEqual(contents[program][3], "x", program)
        leaks = [p for p in contents if re.search(r"(^|/)(tests?|__pycache__)(/|$)|_tests$", p)]
        self.assertEqual(leaks, [])

    def test_depends_on_the_packages_of_every_library_the_programs_link(self):
        depends = {d.split()[0] for d in self.field("Depends").split(", ")}
        self.assertIn("python3", depends)
        needed = set()
        for program in ("gridarena", "arena-server", "cpp_hunter"):
            path = os.path.join(BUILD, "bin", program)
            # The libraries the program names itself; theirs are their packages' business.
            dynamic = subprocess.run(["readelf", "-d", path], check=True, text=True,
                                     capture_output=True).stdout
            names = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", dynamic))
            ldd = subprocess.run(["ldd", path], check=True, text=True,
                                 capture_output=True).stdout
            found = dict(re.findall(r"^\s*(\S+) => (/\S+)", ldd, re.M))
            self.assertEqual(sorted(names - set(found)), [], ldd)
            needed |= {found[n] for n in names}
        self.assertTrue(any("libpng" in lib for lib in needed), needed)
        for lib in sorted(needed):
            owner = self.owner(lib)
            self.assertIn(owner, depends, f"{lib} comes from {owner}")

    def owner(self, lib):
        """The Debian package that holds a library, whichever of /lib or /usr/lib it names."""
        real = os.path.realpath(lib)
        for path in {lib, real, real.replace("/usr/lib/", "/lib/", 1),
                     real.replace("/lib/", "/usr/lib/", 1)}:
            found = subprocess.run(["dpkg-query", "-S", path], text=True, capture_output=True)
            if found.returncode == 0:
                return found.stdout.split(":")[0]
        raise AssertionError(f"no package holds {lib}")

    def test_source_tarball_holds_every_tracked_file_and_nothing_built(self):
        tarball = os.path.join(self.out, f"gridarena-{VERSION}.tar.gz")
        with tarfile.open(tarball) as tar:
            names = {m.name for m in tar.getmembers() if not m.isdir()}
        top = f"gridarena-{VERSION}/"
        self.assertTrue(all(n.startswith(top) for n in names))
        files = {n[len(top):] for n in names}
        built = [f for f in files if re.match(r"(build[^/]*|runs|\.git)(/|$)", f)
                 or "node_modules/" in f or "__pycache__/" in f]
        self.assertEqual(built, [])
        tracked = subprocess.run(["git", "-C", SOURCE, "ls-files"], text=True,
                                 capture_output=True)
        if tracked.returncode == 0:
            self.assertEqual(sorted(set(tracked.stdout.split("\n")) - {""} - files), [])
        else:
            for f in ("CMakeLists.txt", "Makefile", "README.md", "server/src/runner/main.cpp"):
                self.assertIn(f, files)


if __name__ == "__main__":
    unittest.main()
