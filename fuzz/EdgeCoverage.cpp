// Edge coverage for afl-fuzz from GCC's own instrumentation: the tree is built with
// -fsanitize-coverage=trace-pc, which calls this at every basic block, and linked with
// AFL++'s compiler runtime, which shares the map with afl-fuzz and runs the fork server
// and the persistent loop. (Debian's AFL++ GCC plugin refuses this GCC, and afl-g++'s
// assembler pass has no persistent loop.) Each edge is the pair of the last two blocks,
// as afl-fuzz expects.

#include <cstdint>

extern "C" unsigned char* __afl_area_ptr;
extern "C" unsigned int __afl_map_size;

namespace {

thread_local std::uintptr_t previousBlock = 0;

}  // namespace

extern "C" [[gnu::no_sanitize_coverage, gnu::no_sanitize_address, gnu::no_sanitize_undefined]] void
__sanitizer_cov_trace_pc() {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  const std::uintptr_t block = (here ^ (here >> 11)) & (__afl_map_size - 1);
  ++__afl_area_ptr[block ^ previousBlock];
  previousBlock = block >> 1;
}
