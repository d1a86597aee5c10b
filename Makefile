# The two commands of the README. Both set up a fresh Debian 12 machine first.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
SAN_FORMS_BUILD ?= build-sanitize-forms
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
ifeq ($(CI),true)
CMAKE_ARGS += -DKARTOTEKA_WERROR=ON
endif

.PHONY: all deps deps-run build run test test-format test-main test-sanitize test-sanitize-forms test-clazy clean

all: build

# Everything the tests need; deps-run only what it takes to build and run
# the program.
deps:
	@bash scripts/install-deps.sh test

deps-run:
	@bash scripts/install-deps.sh run

build: deps
	cmake -S . -B $(BUILD) -DBUILD_TESTING=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

# Only the program. A new build folder is configured without the tests, whose
# tools `make run` does not install; a folder `make test` set up keeps them.
run: deps-run
	cmake -S . -B $(BUILD) $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DBUILD_TESTING=OFF) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target kartoteka
	@bash scripts/run.sh $(BUILD)/bin/kartoteka

# Every test: the sources' format checked; the whole program built with g++;
# the register once more with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, together with a bounded fuzzing run; the windows
# with clang under AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer, running their offscreen tests; and Qt's checker clazy over
# the windows and the program.
test: test-format test-main test-sanitize test-sanitize-forms test-clazy

# The sources follow .clang-format; any line that differs fails the run.
test-format: deps
	git ls-files -z '*.cpp' '*.h' | xargs -0 -r clang-format --dry-run --Werror

test-main: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	CC=clang CXX=clang++ cmake -S . -B $(SAN_BUILD) -DKARTOTEKA_CORE_ONLY=ON \
	    -DKARTOTEKA_SANITIZE=ON -DKARTOTEKA_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_ARGS)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize-forms: deps
	CC=clang CXX=clang++ cmake -S . -B $(SAN_FORMS_BUILD) \
	    -DKARTOTEKA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_ARGS)
	cmake --build $(SAN_FORMS_BUILD) -j $(JOBS) --target forms_tests
	cd $(SAN_FORMS_BUILD) && ASAN_OPTIONS=detect_leaks=1 \
	    ctest -L 'forms|app' --output-on-failure -j $(JOBS)

# Levels 0 to 2 over the windows and the program, with their own headers;
# any finding fails. The core is plain C++ (its exception types must be
# copyable to be thrown), and the tests and benchmarks trade the checker's
# allocation hints for plain literals, so neither is checked here.
CLAZY_CHECKS ?= level0,level1,level2
test-clazy: build
	@out=$$(ls forms/*.cpp app/*.cpp | xargs -P $(JOBS) -n 1 clazy-standalone -p $(BUILD) \
	    -checks=$(CLAZY_CHECKS) -header-filter='$(CURDIR)/(forms|app)/' 2>&1); \
	if [ -n "$$out" ]; then printf '%s\n' "$$out"; echo "clazy: see the points above" >&2; exit 1; fi; \
	echo "clazy ($(CLAZY_CHECKS)): nothing found"

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(SAN_FORMS_BUILD)
