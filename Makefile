# The two commands of the README. Both install what they need first.
.PHONY: setup run test asan tsan thread-safety tidy bench fuzz package clean

JOBS ?= 2

setup:
	./scripts/setup.sh

run: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	./scripts/run.sh

test: setup
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)
	ctest --preset debug -j $(JOBS)

asan: setup
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# The whole suite under ThreadSanitizer (clang; cmake/tsan.supp says what is silenced and why). The
# same build runs clang's -Wthread-safety analysis as an error, over the tests as well, so it covers
# everything `make thread-safety` checks.
tsan: setup
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

# clang's -Wthread-safety over the annotated mutexes (platform/threads/Mutex.h): compile only, no
# tests (`make tsan` does the same analysis in its build).
thread-safety: setup
	cmake --preset thread-safety
	cmake --build --preset thread-safety -j $(JOBS)

# clang-tidy with .clang-tidy over every source of the debug build.
tidy: setup
	cmake --preset debug
	./scripts/tidy.sh

bench: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	./scripts/bench.sh

# The fuzz targets live in the asan build (clang, ASan/UBSan, libFuzzer's coverage on every
# library), so after `make asan` this only runs them.
fuzz: setup
	cmake --preset asan
	cmake --build --preset fuzz -j $(JOBS)
	./scripts/fuzz.sh

# The Debian packages lodestar_<version>_amd64.deb and lodestar-demo_<version>_amd64.deb in
# build/release/packages, from the release build; then lintian over them.
package: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	cd build/release && cpack -B packages
	lintian --fail-on error build/release/packages/*.deb

clean:
	rm -rf build
