# kelpsift: `make` builds build/kelpsift, `make test` runs the whole suite twice (plain, then
# under AddressSanitizer and UndefinedBehaviorSanitizer), `make demo` shows an export.
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEBIAN_PACKAGES := cmake g++ make pkg-config libsqlite3-dev libgtest-dev sqlite3

.PHONY: all build test test-plain test-sanitize demo deps bench fuzz fuzz-smoke fuzz-build format clean

all: build

deps:
	@missing=""; \
	for p in $(DEBIAN_PACKAGES); do \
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

test: deps test-plain test-sanitize fuzz-smoke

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
bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKELPSIFT_TESTS=OFF >/dev/null
	cmake --build build-bench -j $(JOBS)
	@ls build-bench/bench_* >/dev/null 2>&1 || { echo "Google Benchmark not found: install libbenchmark-dev"; exit 1; }
	@for program in build-bench/bench_*; do echo "== $$program"; ./$$program || exit 1; done

# The reader's libFuzzer targets (clang++ with its sanitizer and fuzzer runtimes), each run for
# FUZZ_SECONDS from builder-made seed corpora in build-fuzz/corpus/, which keep what each run
# finds; FUZZ_FLAGS passes further libFuzzer options (e.g. -jobs=4 -workers=4). A crashing input
# is saved under /tmp/kelpsift-fuzz/. fuzz-smoke, part of `make test`, runs each for 10 seconds
# from fresh seeds (so its time stays fixed); without clang it installs it as root and is skipped
# with a message otherwise.
FUZZ_PACKAGES := clang libclang-rt-dev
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
	rm -rf build build-test build-asan build-fuzz
