# The project's commands. Every target first runs the bootstrap for what it
# needs (scripts/bootstrap run|test|fuzz|ci), which installs missing Debian
# packages and otherwise does nothing.
PYTHON ?= /usr/bin/python3
BUILD  ?= build

# Parallel jobs: JOBS=N, else make's own -jN, else CMAKE_BUILD_PARALLEL_LEVEL
# from the environment; with none of them the build takes Ninja's default
# (every core) and ctest as many jobs as there are cores. Evaluated when a
# recipe runs, when MAKEFLAGS holds -jN.
MAKE_JOBS = $(patsubst -j%,%,$(filter -j%,$(MAKEFLAGS)))
PARALLEL  = $(or $(JOBS),$(MAKE_JOBS),$(CMAKE_BUILD_PARALLEL_LEVEL))
BUILD_JOBS = $(if $(PARALLEL),-j $(PARALLEL))
TEST_JOBS  = -j $(or $(PARALLEL),$(CTEST_PARALLEL_LEVEL),$(shell nproc))

.PHONY: all bootstrap configure build runtime test run install bench fuzz clean
# make's -jN is for the build and the tests, not for these steps, which come one after another (and two
# configures of one build directory must not run at once).
.NOTPARALLEL:

all: build

# The packages of a task (scripts/bootstrap): bootstrap-run, bootstrap-test, bootstrap-fuzz, bootstrap-ci.
PROFILES := run test fuzz ci
.PHONY: $(addprefix bootstrap-,$(PROFILES)) configure-run configure-test
$(addprefix bootstrap-,$(PROFILES)):
	@bash scripts/bootstrap $(patsubst bootstrap-%,%,$@)

bootstrap: bootstrap-test

CONFIGURE = @cmake -S . -B $(BUILD) -G Ninja -DPython3_EXECUTABLE=$(PYTHON) $(CMAKE_ARGS) >/dev/null
configure-run: bootstrap-run
	$(CONFIGURE)
configure-test: bootstrap-test
	$(CONFIGURE)

configure: configure-test

# Everything, the tests included.
build: configure-test
	@cmake --build $(BUILD) $(BUILD_JOBS)

# Only what a run needs: the libraries, the Python modules and the package
# (and build/bin/kora-seed, written when the build is configured).
runtime: configure-run
	@cmake --build $(BUILD) $(BUILD_JOBS) --target kora_runtime

test: build
	@ctest --test-dir $(BUILD) --output-on-failure $(TEST_JOBS)

# The pipeline on the bundled sample run, with a plot of its seeds.
RUN_INPUT  ?= data/sample_run.jsonl.gz
RUN_OUTPUT ?= out/sample_run.seeded.jsonl.gz
RUN_PLOT   ?= out/sample_run.seeds.png

run: runtime
	@mkdir -p $(dir $(RUN_OUTPUT)) $(dir $(RUN_PLOT))
	@$(BUILD)/bin/kora-seed $(RUN_INPUT) -o $(RUN_OUTPUT) --plot $(RUN_PLOT)
	@echo "seeded spills: $(RUN_OUTPUT)"
	@echo "plot of the seeds: $(RUN_PLOT)"

# The install: make install PREFIX=P (default: the build's CMAKE_INSTALL_PREFIX).
install: runtime
	@cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

# Speed and memory figures of the pipeline (printed, never asserted): make bench
# BENCH_ARGS="--only gzip --quick" runs a part (bench/run_benchmarks.py --help).
bench: configure-run
	@cmake --build $(BUILD) $(BUILD_JOBS) --target kora_runtime jsoncpp_floor native_floor simdjson_floor seeding_bench
	@PYTHONPATH=$(BUILD)/python $(PYTHON) bench/run_benchmarks.py --build $(BUILD) $(BENCH_ARGS)

# The fuzz targets (tests/fuzz) in a clang build of their own, each run for
# FUZZ_SECONDS: make fuzz FUZZ_SECONDS=600.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
CLANGXX      ?= clang++-14

fuzz: bootstrap-fuzz
	@cmake -S tests/fuzz -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=$(CLANGXX) \
	  -DPython3_EXECUTABLE=$(PYTHON) >/dev/null
	@cmake --build $(FUZZ_BUILD) $(BUILD_JOBS)
	@tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)
