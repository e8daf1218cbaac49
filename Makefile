# Front door: `make demo` plays a match of sample bots, `make test` builds and runs every test.
# Both install missing Debian packages first (as root), or print the apt-get line to run.
# `make demo` and `make install` need only the runtime packages and build only the programs;
# `make test` adds the test packages and builds everything.

BUILD     ?= build
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
WERROR    ?= OFF
PREFIX    ?= /usr/local
CMAKE_ARGS = -DGRIDARENA_WERROR=$(WERROR)

# What building, playing and watching a match needs (the compiler, the libraries gridarena
# links, Python for the Python samples), the training environment's module (pybind11,
# Python's headers, NumPy), and the ladder's libraries. The ladder's database library (SOCI)
# includes Boost's and libpq's headers in its own, which Debian's package does not pull in.
RUNTIME_PACKAGES := g++ cmake ninja-build pkg-config nlohmann-json3-dev libcli11-dev \
                    libcpp-httplib-dev libfmt-dev zlib1g-dev libpng-dev libseccomp-dev \
                    pybind11-dev python3-dev python3-numpy nettle-dev \
                    libsoci-dev libboost-dev libpq-dev libsqlite3-dev libsodium-dev libarchive-dev
# What `make package` needs on top (dpkg-shlibdeps finds the package's dependencies).
PACKAGE_PACKAGES := dpkg-dev file
# The linters `make lint` (and so `make test`) runs.
LINT_PACKAGES    := clang-tidy-19 flake8
# What the tests and benchmarks need on top (the tests make a package too).
TEST_PACKAGES    := libgtest-dev libgmock-dev libbenchmark-dev imagemagick $(PACKAGE_PACKAGES) \
                    slurm-wlm munge python3-pip python3-setuptools python3-wheel \
                    bubblewrap valgrind clang-19 libclang-rt-19-dev $(LINT_PACKAGES) postgresql \
                    nginx-light openssl
# Programs that may come from elsewhere than Debian (a newer Node.js brings its own npm, and
# Debian's npm package then cannot be installed): installed only when the command is missing.
RUNTIME_COMMANDS := python3:python3
TEST_COMMANDS    := node:nodejs npm:npm chromium:chromium git:git

# $(call install_missing,PACKAGES,COMMAND:PACKAGE pairs)
define install_missing
	@missing=""; \
	for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	for c in $(2); do \
	  command -v $${c%%:*} >/dev/null 2>&1 || missing="$$missing $${c#*:}"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    (apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing) >/dev/null \
	      || { echo "apt-get install failed for:$$missing" >&2; exit 1; }; \
	  else \
	    echo "Missing Debian packages. Run:" >&2; \
	    echo "  sudo apt-get install -y$$missing" >&2; \
	    exit 1; \
	  fi; \
	fi
endef

# $(call npm_ci,FOLDER,WHAT): installs FOLDER's npm packages when they are missing or older than
# its package-lock.json (a pull that changed them), so that tests never run against stale ones.
define npm_ci
	@if [ -f $(1)/package-lock.json ] && { [ ! -f $(1)/node_modules/.package-lock.json ] || \
	     [ $(1)/package-lock.json -nt $(1)/node_modules/.package-lock.json ]; }; then \
	  echo "Installing $(2) (npm)"; \
	  (cd $(1) && npm ci --no-audit --no-fund --loglevel=error) || exit 1; \
	fi
endef

# $(call configure,FOLDER,CMAKE ARGUMENTS), a shell command: the generator is chosen once, when
# the folder is made, so that installing ninja later does not clash with an existing folder.
configure = if [ -f $(1)/CMakeCache.txt ]; then gen=""; \
  elif command -v ninja >/dev/null 2>&1; then gen="-G Ninja"; fi; \
  cmake -S . -B $(1) $$gen $(CMAKE_ARGS) $(2) >/dev/null
RELEASE_ARGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps deps-runtime programs build build-asan build-fuzz test test-asan test-fuzz test-release fuzz bench demo install package format lint clean

all: build

deps-runtime:
	$(call install_missing,$(RUNTIME_PACKAGES),$(RUNTIME_COMMANDS))

deps: deps-runtime
	$(call install_missing,$(TEST_PACKAGES),$(TEST_COMMANDS))
	$(call npm_ci,viewer,the viewer's test packages)
	$(call npm_ci,.,the JavaScript linter)

# The programs alone, in the folder of the full build: a new folder is made without tests; a
# folder that has them keeps them (`make build` switches them on, nothing switches them off).
programs: deps-runtime
	@[ -f $(BUILD)/release/CMakeCache.txt ] || \
	  { $(call configure,$(BUILD)/release,$(RELEASE_ARGS) -DBUILD_TESTING=OFF); }
	cmake --build $(BUILD)/release -j $(JOBS) --target programs

build: deps
	@$(call configure,$(BUILD)/release,$(RELEASE_ARGS) -DBUILD_TESTING=ON)
	cmake --build $(BUILD)/release -j $(JOBS)

build-asan: deps
	@$(call configure,$(BUILD)/asan,-DCMAKE_BUILD_TYPE=Debug -DGRIDARENA_SANITIZE=ON -DBUILD_TESTING=ON)
	cmake --build $(BUILD)/asan -j $(JOBS)

# The sanitizer build runs first, then the fuzz targets and the linters; the full suite of the
# release build runs last, so the output ends with its summary.
test-asan: build-asan
	cd $(BUILD)/asan && ctest --output-on-failure -j $(JOBS) -LE 'browser|strength'

test-release: build
	cd $(BUILD)/release && ctest --output-on-failure -j $(JOBS)

test: test-asan test-fuzz
	@$(MAKE) --no-print-directory lint
	@$(MAKE) --no-print-directory test-release

# The benchmarks (a few minutes): one table of figures against their goals, the same in
# $(BUILD)/bench.json.
bench: build
	python3 bench/run_bench.py --build $(BUILD)/release --json $(abspath $(BUILD))/bench.json

# The fuzz targets (fuzz/) in a clang build of their own. `make test` runs each for
# FUZZ_TEST_SECONDS; `make fuzz` for FUZZ_SECONDS, one after another; new inputs collect in
# $(BUILD)/fuzz/fuzz/corpus, findings in $(BUILD)/fuzz/fuzz (crash-*, leak-*, timeout-*).
FUZZ_TEST_SECONDS ?= 15
FUZZ_SECONDS      ?= 600
build-fuzz: deps
	@$(call configure,$(BUILD)/fuzz,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-19 \
	  -DGRIDARENA_FUZZ=ON -DBUILD_TESTING=OFF -DFUZZ_SECONDS=$(FUZZ_TEST_SECONDS))
	cmake --build $(BUILD)/fuzz -j $(JOBS)

test-fuzz: build-fuzz
	cd $(BUILD)/fuzz && ctest --output-on-failure -j $(JOBS) -L fuzz

fuzz: build-fuzz
	@$(call configure,$(BUILD)/fuzz,-DFUZZ_SECONDS=$(FUZZ_SECONDS))
	cd $(BUILD)/fuzz && ctest --output-on-failure -j 1 -L fuzz

# Plays the sample match of maps/demo.json: the Python zone keeper against the C++ hunter.
demo: programs
	@$(BUILD)/release/bin/gridarena run maps/demo.json \
	  --player "hunter:3=$(abspath $(BUILD))/release/bin/cpp_hunter" > $(BUILD)/demo.txt \
	  || { cat $(BUILD)/demo.txt; exit 1; }
	@cat $(BUILD)/demo.txt
	@out=$$(sed -n 's/^Output folder: //p' $(BUILD)/demo.txt); \
	echo "Replay:   $$out/replay.jsonl (bot logs and what each bot saw: $$out/bots/)"

# Installs the programs, sample bots, kits, maps and docs under PREFIX: bin/, libexec/gridarena/,
# share/gridarena/, include/, share/doc/gridarena/, and the Python kit where python3 looks.
install: programs
	cmake --install $(BUILD)/release --prefix $(PREFIX)

# The Debian package and the source tarball, in $(BUILD)/package.
package: programs
	$(call install_missing,$(PACKAGE_PACKAGES),)
	cd $(BUILD)/release && cpack -B $(abspath $(BUILD))/package >/dev/null \
	  && cpack -B $(abspath $(BUILD))/package --config CPackSourceConfig.cmake >/dev/null
	@rm -rf $(BUILD)/package/_CPack_Packages
	@ls -1 $(BUILD)/package/gridarena*

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

# Linters, each with the repository's own settings, all clean: clang-tidy 19 (.clang-tidy) over
# the C++ of the compile databases (the fuzz targets are only in the fuzz build's), flake8 with
# pyflakes' checks (.flake8) over the Python, ESLint's recommended rules (eslint.config.mjs,
# package.json) over the JavaScript. A C++ source that no build compiles, or that lies outside
# the folders clang-tidy is given, is an error: it would go unchecked.
TIDY_RELEASE := ^$(CURDIR)/(server|cli|kits|bench|docs)/
TIDY_FUZZ    := ^$(CURDIR)/fuzz/
TIDY = run-clang-tidy-19 -quiet -j $(JOBS) -warnings-as-errors='*' \
  -extra-arg=-Wno-unknown-warning-option -extra-arg=-Wno-deprecated-declarations
compiled_sources = sed -n 's/^ *"file": "\(.*\)",\{0,1\}$$/\1/p' $(1)/compile_commands.json

lint: build build-fuzz
	@{ $(call compiled_sources,$(BUILD)/release) | grep -E '$(TIDY_RELEASE)'; \
	   $(call compiled_sources,$(BUILD)/fuzz) | grep -E '$(TIDY_FUZZ)'; } > $(BUILD)/tidy-sources.txt
	@unchecked=$$(git ls-files '*.cpp' | sed 's|^|$(CURDIR)/|' | grep -v -x -F -f $(BUILD)/tidy-sources.txt); \
	  [ -z "$$unchecked" ] || { echo "C++ sources clang-tidy would not check:" $$unchecked >&2; exit 1; }
	@echo "clang-tidy: the C++ of $(BUILD)/release and $(BUILD)/fuzz"
	@{ $(TIDY) -p $(BUILD)/release '$(TIDY_RELEASE)' && $(TIDY) -p $(BUILD)/fuzz '$(TIDY_FUZZ)'; } > $(BUILD)/clang-tidy.txt 2>&1 \
	  || { grep -E -A4 '(warning|error):' $(BUILD)/clang-tidy.txt; \
	       echo "clang-tidy found problems; all of its output: $(BUILD)/clang-tidy.txt" >&2; exit 1; }
	@echo "cmake: no include is OPTIONAL (a missing file must stop the configure)"
	@! git grep -n -E 'include *\([^)]*OPTIONAL' -- '*.cmake' '*CMakeLists.txt'
	@echo "flake8: the Python"
	@git ls-files '*.py' | xargs flake8
	@echo "eslint: the JavaScript"
	@node_modules/.bin/eslint .

clean:
	rm -rf $(BUILD)
