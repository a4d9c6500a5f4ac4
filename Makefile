# Arvolen: two commands for a newcomer.
#   make run    build, create the demo host if missing, start the program on it
#   make test   build with AddressSanitizer and UBSan, run every test
# Also: make warnings (every target with clang, warnings as errors),
# make bench (release build with the benchmarks, in build/bench),
# make fuzz (clang, libFuzzer), make soak (the whole-run table over many seeds),
# make install [PREFIX=/usr/local] [DESTDIR=...], make package (Debian .deb).

DEB_PACKAGES := g++ cmake ninja-build pkg-config libncurses-dev libgtest-dev libgmock-dev
BENCH_PACKAGES := libbenchmark-dev libsqlite3-dev
FUZZ_PACKAGES := clang libclang-rt-14-dev
PACKAGE_PACKAGES := dpkg-dev
JOBS ?= $(shell nproc)
DEMO_HOST := build/demo-host
FUZZ_SECONDS ?= 20
PREFIX ?= /usr/local

.PHONY: all run test soak warnings bench fuzz fuzz-build fuzz-replay fuzz-seeds deps fuzz-deps clean install package

all: build/release/arvolen

# Installs what is missing when run as root; otherwise names it and stops.
deps:
	@bash scripts/deps.sh $(DEB_PACKAGES)

bench-deps:
	@bash scripts/deps.sh $(BENCH_PACKAGES)

fuzz-deps:
	@bash scripts/deps.sh $(FUZZ_PACKAGES)

# The program and its tools; no tests, no benchmarks (those need packages
# of their own and live in build/asan and build/bench).
build/release/build.ninja: | deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DARVOLEN_TESTS=OFF -DARVOLEN_BENCH=OFF

build/release/arvolen: deps build/release/build.ninja FORCE
	cmake --build build/release -j $(JOBS)

# make run builds only the two programs it runs.
run-programs: deps build/release/build.ninja
	cmake --build build/release -j $(JOBS) --target arvolen arvolen-mkhost

# Made once, when it is missing: a demo host the program has changed is
# kept (a newer arvolen-mkhost does not make it again; remove it for that).
$(DEMO_HOST)/MAKEWILD.DAT: | build/release/arvolen-mkhost
	build/release/arvolen-mkhost $(DEMO_HOST)

build/release/arvolen-mkhost: run-programs

run: run-programs $(DEMO_HOST)/MAKEWILD.DAT
	cd $(DEMO_HOST) && WCHOME="$(abspath $(DEMO_HOST))/" ../release/arvolen $(ARGS)

test: deps
	cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DARVOLEN_SANITIZE=ON -DARVOLEN_WERROR=ON
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 600

# The whole-run table of host kinds and edits over many seeds, and the
# power cut at every operation with both answers after both kinds of cut
# (not in CI): SOAK_SEEDS seeds for each host kind and edit (make test runs
# two, and one answer after each cut).
SOAK_SEEDS ?= 20
soak: deps
	cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DARVOLEN_SANITIZE=ON -DARVOLEN_WERROR=ON
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ARVOLEN_SOAK_SEEDS=$(SOAK_SEEDS) ASAN_OPTIONS=detect_leaks=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 14400 -R 'HostKinds|PowerLost'

# Every target built with clang as well, warnings as errors: the code stays
# clean under both compilers CI has.
warnings: deps fuzz-deps
	CXX=clang++ CC=clang cmake -S . -B build/clang -G Ninja -DCMAKE_BUILD_TYPE=Debug -DARVOLEN_WERROR=ON
	cmake --build build/clang -j $(JOBS)

bench: deps bench-deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DARVOLEN_TESTS=OFF -DARVOLEN_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	@for b in build/bench/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

