# Top-level entry points: `make` builds, `make test` builds and runs the tests,
# `make play [FILE=x.wav] [WAIT=n]` plays a file on the emulated PC's speaker,
# `make sanitize` builds and tests everything with ASan and UBSan in build-asan,
# `make fuzz [FUZZ_SECONDS=n]` runs every fuzz target (built with clang in
# build-fuzz) for n seconds at once, `make bench` runs the benchmarks (a few
# minutes; not part of the tests).
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all test clean play sanitize fuzz bench

all: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: all
	$(BUILD)/onebit-bench

# Without WAIT, the wait that plays FILE at its own sample rate on this machine.
FILE ?= examples/hello.wav
play: all
	@set -e; w="$(WAIT)"; \
	if [ -z "$$w" ]; then \
	  line=$$($(BUILD)/onebit-calibrate "$(FILE)"); echo "$$line"; \
	  w=$${line#wait }; w=$${w%% *}; \
	fi; \
	echo "$(BUILD)/onebit $$w $(FILE)"; \
	$(BUILD)/onebit "$$w" "$(FILE)"

# Tests labelled "timing" measure what only full-speed code attains (sound
# quality at a rate set by a busy loop); the instrumented build skips them.
ASAN_BUILD ?= build-asan
sanitize:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DONEBIT_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -LE timing

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz:
	cmake -S fuzz -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# `make dos` builds build-dos/ONEBIT.EXE, the player for DOS (clang for a
# freestanding i386, GNU ld), installing the packages where they are missing.
DOS_BUILD ?= build-dos
.PHONY: dos
dos:
	@command -v clang++ >/dev/null && command -v ld >/dev/null && command -v dosbox >/dev/null \
	  || bash scripts/install-deps.sh
	bash src/platform/dos/build.sh $(DOS_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
