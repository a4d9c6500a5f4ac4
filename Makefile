# Arvolen: two commands for a newcomer.
#   make run    build, create the demo host if missing, start the program on it
#   make test   build with AddressSanitizer and UBSan, run every test
# Also: make bench (release build, benchmarks), make fuzz (clang, libFuzzer),
# make install [PREFIX=/usr/local] [DESTDIR=...], make package (Debian .deb).

DEB_PACKAGES := g++ cmake ninja-build pkg-config libncurses-dev libgtest-dev libgmock-dev \
                libbenchmark-dev libsqlite3-dev
FUZZ_PACKAGES := clang libclang-rt-14-dev
PACKAGE_PACKAGES := dpkg-dev
JOBS ?= $(shell nproc)
DEMO_HOST := build/demo-host
FUZZ_SECONDS ?= 20
PREFIX ?= /usr/local

.PHONY: all run test bench fuzz deps fuzz-deps clean install package

all: build/release/arvolen

# Installs what is missing when run as root; otherwise names it and stops.
deps:
	@bash scripts/deps.sh $(DEB_PACKAGES)

fuzz-deps:
	@bash scripts/deps.sh $(FUZZ_PACKAGES)

build/release/build.ninja: | deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DARVOLEN_TESTS=OFF -DARVOLEN_BENCH=ON

build/release/arvolen: deps build/release/build.ninja FORCE
	cmake --build build/release -j $(JOBS)

$(DEMO_HOST)/MAKEWILD.DAT: build/release/arvolen
	build/release/arvolen-mkhost $(DEMO_HOST)

run: build/release/arvolen $(DEMO_HOST)/MAKEWILD.DAT
	cd $(DEMO_HOST) && WCHOME="$(abspath $(DEMO_HOST))/" ../release/arvolen $(ARGS)

test: deps
	cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DARVOLEN_SANITIZE=ON
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build/release/arvolen
	@for b in build/release/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

fuzz: deps fuzz-deps
	CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DARVOLEN_TESTS=OFF -DARVOLEN_FUZZ=ON
	cmake --build build/fuzz -j $(JOBS)
	@for f in build/fuzz/fuzz/fuzz_*; do [ -x "$$f" ] || continue; \
		mkdir -p build/fuzz/corpus/$$(basename $$f); \
		"$$f" -max_total_time=$(FUZZ_SECONDS) build/fuzz/corpus/$$(basename $$f) || exit 1; done

install: build/release/arvolen
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"

# The .deb lands in build/release; dpkg-shlibdeps names its dependencies.
package: build/release/arvolen
	@bash scripts/deps.sh $(PACKAGE_PACKAGES)
	cd build/release && cpack -G DEB

clean:
	rm -rf build

FORCE:
