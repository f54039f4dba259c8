// MP3 images for the decoding tests, made from the embedded clips' own bytes: the real
// clip, or a copy with one field of its layout changed.
#pragma once

#include <mpg123.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "sound/sound_bank.hpp"

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::span<const std::uint8_t> clip) {
    return {clip.begin(), clip.end()};
}

inline Bytes pad_clip(std::size_t key) {
    return bytes_of(PAD_CLIPS[key - 1]);
}

// Clip 7: a 45-byte ID3v2 tag, then the Info frame (MPEG-1 Layer III, 320 kbit/s, plain
// stereo: 32 bytes of side information) and 40 audio frames.
inline constexpr std::size_t CLIP7_INFO_FRAME = 45;
inline constexpr std::size_t INFO_TAG = 4 + 32;           // "Info" inside the frame
inline constexpr std::size_t FRAME_COUNT = INFO_TAG + 8;  // after "Info" and the flags
inline constexpr std::size_t EXTENSION = INFO_TAG + 120;  // all four optional fields present
inline constexpr std::size_t DELAY_PADDING = EXTENSION + 21;
inline constexpr std::size_t EXTENSION_CRC = EXTENSION + 34;
inline constexpr std::size_t VBRI_TAG = 4 + 32;

// CRC-16/ARC, bit by bit, written apart from the program's table-driven one.
inline std::uint16_t reference_crc16(const std::uint8_t* data, std::size_t size) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
        }
    }
    return crc;
}

struct InfoFrameEdit {
    Bytes bytes;
    std::size_t frame;

    std::uint8_t& at(std::size_t offset) { return bytes.at(frame + offset); }
    void put(std::size_t offset, std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            at(offset + i) = static_cast<std::uint8_t>(text[i]);
        }
    }
    void put_be32(std::size_t offset, std::uint32_t value) {
        for (std::size_t i = 0; i < 4; ++i) {
            at(offset + i) = static_cast<std::uint8_t>(value >> (24 - 8 * i));
        }
    }

    InfoFrameEdit& encoder(std::string_view four_letters) {
        put(EXTENSION, four_letters.substr(0, 4));
        return *this;
    }
    InfoFrameEdit& delay_and_padding(unsigned delay, unsigned padding) {
        at(DELAY_PADDING) = static_cast<std::uint8_t>(delay >> 4);
        at(DELAY_PADDING + 1) = static_cast<std::uint8_t>(((delay & 0xF) << 4) | (padding >> 8));
        at(DELAY_PADDING + 2) = static_cast<std::uint8_t>(padding & 0xFF);
        return *this;
    }
    InfoFrameEdit& frame_count(std::uint32_t count) {
        put_be32(FRAME_COUNT, count);
        return *this;
    }
    InfoFrameEdit& fix_crc() {
        const std::uint16_t crc = reference_crc16(&at(0), EXTENSION_CRC);
        at(EXTENSION_CRC) = static_cast<std::uint8_t>(crc >> 8);
        at(EXTENSION_CRC + 1) = static_cast<std::uint8_t>(crc & 0xFF);
        return *this;
    }
    InfoFrameEdit& break_crc() {
        at(EXTENSION_CRC + 1) ^= 0x5A;
        return *this;
    }
    // The same frame as a VBRI header frame: no Info tag, a VBRI tag with a frame count.
    InfoFrameEdit& as_vbri(std::uint32_t count) {
        put_be32(INFO_TAG, 0);
        put(VBRI_TAG, "VBRI");
        put_be32(VBRI_TAG + 14, count);
        return *this;
    }
};

inline InfoFrameEdit edit_clip7() {
    return {pad_clip(7), CLIP7_INFO_FRAME};
}

// Every sample the decoder library gives for the file on its own terms (no trimming),
// frame by frame, as 32-bit float. Independent of the program's own frame walk.
inline std::vector<float> untrimmed_decode(std::span<const std::uint8_t> file) {
    std::vector<float> samples;
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    mpg123_param(handle, MPG123_FLAGS, MPG123_QUIET | MPG123_FORCE_FLOAT, 0);
    mpg123_format_none(handle);
    const long* rates = nullptr;
    std::size_t count = 0;
    mpg123_rates(&rates, &count);
    for (std::size_t i = 0; i < count; ++i) {
        mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    }
    mpg123_open_feed(handle);
    mpg123_feed(handle, file.data(), file.size());
    for (;;) {
        const int next = mpg123_framebyframe_next(handle);
        if (next != MPG123_OK && next != MPG123_NEW_FORMAT) {
            break;
        }
        off_t number = 0;
        unsigned char* audio = nullptr;
        std::size_t bytes = 0;
        if (mpg123_framebyframe_decode(handle, &number, &audio, &bytes) == MPG123_OK) {
            const auto* first = reinterpret_cast<const float*>(audio);
            samples.insert(samples.end(), first, first + bytes / sizeof(float));
        }
    }
    mpg123_delete(handle);
    return samples;
}
