# Hushnet: make run | make test | make build | make bench [QUICK=1] | make install
.PHONY: all format bench build build-native build-windows build-sanitizers build-fuzz fuzz soak soak-windows mirror-windows run test test-native test-windows bootstrap bootstrap-native clean

JOBS ?= $(shell nproc)
PORT ?= 8080
FUZZ_SECONDS ?= 60
SOAK_SECONDS ?= 60
MIRROR_PASSES ?= 3

all: build

bootstrap:
	@tools/bootstrap.sh all

bootstrap-native:
	@tools/bootstrap.sh native

build-native: bootstrap-native
	@cmake --preset native >/dev/null
	@cmake --build build/native -j $(JOBS)

build-windows: bootstrap
	@cmake --preset windows >/dev/null
	@cmake --build build/windows -j $(JOBS)

build: build-native build-windows

# Sanitizer builds (clang): the native program and every test under
# ASan+UBSan; under TSan only the test programs whose concurrency suites
# are what runs there.
build-sanitizers: bootstrap
	@cmake --preset asan >/dev/null
	@cmake --build build/asan -j $(JOBS)
	@cmake --preset tsan >/dev/null
	@cmake --build build/tsan -j $(JOBS) --target engine_tests shell_tests linux_tests

# libFuzzer targets (clang, ASan+UBSan).
build-fuzz: bootstrap
	@cmake --preset fuzz >/dev/null
	@cmake --build build/fuzz -j $(JOBS) --target fuzz_all

# Every fuzz target for FUZZ_SECONDS (all at once); fails on any finding.
fuzz: build-fuzz
	@tools/run-fuzz build/fuzz $(FUZZ_SECONDS)

# The proxy under load for SOAK_SECONDS: 1,000+ connections, checksums,
# resources back to their idle baseline. Not part of make test.
soak: build-native
	@python3 tools/soak.py --bin build/native/hushnet --seconds $(SOAK_SECONDS)

# The Windows program under Wine for SOAK_SECONDS, the machine loaded on
# purpose by CPU burners: parallel downloads around and above the relay's
# chunk sizes, each compared byte for byte. Not part of make test (a short
# form is: tests/e2e/test_windows_load.py).
soak-windows: build-windows
	@tools/with-wine python3 tools/soak_windows.py --bin build/windows/hushnet.exe --seconds $(SOAK_SECONDS)

# A real site through the Windows program under Wine on a loaded machine:
# nginx serves the Python documentation (python3.11-doc), 16 curl clients
# fetch every file, MIRROR_PASSES times, each compared with the file on disk.
mirror-windows: build-windows
	@tools/with-wine python3 tools/mirror_windows.py --bin build/windows/hushnet.exe --passes $(MIRROR_PASSES) --load 27

run: build-native
	build/native/hushnet

test-native: build-native
	ctest --test-dir build/native --output-on-failure -j 4

test-windows: build-windows
	tools/with-wine ctest --test-dir build/windows --output-on-failure -j 4

test: bootstrap build build-sanitizers build-fuzz
	@tools/run-tests

clean:
	rm -rf build

# Sorts every block of #include lines (.clang-format), changing nothing else.
format:
	@tools/sort-includes

# Loopback benchmark against the direct limit (not part of make test).
bench:
	@QUICK=$(QUICK) bench/run.sh

# The Windows program packed for users: dist/hushnet-VERSION-win64.zip and
# the setup dist/hushnet-VERSION-setup.exe.
.PHONY: dist screenshots
dist: build-windows
	@tools/make-dist.sh build/windows

# PNGs of the tray tooltip, tray menu, status window and property sheet,
# of each property page and of the setup's choices page, into docs/ (Wine
# virtual desktop on a private Xvfb).
screenshots: build-windows
	@tools/bootstrap.sh screenshots
	@tools/make-screenshots.sh build/windows
	@tools/screenshot-pages.sh build/windows
	@tools/screenshot-setup.sh build/windows

# The Linux program, its manual page and its user service under PREFIX
# (default ~/.local; DESTDIR=... stages it for a package).
.PHONY: install
PREFIX ?= $(HOME)/.local
install: build-native
	@PREFIX="$(PREFIX)" DESTDIR="$(DESTDIR)" tools/install.sh build/native
