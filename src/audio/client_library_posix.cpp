/*
 * Thin wrappers over the dynamic loader, so that callers handle libraries as plain untyped
 * pointers.
 */
#include "audio/client_library_posix.hpp"

#include <dlfcn.h>

void* find_function(void* library, const char* name) {
    return dlsym(library, name);
}

void* open_library(const char* soname) {
    // RTLD_NOW makes a library with unresolved symbols fail here rather than at a later call.
    return dlopen(soname, RTLD_NOW | RTLD_LOCAL);
}

void close_library(void* library) {
    dlclose(library);
}
