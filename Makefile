# kelpsift: `make` builds build/kelpsift, `make test` runs the whole suite twice (plain, then
# under AddressSanitizer and UndefinedBehaviorSanitizer) and its threaded tests once more under
# ThreadSanitizer, `make demo` shows an export,
# `make install` installs the program, its manual page and its bash completion (PREFIX,
# DESTDIR), `make package` builds a Debian package.
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
DESTDIR ?=
# The tree that install-built installs.
BUILD_DIR ?= build
# Building and testing: dpkg-dev gives the package its library dependencies, man-db and
# groff-base render the manual page in its test, postgresql is the server the -f sql scripts
# are loaded into, graphviz lays out the design report's relationship diagram, chromium is the
# browser its page is tested in, lintian checks the package.
DEBIAN_PACKAGES := cmake g++ make pkg-config libsqlite3-dev libgtest-dev sqlite3 dpkg-dev \
  man-db groff-base postgresql graphviz chromium lintian
# What an installed kelpsift needs to show its manual page and complete on the command line.
RUNTIME_PACKAGES := man-db bash-completion
# What the benchmark targets add: Google Benchmark (make bench); python3, GNU time for
# /usr/bin/time -v and the sqlite3 shell (make bench-compare, which also loads into the
# PostgreSQL server of DEBIAN_PACKAGES).
BENCH_PACKAGES := libbenchmark-dev python3 time sqlite3

.PHONY: all build test test-plain test-sanitize test-tsan demo deps runtime-deps install install-built \
  package bench-deps bench bench-compare fuzz fuzz-smoke fuzz-build format clean

all: build

# A target that cannot be written is refused while the Makefile is read, before anything is
# built: one line on standard error and status 1. make itself would add a line of its own and
# end with status 2 after a failed recipe; with -q (question mode) set here, it runs no recipe
# and ends with status 1, since the install targets are never up to date.
ifneq ($(filter install install-built,$(MAKECMDGOALS)),)
install_refusal := $(shell target='$(DESTDIR)$(PREFIX)'; folder=$$target; \
  while [ ! -e "$$folder" ] && [ ! -L "$$folder" ]; do folder=$$(dirname "$$folder"); done; \
  if [ ! -d "$$folder" ] || [ ! -w "$$folder" ]; then \
    echo "Error: cannot install into $$target: not a writable directory" >&2; echo refused; \
  fi)
ifeq ($(install_refusal),refused)
MAKEFLAGS += -q
endif
endif

# Installs the Debian packages of the list $(1) that are missing (as root), or names them and
# gives up with status $(2): 1 for what the build needs, 0 for what only helps the user.
define install_packages
	@missing=""; \
	for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	  else \
	    echo "Please install these Debian packages first:$$missing"; exit $(2); \
	  fi; \
	fi
endef

deps:
	$(call install_packages,$(DEBIAN_PACKAGES),1)

bench-deps: deps
	$(call install_packages,$(BENCH_PACKAGES),1)

runtime-deps:
	$(call install_packages,$(RUNTIME_PACKAGES),0)

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKELPSIFT_TESTS=OFF >/dev/null
	cmake --build build -j $(JOBS) --target kelpsift

# DESTDIR stages the files elsewhere (as a package build does); PREFIX is where they will live.
install: build runtime-deps
	@$(MAKE) install-built BUILD_DIR=build

# Installs an already built tree (BUILD_DIR) without building; the install test uses it on its
# own tree. An unwritable target gets one line and status 1.
install-built:
	@target="$(DESTDIR)$(PREFIX)"; \
	if ! mkdir -p "$$target" 2>/dev/null || [ ! -w "$$target" ]; then \
	  echo "Error: cannot install into $$target: not a writable directory" >&2; exit 1; \
	fi; \
	output=$$(DESTDIR="$(DESTDIR)" cmake --install "$(BUILD_DIR)" --prefix "$(PREFIX)" 2>&1); \
	status=$$?; \
	printf '%s\n' "$$output" | sed -n 's/^-- \(Installing\|Up-to-date\): /installed: /p'; \
	if [ $$status != 0 ]; then \
	  reason=$$(printf '%s\n' "$$output" | awk '/^CMake Error/ { grab = 1; next } \
	    grab && /^  / { sub(/^ +(file )?/, ""); text = text (text ? " " : "") $$0; next } \
	    grab { exit } END { print text }'); \
	  echo "Error: cannot install into $$target: $${reason:-cmake --install failed}" >&2; exit 1; \
	fi

