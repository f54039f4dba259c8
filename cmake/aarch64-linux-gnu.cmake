# Cross-compiling thwack for 64-bit ARM Linux on Debian with g++-aarch64-linux-gnu and the
# arm64 libraries installed beside the machine's own (multiarch); scripts/install-deps
# --arm64 installs them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(THWACK_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${THWACK_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${THWACK_TRIPLET}-g++)

# pkg-config answers for the arm64 libraries only (/usr/lib/aarch64-linux-gnu/pkgconfig).
set(PKG_CONFIG_EXECUTABLE ${THWACK_TRIPLET}-pkg-config CACHE FILEPATH "pkg-config for arm64")

# Test executables run under user-mode emulation. Their libraries are the arm64 multiarch
# packages under /, where the program installed from the arm64 package finds them too: -L /
# keeps qemu from looking in a prefix of its own (/etc/qemu-binfmt) first.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
