# Front door: `make demo` plays a match of sample bots, `make test` builds and runs every test.
# Both install missing Debian packages first (as root), or print the apt-get line to run.

BUILD     ?= build
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
WERROR    ?= OFF
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
CMAKE_ARGS = $(GENERATOR) -DGRIDARENA_WERROR=$(WERROR)

DEB_PACKAGES := g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
                nlohmann-json3-dev libcli11-dev libcpp-httplib-dev libfmt-dev zlib1g-dev \
                libpng-dev imagemagick
# Programs that may come from elsewhere than Debian (a newer Node.js brings its own npm, and
# Debian's npm package then cannot be installed): installed only when the command is missing.
DEB_COMMANDS := python3:python3 node:nodejs npm:npm chromium:chromium

.PHONY: all deps build build-asan test test-asan test-release demo format clean

all: build

deps:
	@missing=""; \
	for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	for c in $(DEB_COMMANDS); do \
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
	@if [ -f viewer/package.json ] && [ ! -d viewer/node_modules ]; then \
	  echo "Installing viewer test packages (npm)"; \
	  (cd viewer && npm ci --no-audit --no-fund --loglevel=error); \
	fi

build: deps
	cmake -S . -B $(BUILD)/release $(CMAKE_ARGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD)/release -j $(JOBS)

build-asan: deps
	cmake -S . -B $(BUILD)/asan $(CMAKE_ARGS) -DCMAKE_BUILD_TYPE=Debug -DGRIDARENA_SANITIZE=ON >/dev/null
	cmake --build $(BUILD)/asan -j $(JOBS)

# The sanitizer build runs first; the full suite of the release build runs last, so the
# output ends with its summary.
test-asan: build-asan
	cd $(BUILD)/asan && ctest --output-on-failure -j $(JOBS) -LE 'browser|strength'

test-release: build
	cd $(BUILD)/release && ctest --output-on-failure -j $(JOBS)

test: test-asan
	@$(MAKE) --no-print-directory test-release

# Plays the sample match of maps/demo.json: the Python zone keeper against the C++ hunter.
demo: build
	@$(BUILD)/release/bin/gridarena run maps/demo.json \
	  --player "hunter:3=$(abspath $(BUILD))/release/bin/cpp_hunter" > $(BUILD)/demo.txt \
	  || { cat $(BUILD)/demo.txt; exit 1; }
	@cat $(BUILD)/demo.txt
	@out=$$(sed -n 's/^Output folder: //p' $(BUILD)/demo.txt); \
	echo "Replay:   $$out/replay.jsonl (bot logs and what each bot saw: $$out/bots/)"; \
	echo "Watch it: $(BUILD)/release/bin/gridarena view $$out"

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
