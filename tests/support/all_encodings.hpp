// Every sample encoding the mixer writes, for tests that check each of them.
#pragma once

#include "mixer/sample_encoding.hpp"

inline constexpr SampleEncoding ALL_ENCODINGS[] = {
    SampleEncoding::I8,  SampleEncoding::I16, SampleEncoding::I24, SampleEncoding::I32,
    SampleEncoding::I64, SampleEncoding::U8,  SampleEncoding::U16, SampleEncoding::U24,
    SampleEncoding::U32, SampleEncoding::U64, SampleEncoding::F32, SampleEncoding::F64};
