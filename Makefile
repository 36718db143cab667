# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# Top-level entry points: `make` builds everything, `make test` builds and
# runs the tests, `make test-fresh` the project on a fresh Debian root (as
# root), `make play [FILE=x.wav] [WAIT=n]` builds the user's programs only
# (onebit, onebit-calibrate, onebit-vcd) and plays a file on the emulated
# PC's speaker, `make install` / `make uninstall` [PREFIX=/usr/local]
# [DESTDIR=], `make package` builds the Debian package
# build/onebit_VERSION_ARCH.deb, `make sanitize` builds and tests everything
# with ASan and UBSan in build-asan, `make fuzz [FUZZ_SECONDS=n]` runs every
# fuzz target (built with clang in build-fuzz) for n seconds at once, `make
# fuzz-coverage` reports how much of the code under test their corpora
# reach, `make bench` runs the benchmarks (a few minutes; not part of the
# tests), `make dos` builds the DOS programs in build-dos, `make clean`
# removes every one of those build folders, `make install-deps` installs
# every package that any goal needs. The goals that play, or build the
# tests, the sanitized, fuzz or benchmark builds, first install the Debian
# packages of their groups that are missing (scripts/install-deps.sh
# GROUP...; with every one installed it asks dpkg-query only), so that `make
# play` installs only what playing needs; the others (install, uninstall,
# package, figures, dos, clean) use what is installed and never call a
# package manager. JOBS is the number of parallel build jobs.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all install-deps test clean play sanitize fuzz bench install uninstall package

# $(call build,GROUPS,TARGETS,LEFT_OUT): the missing packages of GROUPS
# installed (none asked for when GROUPS is empty), the configure, then the
# build of TARGETS (every one when empty). BUILD is configured where it has
# no build.ninja yet, and again where its last configure left out any of
# LEFT_OUT (`tests`, `bench`) for want of their packages, which the first
# step has just installed.
define build
	$(if $(strip $(1)),@bash scripts/install-deps.sh $(1))
	@if [ ! -f $(BUILD)/build.ninja ] $(foreach part,$(3),|| grep -q '^ONEBIT_LEFT_OUT:INTERNAL=.*$(part)' $(BUILD)/CMakeCache.txt); then \
	  echo "cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release"; \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release; \
	fi
	cmake --build $(BUILD) -j $(JOBS)$(if $(2), --target $(2))
endef

all:
	$(call build,play test,,tests bench)

# Every package of the list: every group's, whatever the goal.
install-deps:
	@bash scripts/install-deps.sh

# Every test but the fresh machine's, each named as it ends, then the tests
# skipped, each with its reason (from CTest's JUnit file).
TEST_RUN = ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS) -LE '^fresh$$'
test: all
	@status=0; \
	echo "$(TEST_RUN)"; \
	$(TEST_RUN) --output-junit "$(abspath $(BUILD))/test-results.xml" || status=$$?; \
	python3 scripts/skipped-tests.py "$(abspath $(BUILD))/test-results.xml" || true; \
	exit $$status

# The project on a fresh Debian root made with debootstrap (as root, with
# the Debian mirror reachable; skipped otherwise): make play, make (every
# package installed, everything built), the tests that run each tool, and
# make package in a chroot, each step's time printed as it ends. Minutes,
# and about 600 MB in $(BUILD)/fresh-machine, which later runs reuse.
.PHONY: test-fresh
test-fresh: all
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -V -L '^fresh$$'

bench:
	$(call build,play bench,onebit-bench,bench)
	$(BUILD)/onebit-bench

# Without WAIT, the wait that plays FILE at its own sample rate on this
# machine, from the lines onebit-calibrate --make-play writes for this goal
# (see its manual page). Where it refuses FILE, its lines are the goal's
# last: why, and where sox converts it (a rate too fast, a form the player
# refuses) the sox command, then the goal that plays the converted file.
FILE ?= examples/hello.wav
play:
	$(call build,play,onebit onebit-calibrate onebit-vcd)
	@set -e; w="$(WAIT)"; \
	if [ -z "$(FILE)" ]; then \
	  echo "make play: FILE is empty: FILE names the WAV file to play (make play FILE=song.wav; without FILE, examples/hello.wav)" >&2; \
	  exit 1; \
	fi; \
	if [ -z "$$w" ]; then \
	  said=$$(mktemp); trap 'rm -f "$$said"' EXIT; \
	  if ! facts=$$($(BUILD)/onebit-calibrate --make-play "$(FILE)" 2>"$$said"); then \
	    echo "$$(cat "$$said")" >&2; \
	    output=$$(printf '%s\n' "$$facts" | sed -n 's/^output //p'); \
	    if [ -n "$$output" ]; then echo "then: make play FILE=$$output" >&2; fi; \
	    exit 1; \
	  fi; \
	  echo "$$(cat "$$said")"; w=$$(printf '%s\n' "$$facts" | sed -n 's/^wait //p'); \
	fi; \
	file="$(FILE)"; \
	case "$$file" in \
	  *[!A-Za-z0-9._/+,:@%=-]*) shown="'$$(printf '%s' "$$file" | sed "s/'/'\\\\''/g")'";; \
	  *) shown="$$file";; \
	esac; \
	echo "$(BUILD)/onebit $$w $$shown"; \
	$(BUILD)/onebit "$$w" "$$file"