# Every fuzz target runs FUZZ_SECONDS on its seeds (fuzz/corpus/<target>),
# the inputs of faults found before (fuzz/regressions/<target>, replayed
# first) and what earlier runs found (build/fuzz/corpus/<target>), with its
# dictionary, a bound on memory and on the time of one input. A crash, leak
# or hang stops make; the input is left in build/fuzz/artifacts/.
# FUZZ_SEED=N repeats a run's mutations (0: a new seed each run).
FUZZ_SEED ?= 0
FUZZ_LIMITS := -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10
FUZZ_BUILD := $(CURDIR)/build/fuzz
# Faster runs: no allocation stacks kept (a crash input replayed with the
# defaults shows them) and a smaller quarantine for freed memory.
FUZZ_ASAN := ASAN_OPTIONS=malloc_context_size=0:quarantine_size_mb=32:detect_leaks=1

build/fuzz/build.ninja: | deps fuzz-deps
	CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DARVOLEN_TESTS=OFF -DARVOLEN_FUZZ=ON

fuzz-build: deps fuzz-deps build/fuzz/build.ninja FORCE
	cmake --build build/fuzz -j $(JOBS)

fuzz: fuzz-build
	@mkdir -p $(FUZZ_BUILD)/artifacts
	@for f in $(FUZZ_BUILD)/fuzz/fuzz_*; do [ -x "$$f" ] || continue; t=$$(basename $$f); \
		mkdir -p $(FUZZ_BUILD)/corpus/$$t; \
		seeds="$(CURDIR)/fuzz/corpus/$$t"; \
		[ -d "$(CURDIR)/fuzz/regressions/$$t" ] && seeds="$$seeds $(CURDIR)/fuzz/regressions/$$t"; \
		echo "== $$t: $(FUZZ_SECONDS) s"; \
		$(FUZZ_ASAN) "$$f" -max_total_time=$(FUZZ_SECONDS) -seed=$(FUZZ_SEED) $(FUZZ_LIMITS) -print_final_stats=1 \
			-dict=$(CURDIR)/fuzz/$${t#fuzz_}.dict -artifact_prefix=$(FUZZ_BUILD)/artifacts/$$t- \
			$(FUZZ_BUILD)/corpus/$$t $$seeds 2>$(FUZZ_BUILD)/$$t.log \
			|| { tail -n 60 $(FUZZ_BUILD)/$$t.log; exit 1; }; \
		grep -E '^#[0-9]+.*DONE|stat::number_of_executed_units|stat::average_exec_per_sec' $(FUZZ_BUILD)/$$t.log; \
	done

# Runs every seed and regression input once through its target.
fuzz-replay: fuzz-build
	@for f in $(FUZZ_BUILD)/fuzz/fuzz_*; do [ -x "$$f" ] || continue; t=$$(basename $$f); \
		for d in $(CURDIR)/fuzz/corpus/$$t $(CURDIR)/fuzz/regressions/$$t; do \
			[ -d "$$d" ] || continue; \
			"$$f" $(FUZZ_LIMITS) -runs=0 $$d >$(FUZZ_BUILD)/$$t-replay.log 2>&1 \
				|| { tail -n 60 $(FUZZ_BUILD)/$$t-replay.log; exit 1; }; \
		done; echo "$$t: replayed"; \
	done

# Writes the seed corpora again from the demo generator (the plan target's
# seeds are written by hand and stay).
FUZZ_GENERATED_SEEDS := fuzz_dia fuzz_filedb fuzz_hostfiles fuzz_keyed fuzz_keywords
fuzz-seeds: fuzz-build
	rm -rf $(addprefix fuzz/corpus/,$(FUZZ_GENERATED_SEEDS)) && $(FUZZ_BUILD)/fuzz/arvolen-fuzz-seeds $(CURDIR)/fuzz/corpus

install: build/release/arvolen
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"

# The .deb lands in build/release; dpkg-shlibdeps names its dependencies.
package: build/release/arvolen
	@bash scripts/deps.sh $(PACKAGE_PACKAGES)
	cd build/release && cpack -G DEB

clean:
	rm -rf build

FORCE:
