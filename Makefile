# Top-level entry points: `make` builds, `make test` builds and runs the tests,
# `make play [FILE=x.wav] [WAIT=n]` plays a file on the emulated PC's speaker.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all test clean play

all: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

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

clean:
	rm -rf $(BUILD)
