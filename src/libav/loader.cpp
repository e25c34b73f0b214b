// FFmpeg's libraries, loaded when the program first calls one of their functions.
//
// libavformat, libavcodec and libavfilter bring about 150 shared libraries with them (codecs,
// protocols, filters); loading and linking them took 35-40 ms of every start, also of the many
// commands that never decode anything (mux, verify, clipinfo, play of a disc's own streams). Here
// each function of functions.inc is a stub in the program: a jump through a pointer that first
// leads to a resolver, which loads the function's library with dlopen, looks the function up,
// puts its address in the pointer and continues into it with the caller's arguments untouched.
// Later calls take the jump straight into the library.
//
// x86-64 only (the stubs are written in its assembly); elsewhere the build links the libraries
// as usual and this file is not compiled.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

extern "C" {
#include <libavcodec/version.h>
#include <libavfilter/version.h>
#include <libavformat/version.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
#include <libswscale/version.h>
}

namespace vx {

struct SLazyLibrary {
    const char* soname;
    void* handle;
    std::once_flag loaded;
};

// What the assembly keeps for each function: where its calls jump (first the resolver's entry
// for it), its name and its library.
struct SLazyFunction {
    void* target;
    const char* name;
    SLazyLibrary* library;
};

}  // namespace vx

namespace {

using vx::SLazyFunction;
using vx::SLazyLibrary;

#define VX_SONAME(name, major) "lib" #name ".so." AV_STRINGIFY(major)

[[noreturn]] void CannotLoad(const char* what, const char* error) {
    std::fprintf(stderr, "vexilla: %s: %s\n", what, error ? error : "not found");
    std::abort();
}

}  // namespace

// One per library: the names the assembly below refers to.
extern "C" {
__attribute__((visibility("hidden")))
SLazyLibrary vx_libav_avformat{VX_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR), nullptr, {}};
__attribute__((visibility("hidden")))
SLazyLibrary vx_libav_avcodec{VX_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR), nullptr, {}};
__attribute__((visibility("hidden")))
SLazyLibrary vx_libav_avutil{VX_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR), nullptr, {}};
__attribute__((visibility("hidden")))
SLazyLibrary vx_libav_avfilter{VX_SONAME(avfilter, LIBAVFILTER_VERSION_MAJOR), nullptr, {}};
__attribute__((visibility("hidden")))
SLazyLibrary vx_libav_swscale{VX_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR), nullptr, {}};
__attribute__((visibility("hidden")))
SLazyLibrary vx_libav_swresample{VX_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR), nullptr, {}};

// Called from the stubs' common entry with the function's record; returns its address. A
// library or function that cannot be found is a broken installation, as a missing library was
// for the dynamic loader at the start: the program stops with dlopen's or dlsym's reason.
__attribute__((visibility("hidden"))) void* vx_libav_resolve(SLazyFunction* function) {
    SLazyLibrary& library = *function->library;
    std::call_once(library.loaded, [&library] {
        library.handle = dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
        if (library.handle == nullptr)
            CannotLoad(library.soname, dlerror());
    });
    void* address = dlsym(library.handle, function->name);
    if (address == nullptr)
        CannotLoad(function->name, dlerror());
    __atomic_store_n(&function->target, address, __ATOMIC_RELEASE);
    return address;
}
}

// Each function: the stub named as the function (hidden: it serves this program only), the
// resolver's entry for it (the record's address in r11, a register no argument uses) and its
// record.
// clang-format off
#define VX_LIBAV_FUNCTION(library, function)                   \
    ".pushsection .text\n"                                     \
    ".globl " #function "\n"                                   \
    ".hidden " #function "\n"                                  \
    ".type " #function ", @function\n"                         \
    #function ":\n"                                            \
    "    jmp *vx_libav_record_" #function "(%rip)\n"           \
    ".size " #function ", .-" #function "\n"                   \
    "vx_libav_first_" #function ":\n"                          \
    "    leaq vx_libav_record_" #function "(%rip), %r11\n"     \
    "    jmp vx_libav_first_call\n"                            \
    ".popsection\n"                                            \
    ".pushsection .data.rel.local.vx_libav,\"aw\"\n"           \
    ".balign 8\n"                                              \
    "vx_libav_record_" #function ":\n"                         \
    "    .quad vx_libav_first_" #function "\n"                 \
    "    .quad vx_libav_name_" #function "\n"                  \
    "    .quad vx_libav_" #library "\n"                        \
    ".popsection\n"                                            \
    ".pushsection .rodata.vx_libav_names,\"a\"\n"              \
    "vx_libav_name_" #function ": .asciz \"" #function "\"\n"  \
    ".popsection\n"
// clang-format on

// The common entry keeps every register that may carry an argument (rdi, rsi, rdx, rcx, r8, r9,
// xmm0-7, and rax, the vector-register count of a variadic call), asks the resolver, restores
// them and jumps on, so that the function sees the call as its caller made it (return address
// and stack arguments where they were). The stack stays 16-byte aligned at the resolver's call.
__asm__(
    ".pushsection .text\n"
    "vx_libav_first_call:\n"
    "    pushq %rbp\n"
    "    movq %rsp, %rbp\n"
    "    pushq %rdi\n"
    "    pushq %rsi\n"
    "    pushq %rdx\n"
    "    pushq %rcx\n"
    "    pushq %r8\n"
    "    pushq %r9\n"
    "    pushq %rax\n"
    "    subq $136, %rsp\n"
    "    movdqu %xmm0, 0(%rsp)\n"
    "    movdqu %xmm1, 16(%rsp)\n"
    "    movdqu %xmm2, 32(%rsp)\n"
    "    movdqu %xmm3, 48(%rsp)\n"
    "    movdqu %xmm4, 64(%rsp)\n"
    "    movdqu %xmm5, 80(%rsp)\n"
    "    movdqu %xmm6, 96(%rsp)\n"
    "    movdqu %xmm7, 112(%rsp)\n"
    "    movq %r11, %rdi\n"
    "    call vx_libav_resolve\n"
    "    movq %rax, %r11\n"
    "    movdqu 0(%rsp), %xmm0\n"
    "    movdqu 16(%rsp), %xmm1\n"
    "    movdqu 32(%rsp), %xmm2\n"
    "    movdqu 48(%rsp), %xmm3\n"
    "    movdqu 64(%rsp), %xmm4\n"
    "    movdqu 80(%rsp), %xmm5\n"
    "    movdqu 96(%rsp), %xmm6\n"
    "    movdqu 112(%rsp), %xmm7\n"
    "    addq $136, %rsp\n"
    "    popq %rax\n"
    "    popq %r9\n"
    "    popq %r8\n"
    "    popq %rcx\n"
    "    popq %rdx\n"
    "    popq %rsi\n"
    "    popq %rdi\n"
    "    popq %rbp\n"
    "    jmp *%r11\n"
    ".popsection\n"
#include "libav/functions.inc"
);
