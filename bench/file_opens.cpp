// The C library's open calls, wrapped: each is counted and passed on to the
// library's own. Defined in the program, they take the place of the library's
// for every caller, the C++ library's folder and file streams included.
#include "bench/file_opens.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

std::atomic<uint64_t> opens{0};

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Counts the call; the mode argument exists only when the flags create a file.
mode_t countedMode(int flags, va_list args) {
    opens.fetch_add(1, std::memory_order_relaxed);
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);

}  // namespace

namespace corvel::bench {
uint64_t fileOpens() { return opens.load(std::memory_order_relaxed); }
}  // namespace corvel::bench

extern "C" {

int open(const char* path, int flags, ...) {
    static const auto real = next<OpenFn>("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = countedMode(flags, args);
    va_end(args);
    return real(path, flags, mode);
}

// On a 64-bit system the large-file forms are the same calls.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int openat(int dir, const char* path, int flags, ...) {
    static const auto real = next<OpenAtFn>("openat");
    va_list args;
    va_start(args, flags);
    const mode_t mode = countedMode(flags, args);
    va_end(args);
    return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) __attribute__((alias("openat")));

FILE* fopen(const char* path, const char* mode) {
    static const auto real = next<FILE* (*)(const char*, const char*)>("fopen");
    opens.fetch_add(1, std::memory_order_relaxed);
    return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode) __attribute__((alias("fopen")));

DIR* opendir(const char* path) {
    static const auto real = next<DIR* (*)(const char*)>("opendir");
    opens.fetch_add(1, std::memory_order_relaxed);
    return real(path);
}

}  // extern "C"
