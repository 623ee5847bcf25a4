# kelpsift: `make` builds build/kelpsift, `make test` runs the whole suite twice (plain, then
# under AddressSanitizer and UndefinedBehaviorSanitizer), `make demo` shows an export.
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEBIAN_PACKAGES := cmake g++ make pkg-config libsqlite3-dev libgtest-dev sqlite3
# What the benchmark targets add: Google Benchmark (make bench); python3, GNU time for
# /usr/bin/time -v and the sqlite3 shell (make bench-compare).
BENCH_PACKAGES := libbenchmark-dev python3 time sqlite3

.PHONY: all build test test-plain test-sanitize demo deps bench-deps bench bench-compare fuzz \
	format clean

all: build

deps: PACKAGES := $(DEBIAN_PACKAGES)
bench-deps: PACKAGES := $(sort $(DEBIAN_PACKAGES) $(BENCH_PACKAGES))
deps bench-deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	  else \
	    echo "Please install these Debian packages first:$$missing"; exit 1; \
	  fi; \
	fi

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKELPSIFT_TESTS=OFF >/dev/null
	cmake --build build -j $(JOBS) --target kelpsift

test: deps test-plain test-sanitize

test-plain:
	cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build build-test -j $(JOBS)
	cd build-test && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKELPSIFT_SANITIZE=ON >/dev/null
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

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

# The reader's libFuzzer target (clang++), run for 60 seconds from builder-made seed files; a
# crashing input is saved under /tmp/kelpsift-fuzz/.
fuzz:
	cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build build-fuzz -j $(JOBS)
	mkdir -p /tmp/kelpsift-fuzz
	./build-fuzz/make_fuzz_corpus build-fuzz/corpus
	./build-fuzz/fuzz_reader -max_total_time=60 -artifact_prefix=/tmp/kelpsift-fuzz/ build-fuzz/corpus

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-test build-asan
