// For the libraries that tests preload into portcheck in place of pthread_create: the C
// library's own pthread_create, found once.
#pragma once

#include <dlfcn.h>
#include <pthread.h>

#include <cstring>

// Internal to each library: two libraries preloaded together would otherwise share the one
// inline function's static, and the second would call itself.
namespace portcheck_preload {
namespace {

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

inline CreateFunction realCreate() {
    static const CreateFunction real = [] {
        CreateFunction function = nullptr;
        void* const symbol = ::dlsym(RTLD_NEXT, "pthread_create");
        std::memcpy(&function, &symbol, sizeof function);
        return function;
    }();
    return real;
}

}  // namespace
}  // namespace portcheck_preload
