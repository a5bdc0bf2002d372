// The error guard of the test photos' libjpeg calls: a fatal library error jumps back to Guarded,
// and nothing between holds a destructor (the owners live in the callers' frames).
#pragma once

#include <csetjmp>
#include <cstdio>

// clang-format off
#include <jpeglib.h>
// clang-format on

namespace zenfo::test::detail {

struct ErrorJump {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

inline void JumpOnError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}
inline void Quiet(j_common_ptr, int) {}

// Fatal errors jump, warnings are dropped.
inline void InitErrors(ErrorJump& error) {
    jpeg_std_error(&error.pub);
    error.pub.error_exit = JumpOnError;
    error.pub.emit_message = Quiet;
}

// Runs body(context); false when the library reported a fatal error in it.
inline bool Guarded(ErrorJump& error, void (*body)(void*), void* context) {
    if (setjmp(error.jump) != 0) return false;
    body(context);
    return true;
}

}  // namespace zenfo::test::detail
