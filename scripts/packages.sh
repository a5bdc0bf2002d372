# The Debian packages zenfo needs, sourced by run.sh and test.sh.
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config qt6-base-dev libjpeg62-turbo-dev libicu-dev
  nlohmann-json3-dev libgl-dev libxcb1-dev libxcb-randr0-dev liblcms2-dev libssl-dev
  libfontconfig-dev)
RUN_PACKAGES=(chromium fonts-ipafont-gothic qt6-translations-l10n)
TEST_PACKAGES=(libgtest-dev xvfb xauth libjpeg-turbo-progs chromium fonts-ipafont-gothic
  qt6-translations-l10n openbox xdotool x11-utils x11-xserver-utils locales colord-data
  libgs-common)
# scripts/screenshot.sh: a virtual X display, a window manager, the window lister and the picture
# taker, the clicker and typist, and the browser that shows the album.
SCREENSHOT_PACKAGES=(xvfb openbox x11-utils xdotool imagemagick chromium fonts-ipafont-gothic
  locales)
# bench/fuzz.sh: clang and its libFuzzer and sanitizer runtimes; ICC profiles for tagged seeds.
FUZZ_PACKAGES=(clang libclang-rt-14-dev libgs-common)
# bench/bench.sh: the decoder's own tool, ImageMagick and GNU time to compare against.
BENCH_PACKAGES=(libjpeg-turbo-progs imagemagick time)
# scripts/icons.sh: draws the menu icon in every hicolor size (the large ones from SVG).
ICON_PACKAGES=(imagemagick librsvg2-bin)
# scripts/package-check.sh: builds the Debian package and checks it (Debian's build flags and
# shared-library dependencies, lintian, AppStream and desktop entry validators, manual pages).
PACKAGE_PACKAGES=(dpkg-dev file lintian appstream desktop-file-utils man-db groff-base
  libjpeg-turbo-progs)
