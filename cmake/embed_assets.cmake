# Writes a C++ source that holds the nine clip files as byte arrays and defines PAD_CLIPS
# and MISS_CLIP over them. Runs at build time:
#   cmake -DASSET_DIR=<dir with 1.mp3 .. 8.mp3, miss.mp3> -DOUTPUT=<file.cpp> -P embed_assets.cmake
cmake_minimum_required(VERSION 3.22)

if(NOT ASSET_DIR OR NOT OUTPUT)
    message(FATAL_ERROR "embed_assets.cmake needs -DASSET_DIR=... and -DOUTPUT=...")
endif()

set(source "// Generated at build time from the files in assets/. Do not edit.\n")
string(APPEND source "#include \"sound/sound_bank.hpp\"\n\nnamespace {\n\n")

foreach(name 1 2 3 4 5 6 7 8 miss)
    set(path "${ASSET_DIR}/${name}.mp3")
    if(NOT EXISTS "${path}")
        message(FATAL_ERROR "missing clip ${path}")
    endif()
    file(READ "${path}" hex HEX)
    string(LENGTH "${hex}" digits)
    if(digits EQUAL 0)
        message(FATAL_ERROR "empty clip ${path}")
    endif()
    # Twenty bytes a line keeps the generated file readable in a diff or a debugger.
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x..,){20})" "\\1\n" bytes "${bytes}")
    string(TOUPPER "${name}" upper)
    string(APPEND source "const std::uint8_t CLIP_${upper}[] = {\n${bytes}\n};\n\n")
endforeach()

string(APPEND source "}  // namespace\n\n")
string(APPEND source "constinit const std::array<std::span<const std::uint8_t>, PAD_CLIP_COUNT> "
                     "PAD_CLIPS = {\n")
foreach(name 1 2 3 4 5 6 7 8)
    string(APPEND source "    std::span<const std::uint8_t>(CLIP_${name}),\n")
endforeach()
string(APPEND source "};\n\n")
string(APPEND source "constinit const std::span<const std::uint8_t> MISS_CLIP(CLIP_MISS);\n")

# Rewriting an unchanged file would only force a recompile.
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" previous)
    if(previous STREQUAL source)
        return()
    endif()
endif()
file(WRITE "${OUTPUT}" "${source}")