# `make figures` draws the README's pictures (docs/*.png) from runs made
# here: FIGURES_DIR, FIGURES_INPUT and FIGURES_TONE_SECONDS change where they
# go, the spoken phrase and the test tone's length. Debian's own Python 3,
# which has python3-matplotlib and python3-numpy (`scripts/install-deps.sh
# play figures` installs them and the build's packages).
.PHONY: figures
PYTHON ?= /usr/bin/python3
FIGURES_DIR ?= docs
FIGURES_INPUT ?= examples/hello.wav
FIGURES_TONE_SECONDS ?= 2.5
figures:
	$(call build,,onebit onebit-calibrate onebit-vcd)
	$(PYTHON) scripts/figures.py --build $(BUILD) --out $(FIGURES_DIR) \
	  --input $(FIGURES_INPUT) --tone-seconds $(FIGURES_TONE_SECONDS)

# The instrumented build leaves out what it could only repeat: the tests
# labelled "dos" and "dos_qemu" run ONEBIT.EXE, which no sanitizer
# instruments, or test the DOS runtime's pure parts, which the plain build
# tests (the sanitized builds do not even configure them, nor build the DOS
# programs); those labelled "setup" check scripts, pages, the licence and
# what is installed, and "figures" draws pictures from plays that other tests
# make, none of it code that the sanitizers add checks to. Those labelled
# "pulse" play live through a sound server and are measured against the
# host's clock: they run after the rest, one at a time, so that no other
# test shares the machine with them.
# SANITIZE_PASSES chooses the passes run after the build: "parallel" (the
# rest, side by side), "realtime" (the pulse tests), or both (the default);
# CI runs the realtime pass once the fuzzers that run beside the parallel
# one have ended.
ASAN_BUILD ?= build-asan
SANITIZE_PASSES ?= parallel realtime
sanitize:
	@bash scripts/install-deps.sh play test
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DONEBIT_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(if $(filter parallel,$(SANITIZE_PASSES)),ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -LE '^(pulse|dos|dos_qemu|setup|figures)$$')
	$(if $(filter realtime,$(SANITIZE_PASSES)),ctest --test-dir $(ASAN_BUILD) --output-on-failure --no-tests=error -L '^pulse$$')

# `make tsan` builds the player and the tests of the speaker's threads (label
# "threads": its ring between two threads at full speed, its sinks end to
# end) with ThreadSanitizer in build-tsan, and runs them and the signal tests
# that stop a play into a recording. (The other signal tests wait in a
# blocking open or read, where ThreadSanitizer holds a signal back until the
# call returns.)
TSAN_BUILD ?= build-tsan
.PHONY: tsan
tsan:
	@bash scripts/install-deps.sh play test
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DONEBIT_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target threads_tests
	ctest --test-dir $(TSAN_BUILD) --output-on-failure --no-tests=error -j $(JOBS) -L threads
	ctest --test-dir $(TSAN_BUILD) --output-on-failure --no-tests=error -j $(JOBS) -R 'Signals.*/Playing'

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz:
	@bash scripts/install-deps.sh fuzz
	cmake -S fuzz -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# `make fuzz-coverage` reports how much of the code under test the corpora
# that `make fuzz` grew in FUZZ_BUILD reach (built for it in
# FUZZ_BUILD-coverage).
.PHONY: fuzz-coverage
fuzz-coverage:
	@bash scripts/install-deps.sh fuzz
	bash fuzz/coverage.sh $(FUZZ_BUILD) $(FUZZ_BUILD)-coverage

# What install puts under DESTDIR/PREFIX is listed from an install into a
# scratch directory, so uninstall removes exactly that, whatever was
# installed before; then the program's own directories, once empty.
install:
	$(call build,,programs)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	$(call build,,programs)
	@set -e; stage=$$(mktemp -d); trap 'rm -rf "$$stage"' EXIT; \
	DESTDIR="$$stage" cmake --install $(BUILD) --prefix "$(PREFIX)" >/dev/null; \
	(cd "$$stage" && find . ! -type d) | while read -r f; do \
	  f="$(DESTDIR)$${f#.}"; if [ -e "$$f" ] || [ -L "$$f" ]; then echo "Removing $$f"; rm -f "$$f"; fi; \
	done; \
	for d in share/onebit share/doc/onebit; do \
	  rmdir --ignore-fail-on-non-empty "$(DESTDIR)$(PREFIX)/$$d" 2>/dev/null || true; \
	done

# CPack reads the programs' libraries with `file` (`scripts/install-deps.sh
# play package`).
package:
	$(call build,,programs)
	cd $(BUILD) && cpack -G DEB

# `make dos` builds build-dos/ONEBIT.EXE, the player for DOS, and
# build-dos/ONECAL.EXE, its wait finder (clang for a freestanding i386, GNU
# ld: the DOS machine's own project and toolchain), with the packages
# installed (`make install-deps` or `scripts/install-deps.sh dos`).
DOS_BUILD ?= build-dos
.PHONY: dos
dos:
	cmake -S src/platform/dos -B $(DOS_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/dos_i386.cmake
	cmake --build $(DOS_BUILD) -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(FUZZ_BUILD)-coverage $(DOS_BUILD) $(TSAN_BUILD)
