# The two set-up commands: `make run` serves site/ on :8080, `make test`
# builds everything and runs every test. Both install missing Debian
# packages first (they need root and apt on a Debian 12 machine).
SHELL := /bin/bash
JOBS ?= $(shell nproc)

PACKAGES := cmake ninja-build g++ make pkg-config libboost1.81-dev libboost-context1.81-dev \
            libutf8proc-dev libgtest-dev libgmock-dev libbenchmark-dev media-types
TEST_PACKAGES := chromium nginx curl iproute2 openssl
# Building and checking the Debian package.
PACKAGE_PACKAGES := dpkg-dev lintian systemd man-db
# The fuzzers build with clang and link its libFuzzer runtime.
FUZZ_PACKAGES := clang libclang-rt-14-dev

# Not run under the sanitizers: the browser tests (slow, and the browser is
# not ours), the descriptor-exhaustion test, where the sanitizer runtime
# itself cannot get the descriptors its own checks need, and the lint of the
# API document, which does not depend on the build.
NOT_UNDER_SANITIZERS := Browser|RetriesAcceptWhenOutOfDescriptors|Docs.OpenApiLint

# `make pgo` builds build-pgo/, a release build optimised with the execution
# counts of a training run of the service (scripts/train_profile.sh), with
# Debian's hardening, installed under /usr: the build the package ships.
PROFILE_DIR := $(CURDIR)/build-train/profile

.PHONY: run test build build-asan pgo package check-package bootstrap bootstrap-test bootstrap-package clean bench fuzz

# --docs: node and npm where the commands are missing, and the API
# document's tooling pinned in docs/package-lock.json (for the reference
# page the build renders, and the document's checks).
bootstrap:
	@./scripts/bootstrap.sh --docs $(PACKAGES)

bootstrap-test:
	@./scripts/bootstrap.sh --docs $(PACKAGES) $(TEST_PACKAGES)

bootstrap-package:
	@./scripts/bootstrap.sh --docs $(PACKAGES) $(TEST_PACKAGES) $(PACKAGE_PACKAGES)

build: bootstrap
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS)

define configure_pgo
	JOBS=$(JOBS) ./scripts/train_profile.sh $(PROFILE_DIR)
	cmake -S . -B build-pgo -G Ninja -DCMAKE_BUILD_TYPE=Release -DBANDSTAND_PROFILE_USE=$(PROFILE_DIR) \
	  -DBANDSTAND_HARDEN=ON -DCMAKE_INSTALL_PREFIX=/usr
endef

pgo: bootstrap
	$(configure_pgo)
	cmake --build build-pgo -j $(JOBS)

# bandstand_<version>_<arch>.deb in build-pgo/, from the profile-guided
# build of the program alone (the tests and benchmarks are not packaged).
package: bootstrap-package
	$(configure_pgo)
	cmake --build build-pgo -j $(JOBS) --target bandstand bandstand-template package_files
	cd build-pgo && cpack

# lintian, the unit's verify and security rating, and the unpacked package
# serving its own site (scripts/check_package.sh).
check-package: package
	./scripts/check_package.sh build-pgo/bandstand_*.deb

build-asan: bootstrap
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBANDSTAND_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)

run: build
	cd site && exec ../build/bandstand

test: bootstrap-test build build-asan
	cd build && ctest --output-on-failure -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS) -E '$(NOT_UNDER_SANITIZERS)'

bench: build
	./bench/run.sh

fuzz:
	@./scripts/bootstrap.sh $(PACKAGES) $(FUZZ_PACKAGES)
	CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_FUZZERS=ON -DBANDSTAND_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS)

clean:
	rm -rf build build-asan build-fuzz build-train build-pgo