# build/kelpsift_<version>_<arch>.deb
package: build
	cd build && cpack -G DEB

test: deps test-plain test-sanitize test-tsan fuzz-smoke

test-plain:
	cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build build-test -j $(JOBS)
	cd build-test && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKELPSIFT_SANITIZE=ON >/dev/null
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

# The threaded tests once more, built with ThreadSanitizer: a race fails them.
test-tsan:
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELPSIFT_TSAN=ON >/dev/null
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 $(TSAN_OPTIONS)" ctest --output-on-failure -j $(JOBS) -L threaded

demo: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKELPSIFT_TESTS=OFF >/dev/null
	cmake --build build -j $(JOBS) --target kelpsift kelpsift_demo_db
	./demo/run.sh

# Benchmarks (Google Benchmark, Debian package libbenchmark-dev): an optimised build, then every
# bench/bench_*.cpp program in turn.
bench: bench-deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKELPSIFT_TESTS=OFF >/dev/null
	cmake --build build-bench -j $(JOBS)
	@ls build-bench/bench_* >/dev/null 2>&1 || { echo "Google Benchmark not found: install libbenchmark-dev"; exit 1; }
	@for program in build-bench/bench_*; do echo "== $$program"; ./$$program || exit 1; done

# kelpsift against sqlite3, cat and itself on generated inputs (bench/compare.py): one table of
# median time ratios and peak memory. BENCH_ARGS="--runs 1 --scale 0.1" for a quick try,
# BENCH_ARGS="--results bench/RESULTS.md" to record the table.
bench-compare: bench-deps
	python3 bench/compare.py --jobs $(JOBS) $(BENCH_ARGS)

# The libFuzzer targets of the reader and of the export side (fuzz_export: whole runs into a
# sandbox folder), built with clang++ and its sanitizer and fuzzer runtimes, each run for
# FUZZ_SECONDS from builder-made seed corpora in build-fuzz/corpus/, which keep what each run
# finds; FUZZ_FLAGS passes further libFuzzer options (e.g. -jobs=4 -workers=4). A crashing input
# is saved under /tmp/kelpsift-fuzz/. fuzz-smoke, part of `make test`, runs each for 10 seconds
# from fresh seeds (so its time stays fixed); without clang it installs it as root and is skipped
# with a message otherwise.
FUZZ_PACKAGES := clang libclang-rt-dev libsqlite3-dev pkg-config
FUZZ_SECONDS ?= 60

# True when every package the fuzz targets need is installed.
fuzz_toolchain = for p in $(FUZZ_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || exit 1; \
	done

fuzz-build:
	@if ! ( $(fuzz_toolchain) ); then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing: $(FUZZ_PACKAGES)"; \
	    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $(FUZZ_PACKAGES); \
	  else \
	    echo "Please install these Debian packages first: $(FUZZ_PACKAGES)"; exit 1; \
	  fi; \
	fi
	cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build build-fuzz -j $(JOBS)

fuzz: fuzz-build
	./build-fuzz/make_fuzz_corpus build-fuzz/corpus
	./fuzz/run.sh build-fuzz build-fuzz/corpus $(FUZZ_SECONDS)

fuzz-smoke:
	@if ! ( $(fuzz_toolchain) ) && [ "$$(id -u)" != 0 ]; then \
	  echo "fuzz-smoke skipped: clang and its fuzzer runtime are not installed ($(FUZZ_PACKAGES))"; \
	else \
	  $(MAKE) fuzz-build && rm -rf build-fuzz/smoke-corpus && \
	  ./build-fuzz/make_fuzz_corpus build-fuzz/smoke-corpus && \
	  ./fuzz/run.sh build-fuzz build-fuzz/smoke-corpus 10; \
	fi

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-test build-asan build-tsan build-fuzz
