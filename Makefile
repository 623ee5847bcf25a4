# kelpsift: `make` builds build/kelpsift, `make test` runs the whole suite twice (plain, then
# under AddressSanitizer and UndefinedBehaviorSanitizer), `make demo` shows an export.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEBIAN_PACKAGES := cmake g++ make pkg-config libsqlite3-dev libgtest-dev sqlite3

.PHONY: all build test test-plain test-sanitize demo deps bench format clean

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

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-test build-asan
