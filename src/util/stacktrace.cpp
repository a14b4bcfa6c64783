#include "util/stacktrace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <typeinfo>

namespace {

constexpr int kMaxFrames = 48;
thread_local void* t_frames[kMaxFrames];
thread_local int t_frame_count = 0;

std::string demangle(const char* name) {
    int status = 0;
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = (status == 0 && d) ? d : name;
    std::free(d);
    return out;
}

// Outermost call first and the innermost last, so the end of the text shows where the
// failure was raised (the error page keeps the end of long traces).
std::string symbolize(void* const* frames, int n) {
    std::string out;
    for (int i = n - 1; i >= 0; --i) {
        Dl_info info{};
        out += "  at ";
        if (dladdr(frames[i], &info) && info.dli_sname) {
            out += demangle(info.dli_sname);
        } else if (info.dli_fname) {
            out += info.dli_fname;
        } else {
            out += "??";
        }
        char addr[32];
        std::snprintf(addr, sizeof addr, " [%p]", frames[i]);
        out += addr;
        out += '\n';
    }
    return out;
}

using CxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

}  // namespace

// Every throw passes here first: record the stack, then hand over to the runtime's own
// __cxa_throw. This is how an unexpected failure's log shows where it was raised.
extern "C" [[noreturn]] void __cxa_throw(void* obj, std::type_info* tinfo, void (*dest)(void*)) {
    static CxaThrow real = reinterpret_cast<CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    t_frame_count = backtrace(t_frames, kMaxFrames);
    real(obj, tinfo, dest);
    std::abort();  // the real __cxa_throw does not return
}

namespace qm::util {

std::string last_throw_trace() {
    if (t_frame_count <= 1) return current_trace();
    // Frame 0 is the hook itself.
    return symbolize(t_frames + 1, t_frame_count - 1);
}

std::string current_trace() {
    void* frames[kMaxFrames];
    int n = backtrace(frames, kMaxFrames);
    return symbolize(frames + 1, n > 1 ? n - 1 : 0);
}

std::string current_exception_type() {
    std::type_info* t = abi::__cxa_current_exception_type();
    return t ? demangle(t->name()) : "unknown";
}

}  // namespace qm::util
